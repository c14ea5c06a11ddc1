#pragma once
// Hand-offs to the engine made while one change is under way (a scene applied, an undo step): held
// in order and sent as one block when the change ends. Of the settings hand-offs only the last one's
// settings reach the engine, so it sees the change whole, once, instead of every step on the way.
// Main thread; the block runs on the frame queue.

#include <functional>
#include <vector>

namespace facetta {
class FilterEngine;
}

namespace pipeline {

class HeldHandOffs {
public:
    using Work = std::function<void(facetta::FilterEngine&)>;

    bool holding() const { return depth_ > 0; }
    // Changes may nest; the outermost one's end sends the block.
    void hold() { ++depth_; }
    // A settings hand-off (`settings` hands them over; `also` runs after them) or other work, in order.
    void addSettings(Work settings, Work also);
    void add(Work work);
    // Ends one hold: at the outermost end, the held block (empty when nothing was held).
    Work release();

private:
    struct Held {
        Work work;
        bool settings = false;
    };
    int depth_ = 0;
    std::vector<Held> held_;
};

}  // namespace pipeline

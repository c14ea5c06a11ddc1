#pragma once
// The presenter's numbered slides: background ids in slide order, the ids that exist only as slides,
// and the Loop, Advance and pointing-arms switches. Each change is stored at once, so the list
// survives a restart. Main thread.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace presenter {

class SlideList {
public:
    // Reads the stored list and switches (arms on when never set).
    explicit SlideList(platform::Defaults& store);

    const std::vector<std::string>& slides() const { return slides_; }
    const std::set<std::string>& slideOnly() const { return slideOnly_; }
    bool contains(const std::string& id) const;

    // Appends `id` when it is not a slide yet; true when it was added.
    bool add(const std::string& id);
    // Takes every occurrence of `id` out, unless it is the background being shown (`shownId`). True
    // when the caller must now delete the background too: it existed only as a slide.
    bool remove(const std::string& id, const std::string& shownId);
    // Drag `dragged` onto `target`: forward it lands right after the target, back right before it.
    void move(const std::string& dragged, const std::string& target);

    void markSlideOnly(const std::string& id);
    // The background `id` is gone: out of the slides and the slide-only set.
    void forget(const std::string& id);

    // The slides shown: for each id in order, the first entry of `entries` whose `id` matches; stale
    // ids are skipped (they stay stored, in case the file comes back).
    template <class Entry>
    std::vector<Entry> shown(const std::vector<Entry>& entries) const
    {
        std::vector<Entry> out;
        for (const std::string& id : slides_)
            for (const Entry& e : entries)
                if (e.id == id) {
                    out.push_back(e);
                    break;
                }
        return out;
    }

    bool loop() const { return loop_; }
    bool advance() const { return advance_; }
    bool arms() const { return arms_; }
    void setLoop(bool on);
    void setAdvance(bool on);
    void setArms(bool on);

    // What the end of a background video does. `slide` is the video's index among the slides shown
    // (none when it is no slide), `count` their number.
    struct VideoEnd {
        enum class Kind { showSlide, restart, pause } kind;
        int slide = -1;  // for showSlide
    };
    VideoEnd videoEnded(bool presenter, std::optional<int> slide, int count) const;

private:
    void storeSlides();
    void storeSlideOnly();

    platform::Defaults& store_;
    std::vector<std::string> slides_;
    std::set<std::string> slideOnly_;
    bool loop_ = false;
    bool advance_ = false;
    bool arms_ = true;
};

// What showing slide `index` of the slides shown (their ids, in order) does: nothing for a number
// that doesn't exist; restarting the video when that slide is the background shown and its video
// player runs; otherwise selecting the slide's background.
struct ShowSlide {
    enum class Kind { nothing, restartVideo, select } kind;
    std::string id;  // for select
};
ShowSlide showSlide(int index, const std::vector<std::string>& shownIds, const std::string& selectedBackground,
                    bool videoPlayerRuns);

// Play after a pause: a video stopped at (or within 0.05 s of) its end starts again from the start.
bool playFromStart(double duration, double position);

}  // namespace presenter

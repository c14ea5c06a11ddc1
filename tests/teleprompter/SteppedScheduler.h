#pragma once
// Deferred work on a clock the test moves by hand.

#include "teleprompter/Prompter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace quillora::test {

class SteppedScheduler : public teleprompter::Prompter::Scheduler {
public:
    std::uint64_t after(double seconds, std::function<void()> work) override
    {
        const std::uint64_t token = ++last_;
        due_.emplace(token, Item{now_ + seconds, std::move(work)});
        return token;
    }
    void cancel(std::uint64_t token) override { due_.erase(token); }
    // Media time starts well above 0, which means "never" to the reading position.
    double now() const override { return 1000 + now_; }

    // Moves the clock on, running what falls due in order of time.
    void advance(double seconds)
    {
        const double end = now_ + seconds;
        for (;;) {
            auto next = due_.end();
            for (auto it = due_.begin(); it != due_.end(); ++it) {
                if (it->second.when <= end + 1e-9 && (next == due_.end() || it->second.when < next->second.when))
                    next = it;
            }
            if (next == due_.end())
                break;
            now_ = std::max(now_, next->second.when);
            auto work = std::move(next->second.work);
            due_.erase(next);
            work();
        }
        now_ = end;
    }
    std::size_t pending() const { return due_.size(); }

private:
    struct Item {
        double when;
        std::function<void()> work;
    };
    double now_ = 0;
    std::uint64_t last_ = 0;
    std::map<std::uint64_t, Item> due_;
};

}  // namespace quillora::test

#include "outputs/away/LoopPlayer.h"

#include "outputs/away/ClipReader.h"
#include "platform/Log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace outputs {

namespace {
constexpr std::size_t picturesAhead = 4;
constexpr int mostSteps = 400;
// A pass that would not open is tried again at most this often.
constexpr double retryEvery = 0.5;
// Pictures this far before the loop's start still belong to it (timestamps are rounded).
constexpr double startSlack = 0.001;
// A pass whose pictures end this much before its cut ends with them.
constexpr double earlyEnd = 0.25;
}  // namespace

// One reading pass from the loop's start to a cut, decoded ahead on a thread of its own.
class LoopPass {
public:
    enum class Read { picture, end, notYet, failed };

    // `opened`: a reader already opened on the clip, or null to open it on the pass's thread.
    LoopPass(std::filesystem::path clip, double start, LoopBaker::Cut cut, std::unique_ptr<ClipReader> opened,
             bool wait)
        : clip_(std::move(clip))
        , start_(start)
        , cut_(cut)
        , wait_(wait)
        , reader_(std::move(opened))
    {
        thread_ = std::thread([this] { run(); });
    }

    ~LoopPass()
    {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    const LoopBaker::Cut& cut() const { return cut_; }

    Read next(platform::PixelBufferRef& picture, double& time)
    {
        std::unique_lock g(lock_);
        if (wait_)
            changed_.wait(g, [this] { return !queue_.empty() || ended_ || failed_; });
        if (!queue_.empty()) {
            picture = std::move(queue_.front().picture);
            time = queue_.front().time;
            queue_.pop_front();
            changed_.notify_all();
            return Read::picture;
        }
        if (failed_)
            return Read::failed;
        return ended_ ? Read::end : Read::notYet;
    }

private:
    void run()
    {
        if (!reader_) {
            std::string why;
            reader_ = ClipReader::open(clip_, why);
            if (!reader_) {
                finish(true);
                return;
            }
        }
        // A pass starts at the key picture before the loop's start and decodes forward.
        if (start_ > 0)
            reader_->seek(start_);
        const double passLen = cut_.t - start_;
        double time = 0;
        while (true) {
            {
                std::unique_lock g(lock_);
                changed_.wait(g, [this] { return stop_ || queue_.size() < picturesAhead; });
                if (stop_)
                    return;
            }
            const AVFrame* frame = reader_->nextFrame(time);
            if (!frame)
                break;
            const double at = time - start_;
            if (at < -startSlack)
                continue;
            if (at >= passLen - startSlack / 2)
                break;  // the cut picture looks like the start: the next pass shows that instead
            auto picture = reader_->toBgra(frame);
            if (!picture)
                continue;
            std::lock_guard g(lock_);
            queue_.push_back({std::move(picture), at});
            changed_.notify_all();
        }
        finish(false);
    }

    void finish(bool failed)
    {
        std::lock_guard g(lock_);
        (failed ? failed_ : ended_) = true;
        reader_.reset();
        changed_.notify_all();
    }

    const std::filesystem::path clip_;
    const double start_;
    const LoopBaker::Cut cut_;
    const bool wait_;
    std::unique_ptr<ClipReader> reader_;  // the pass's thread only

    std::mutex lock_;
    std::condition_variable changed_;
    // guarded by lock_
    struct Item {
        platform::PixelBufferRef picture;
        double time;
    };
    std::deque<Item> queue_;
    bool ended_ = false;
    bool failed_ = false;
    bool stop_ = false;

    std::thread thread_;  // last: starts once everything above exists
};

LoopPlayer::~LoopPlayer() = default;

std::unique_ptr<LoopPlayer> LoopPlayer::open(const std::filesystem::path& clip, Options options)
{
    std::string why;
    auto first = ClipReader::open(clip, why);
    if (!first)
        return nullptr;
    std::unique_ptr<LoopPlayer> p(new LoopPlayer);
    p->clip_ = clip;
    p->options_ = options;
    p->rng_.seed(options.seed ? *options.seed : std::random_device{}());

    const double duration = first->duration();
    auto meta = LoopBaker::readMeta(LoopBaker::metaPath(clip), duration > 0 ? std::optional(duration) : std::nullopt);
    if (meta && !meta->cuts.empty()) {
        p->meta_ = *meta;
    } else if (duration > 1) {
        p->meta_ = LoopBaker::Meta{0, {{duration, 0}}};
    } else {
        return nullptr;
    }

    // The first pass reads through the reader opened here, so a clip that opens now plays.
    std::uniform_int_distribution<std::size_t> pick(0, p->meta_.cuts.size() - 1);
    const LoopBaker::Cut cut = p->meta_.cuts[pick(p->rng_)];
    p->pass_ = std::make_unique<LoopPass>(clip, p->meta_.start, cut, std::move(first), options.waitForPictures);
    p->spare_ = p->openPass(true);
    return p;
}

std::unique_ptr<LoopPass> LoopPlayer::openPass(bool)
{
    std::uniform_int_distribution<std::size_t> pick(0, meta_.cuts.size() - 1);
    const LoopBaker::Cut cut = meta_.cuts[pick(rng_)];
    return std::make_unique<LoopPass>(clip_, meta_.start, cut, nullptr, options_.waitForPictures);
}

double LoopPlayer::uniform(double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(rng_);
}

void LoopPlayer::event(const std::string& text, double now)
{
    if (onEvent_)
        onEvent_(text, now);
}

void LoopPlayer::startHiccup(Hiccup kind, double now)
{
    if (kind == Hiccup::freeze) {
        holdFrom_ = now;
        holdUntil_ = now + uniform(0.2, 0.8);
    } else {
        chopUntil_ = now + uniform(1, 3);
        chopStep_ = 1 / uniform(6, 12);
        chopShown_ = nullptr;
    }
    event(kind == Hiccup::freeze ? "freeze" : "choppy", now);
}

bool LoopPlayer::repeat(double now, double& position, double& passLen, double& cutScore)
{
    *start_ += passLen;
    position = now - *start_;
    if (position > passLen) {  // more than a whole pass behind: start over from now
        start_ = now;
        position = 0;
    }
    pass_ = spare_ ? std::move(spare_) : openPass(false);
    spare_ = openPass(true);
    passLast_ = -1;
    exhausted_ = !pass_;
    ++repeats_;
    char text[96];
    std::snprintf(text, sizeof text, "repeat after %.1f s (cut score %.2f)", passLen, cutScore);
    event(text, now);
    if (cutScore > 4) {
        // A visible jump hides best in a short choppy stretch.
        chopUntil_ = now + uniform(0.4, 0.8);
        chopStep_ = 1 / uniform(6, 10);
        chopShown_ = current_;
        chopShownAt_ = now;
        event("short choppy on the repeat", now);
    } else if (uniform(0, 1) < 0.1) {
        startHiccup(Hiccup::choppy, now);
        nextHiccup_ = std::max(nextHiccup_.value_or(0), now + uniform(40, 120));
    }
    if (!pass_)
        return false;
    // The new pass ends at its own cut.
    passLen = pass_->cut().t - meta_.start;
    cutScore = pass_->cut().score;
    return true;
}

platform::PixelBufferRef LoopPlayer::nextFrame(double now)
{
    if (!start_) {
        start_ = now;
        nextHiccup_ = now + uniform(40, 120);
    }
    if (holdUntil_) {
        if (*holdUntil_ > now && current_)
            return current_;
        // The pass goes on exactly where it stopped, then a soft patch.
        *start_ += now - holdFrom_;
        holdUntil_.reset();
        softFrom_ = now;
        softFor_ = uniform(0.3, 0.6);
        softPeak_ = uniform(0.4, 0.7);
    }
    if (nextHiccup_ && now >= *nextHiccup_) {
        nextHiccup_ = now + uniform(40, 120);
        startHiccup(uniform(0, 1) < 0.8 ? Hiccup::choppy : Hiccup::freeze, now);
        if (holdUntil_ && current_)
            return current_;
    }
    if (!pass_ && now - lastRetry_ >= retryEvery) {
        // A pass that would not open is tried again rather than freezing the call for good.
        lastRetry_ = now;
        pass_ = openPass(false);
        exhausted_ = false;
        passLast_ = -1;
    }
    if (!pass_)
        return current_;

    double passLen = pass_->cut().t - meta_.start;
    double cutScore = pass_->cut().score;
    double position = now - *start_;
    bool waitedAtRepeat = false;
    for (int steps = 0; steps < mostSteps; ++steps) {
        if (pending_) {
            if (position < pending_->time)
                break;
            current_ = std::move(pending_->picture);
            pending_.reset();
            waitedAtRepeat = false;
            continue;
        }
        if (!exhausted_) {
            platform::PixelBufferRef picture;
            double time = 0;
            const auto read = pass_->next(picture, time);
            if (read == LoopPass::Read::picture) {
                passLast_ = time;
                pending_ = Pending{std::move(picture), time};
                continue;
            }
            if (read == LoopPass::Read::notYet) {
                if (waitedAtRepeat) {
                    ++repeatsWaited_;
                    waitedAtRepeat = false;
                }
                break;
            }
            if (read == LoopPass::Read::failed) {
                if (!retryLogged_) {
                    retryLogged_ = true;
                    platform::log(platform::Category::frames, platform::Level::warning,
                                  "loop: a pass of " + clip_.string() + " would not open; trying again");
                }
                pass_.reset();
                lastRetry_ = now;
                break;
            }
            exhausted_ = true;
        }
        // A clip whose pictures end well before the cut (cut short after it was described) repeats
        // where they end instead of holding the last one until the cut.
        if (exhausted_ && passLast_ >= 0 && passLen - passLast_ > earlyEnd)
            passLen = passLast_ + 1.0 / 30;
        if (position < passLen)
            break;
        if (!repeat(now, position, passLen, cutScore))
            break;
        waitedAtRepeat = true;
    }

    if (chopUntil_ > now) {
        if (chopShown_ && now - chopShownAt_ < chopStep_)
            return chopShown_;
        chopShown_ = current_;
        chopShownAt_ = now;
    }
    return current_;
}

}  // namespace outputs

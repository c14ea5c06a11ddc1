#include "facetta/image/Parallel.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace facetta::image {

namespace {

// The cores this process may run on (its affinity mask, as TBB sizes its workers), not all online.
int cores()
{
    return std::max(1, tbb::info::default_concurrency());
}

// The shared group's size when nobody asked for another.
int frameThreads()
{
    return threadBudget(cores()).frame;
}

// A side thread's own group; empty for threads of the shared group.
struct SideGroup {
    int threads = 0;
    std::unique_ptr<tbb::task_arena> arena;
};
thread_local SideGroup side;

class Runner;
std::atomic<Runner*> installed{nullptr};

class Runner final : public cv::parallel::ParallelForAPI {
public:
    // OpenCV reaches this only through its own cv::parallel_for_, which ours replaces; kept for its
    // interface, it runs the loop as our row bands do.
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        parallelRows(tasks, 1, body, data);
    }

    int getThreadNum() const override { return std::max(0, tbb::this_task_arena::current_thread_index()); }

    int getNumThreads() const override
    {
        if (side.threads > 0)
            return side.threads;
        std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }

    int setNumThreads(int n) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        const int old = threads_;
        threads_ = n > 0 ? n : frameThreads();
        if (threads_ != old)
            arena_.reset();  // callers still running keep the old group alive
        return old;
    }

    const char* getName() const override { return "quillora"; }

    std::shared_ptr<tbb::task_arena> shared()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!arena_)
            arena_ = std::make_shared<tbb::task_arena>(threads_, 1);
        return arena_;
    }

private:
    mutable std::mutex lock_;  // guards both below
    int threads_ = frameThreads();
    std::shared_ptr<tbb::task_arena> arena_;
};

// True while this thread runs a piece of one of our loops: a loop started inside it runs on the
// spot, as OpenCV's own nested loops do, instead of waiting on the group it is part of.
thread_local bool insideLoop = false;

// The group whose band of parallelRows this thread runs, if any. A pool thread's own group is not
// the caller's: loops started inside a band stay in the band's group.
thread_local tbb::task_arena* rowsGroup = nullptr;

// The group the calling thread's loops run in: a band's group inside parallelRows, the thread's own
// group, else the frame's (`keep` holds it while the loop runs).
tbb::task_arena* groupOfThisThread(std::shared_ptr<tbb::task_arena>& keep)
{
    if (rowsGroup)
        return rowsGroup;
    if (side.arena)
        return side.arena.get();
    if (Runner* runner = installed.load()) {
        keep = runner->shared();
        return keep.get();
    }
    static tbb::task_arena whole(cores(), 1);
    return &whole;
}

// Splits [range) into about `stripes` pieces as OpenCV's loops expect, and hands them to `arena`. The
// caller's random generator is copied into each piece and moved on once if any piece drew from it,
// so a loop draws the same numbers whichever thread runs which piece.
void runLoop(tbb::task_arena* arena, const cv::Range& range, const cv::ParallelLoopBody& body, double stripes)
{
    const std::int64_t length = static_cast<std::int64_t>(range.end) - range.start;
    std::int64_t pieces = length;
    if (stripes > 0)
        pieces = std::clamp<std::int64_t>(static_cast<std::int64_t>(stripes + 0.5), 1, length);
    auto edge = [&](std::int64_t piece) { return static_cast<int>(range.start + piece * length / pieces); };

    const cv::RNG caller = cv::theRNG();
    std::atomic<bool> drew{false};
    auto piece = [&](const tbb::blocked_range<std::int64_t>& r) {
        cv::RNG& rng = cv::theRNG();
        const cv::RNG own = rng;
        rng = caller;
        const bool wasInside = insideLoop;
        insideLoop = true;
        struct Restore {
            cv::RNG& rng;
            const cv::RNG& own;
            const cv::RNG& caller;
            std::atomic<bool>& drew;
            bool wasInside;
            ~Restore()
            {
                if (rng.state != caller.state)
                    drew = true;
                rng = own;
                insideLoop = wasInside;
            }
        } restore{rng, own, caller, drew, wasInside};
        body(cv::Range(edge(r.begin()), edge(r.end())));
    };
    arena->execute([&] { tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, pieces), piece); });
    if (drew) {
        cv::theRNG() = caller;
        cv::theRNG().next();
    }
}

using LoopFn = void (*)(const cv::Range&, const cv::ParallelLoopBody&, double);

// OpenCV's own loop, for a process that never installed the runner.
LoopFn opencvLoop()
{
    static const LoopFn original = reinterpret_cast<LoopFn>(
        dlsym(RTLD_NEXT, "_ZN2cv13parallel_for_ERKNS_5RangeERKNS_16ParallelLoopBodyEd"));
    return original;
}


// Runs a loop in the calling thread's group, or on the spot where that group is the thread alone.
void dispatch(Runner& runner, const cv::Range& range, const cv::ParallelLoopBody& body, double nstripes)
{
    if (side.threads == 1 || (!rowsGroup && !side.arena && runner.getNumThreads() <= 1)) {
        body(range);
        return;
    }
    std::shared_ptr<tbb::task_arena> keep;
    runLoop(groupOfThisThread(keep), range, body, nstripes);
}

}  // namespace

void installParallelRunner()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A count set before (a tool's --threads) stays; OpenCV's own default, all the cores, gives
        // way to the budget.
        const int asked = cv::getNumThreads();
        const int threads = asked != cores() ? asked : frameThreads();
        auto runner = std::make_shared<Runner>();
        installed.store(runner.get());
        cv::parallel::setParallelForBackend(runner, false);
        cv::setNumThreads(threads);
    });
}

void keepThreadToItself(int threads)
{
    threads = std::max(0, threads);
    if (threads == side.threads)
        return;
    side.threads = threads;
    side.arena.reset();
    if (threads > 1)
        side.arena = std::make_unique<tbb::task_arena>(threads, 1);
}

int sideThreadCount()
{
    return threadBudget(cores()).side;
}

ThreadBudget threadBudget(int cores)
{
    cores = std::max(1, cores);
    ThreadBudget b;
    // The jobs' networks run one thread each: their layers are many short loops, and a second thread
    // spent more time spinning between them than it saved (about 12 ms of processor a frame on 8
    // cores), while a run still ends well within a frame.
    b.side = 1;
    // Half the cores for the frame's loops, at least two where two cores exist: past that the frame
    // gains little wall time (its loops are short) while each more thread spins after every loop.
    b.frame = std::min(cores, std::max(2, cores / 2));
    return b;
}

bool oneLoopAtATime(int cores)
{
    cores = std::max(1, cores);
    const ThreadBudget b = threadBudget(cores);
    return b.frame + 2 * b.side > cores;
}

void parallelRows(int rows, int grain, void (*body)(int, int, void*), void* data)
{
    if (rows <= 0)
        return;
    grain = std::max(1, grain);
    if (insideLoop || side.threads == 1 || rows <= grain) {
        body(0, rows, data);
        return;
    }
    std::shared_ptr<tbb::task_arena> keep;
    tbb::task_arena* const group = groupOfThisThread(keep);
    group->execute([&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, rows, static_cast<std::size_t>(grain)),
                          [&](const tbb::blocked_range<int>& r) {
                              tbb::task_arena* const was = rowsGroup;
                              rowsGroup = group;
                              struct Back {
                                  tbb::task_arena* was;
                                  ~Back() { rowsGroup = was; }
                              } back{was};
                              body(r.begin(), r.end(), data);
                          });
    });
}

}  // namespace facetta::image

// OpenCV 4.6 runs every loop of the process on one thread while any other thread is inside a loop,
// through one process-wide flag. A background network nearly always is, so the frame's filters and
// the look's network ran on one core. This definition comes before OpenCV's in the process (an
// executable's symbols are found first) and keeps that rule per thread: a loop started inside a loop
// runs on the spot, and every other loop runs in its own thread's group. Where the groups together
// ask for more threads than there are cores, the process-wide rule stays (oneLoopAtATime).
void cv::parallel_for_(const cv::Range& range, const cv::ParallelLoopBody& body, double nstripes)
{
    using namespace facetta::image;
    if (range.empty())
        return;
    Runner* runner = installed.load();
    if (!runner) {
        if (const LoopFn opencv = opencvLoop())
            opencv(range, body, nstripes);
        else
            body(range);
        return;
    }
    if (insideLoop || range.end - range.start == 1) {
        body(range);
        return;
    }
    static const bool oneAtATime = oneLoopAtATime(cores());
    if (!oneAtATime) {
        dispatch(*runner, range, body, nstripes);
        return;
    }
    static std::atomic<bool> someoneInside{false};
    if (someoneInside.load(std::memory_order_relaxed) || someoneInside.exchange(true)) {
        body(range);
        return;
    }
    struct Leave {
        ~Leave() { someoneInside = false; }
    } leave;
    dispatch(*runner, range, body, nstripes);
}

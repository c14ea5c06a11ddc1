#include "facetta/image/Parallel.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include "platform/Cores.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace facetta::image {

namespace {

// The shared group's size when nobody asked for another.
int frameThreads()
{
    return threadBudget(platform::allowedCores()).frame;
}

// Whether `ready` came true within `span`, checking it between short pauses.
template <class Ready>
bool watch(std::chrono::nanoseconds span, Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + span;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

// A group of threads that share out the pieces of a loop with its caller. An idle thread watches for
// new work for a moment (the frame's loops come in quick runs) and then sleeps on a futex, so that
// between runs it costs nothing.
class Group {
public:
    explicit Group(int threads)
        : size_(std::max(1, threads))
    {
        workers_.reserve(std::size_t(size_ - 1));
        for (int i = 1; i < size_; ++i)
            workers_.emplace_back([this, i] { work(i); });
    }

    ~Group()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        posted_.fetch_add(1);
        posted_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }

    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    int size() const { return size_; }

    // Runs task(data, begin, end) over [0, pieces) in chunks of `chunk`, on the caller and the group's
    // threads; returns when every piece has run. The first exception of a piece reaches the caller.
    void run(std::int64_t pieces, std::int64_t chunk, void (*task)(void*, std::int64_t, std::int64_t), void* data)
    {
        if (pieces <= 0)
            return;
        chunk = std::max<std::int64_t>(1, chunk);
        Job job{task, data, pieces, chunk};
        job.left.store(pieces);
        const bool shared = pieces > chunk && size_ > 1;
        if (shared) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                jobs_.push_back(&job);
            }
            posted_.fetch_add(1);
            // Wake no more threads than there are chunks for them.
            const std::int64_t chunks = (pieces + chunk - 1) / chunk;
            for (std::int64_t i = 1; i < std::min<std::int64_t>(chunks, size_); ++i)
                posted_.notify_one();
        }
        while (runChunk(job)) {
        }
        if (shared) {
            // Every piece is handed out: the job leaves the list before the caller's frame does.
            std::lock_guard<std::mutex> hold(lock_);
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        }
        // Pieces still running on other threads are short: watch for them, then sleep.
        auto done = [&] { return job.left.load(std::memory_order_acquire) == 0; };
        if (!watch(kCallerWatch, done)) {
            for (;;) {
                const std::uint32_t seen = finished_.load();
                if (done())
                    break;
                finished_.wait(seen);
            }
        }
        if (job.error)
            std::rethrow_exception(job.error);
    }

    // This thread's number within the group that runs it: 0 for callers, 1… for the group's threads.
    static int threadNumber() { return number; }

private:
    struct Job {
        void (*task)(void*, std::int64_t, std::int64_t);
        void* data;
        std::int64_t pieces, chunk;
        std::atomic<std::int64_t> next{0};
        std::atomic<std::int64_t> left{0};
        std::mutex errorLock;
        std::exception_ptr error;
    };

    // How long a caller waiting on its loop's last pieces, and an idle thread, watch before they
    // sleep. The idle watch catches the frame's next loop when it follows within moments: at 5 µs
    // the frame lost about a millisecond to wake-ups, while a pool that spins much longer (oneTBB's)
    // took 5-10 % more processor time a frame for the same wall time.
    static constexpr std::chrono::microseconds kCallerWatch{50};
    static constexpr std::chrono::microseconds kWatch{20};

    // Runs one chunk of `job` if any is left; false once all are handed out.
    bool runChunk(Job& job)
    {
        const std::int64_t begin = job.next.fetch_add(job.chunk);
        if (begin >= job.pieces)
            return false;
        finish(job, begin, std::min(job.pieces, begin + job.chunk));
        return true;
    }

    void finish(Job& job, std::int64_t begin, std::int64_t end)
    {
        try {
            job.task(job.data, begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> hold(job.errorLock);
            if (!job.error)
                job.error = std::current_exception();
        }
        // The last touch of the job: its caller may return as soon as `left` reaches 0.
        if (job.left.fetch_sub(end - begin, std::memory_order_acq_rel) == end - begin) {
            finished_.fetch_add(1);
            finished_.notify_all();
        }
    }

    // A chunk of some job still in the list, taken under the lock so the job cannot leave meanwhile;
    // `stop` says, under the same lock, that the group is going.
    bool takeChunk(Job*& job, std::int64_t& begin, std::int64_t& end, bool& stop)
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop = stopping_;
        for (Job* j : jobs_) {
            const std::int64_t b = j->next.fetch_add(j->chunk);
            if (b < j->pieces) {
                job = j;
                begin = b;
                end = std::min(j->pieces, b + j->chunk);
                return true;
            }
        }
        return false;
    }

    void work(int index)
    {
        number = index;
        pthread_setname_np(pthread_self(), "quillora.loops");
        for (;;) {
            const std::uint32_t seen = posted_.load();
            Job* job = nullptr;
            std::int64_t begin = 0, end = 0;
            bool stop = false;
            if (takeChunk(job, begin, end, stop)) {
                finish(*job, begin, end);
                continue;
            }
            if (stop)
                return;
            if (!watch(kWatch, [&] { return posted_.load(std::memory_order_relaxed) != seen; }))
                posted_.wait(seen);
        }
    }

    static thread_local int number;

    const int size_;
    std::vector<std::thread> workers_;
    std::mutex lock_;  // guards jobs_ and stopping_
    std::vector<Job*> jobs_;
    bool stopping_ = false;
    std::atomic<std::uint32_t> posted_{0};    // moves on with every job posted, and at stop
    std::atomic<std::uint32_t> finished_{0};  // moves on with every job finished
};

thread_local int Group::number = 0;

// A side thread's own group; empty for threads of the shared group.
struct SideGroup {
    int threads = 0;
    std::unique_ptr<Group> group;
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

    int getThreadNum() const override { return Group::threadNumber(); }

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
            group_.reset();  // callers still running keep the old group alive
        return old;
    }

    const char* getName() const override { return "quillora"; }

    std::shared_ptr<Group> shared()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!group_)
            group_ = std::make_shared<Group>(threads_);
        return group_;
    }

private:
    mutable std::mutex lock_;  // guards both below
    int threads_ = frameThreads();
    std::shared_ptr<Group> group_;
};

// True while this thread runs a piece of one of our loops: a loop started inside it runs on the
// spot, as OpenCV's own nested loops do, instead of waiting on the group it is part of.
thread_local bool insideLoop = false;

// The group whose band of parallelRows this thread runs, if any. A pool thread's own group is not
// the caller's: loops started inside a band stay in the band's group.
thread_local Group* rowsGroup = nullptr;

// The group the calling thread's loops run in: a band's group inside parallelRows, the thread's own
// group, else the frame's (`keep` holds it while the loop runs).
Group* groupOfThisThread(std::shared_ptr<Group>& keep)
{
    if (rowsGroup)
        return rowsGroup;
    if (side.group)
        return side.group.get();
    if (Runner* runner = installed.load()) {
        keep = runner->shared();
        return keep.get();
    }
    static Group whole(platform::allowedCores());
    return &whole;
}

// Splits [range) into about `stripes` pieces as OpenCV's loops expect, and hands them to `group`. The
// caller's random generator is copied into each piece and moved on once if any piece drew from it,
// so a loop draws the same numbers whichever thread runs which piece.
void runLoop(Group* group, const cv::Range& range, const cv::ParallelLoopBody& body, double stripes)
{
    const std::int64_t length = static_cast<std::int64_t>(range.end) - range.start;
    std::int64_t pieces = length;
    if (stripes > 0)
        pieces = std::clamp<std::int64_t>(static_cast<std::int64_t>(stripes + 0.5), 1, length);
    const cv::RNG caller = cv::theRNG();
    std::atomic<bool> drew{false};
    struct Loop {
        const cv::ParallelLoopBody& body;
        const cv::RNG& caller;
        std::atomic<bool>& drew;
        const cv::Range& range;
        std::int64_t length, pieces;
    } loop{body, caller, drew, range, length, pieces};
    auto piece = [](void* data, std::int64_t begin, std::int64_t end) {
        const Loop& l = *static_cast<const Loop*>(data);
        auto edge = [&](std::int64_t p) { return static_cast<int>(l.range.start + p * l.length / l.pieces); };
        cv::RNG& rng = cv::theRNG();
        const cv::RNG own = rng;
        rng = l.caller;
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
        } restore{rng, own, l.caller, l.drew, wasInside};
        l.body(cv::Range(edge(begin), edge(end)));
    };
    // A few chunks per thread, as a work-stealing pool would cut them: enough to even out the
    // threads, few enough that handing them out stays cheap.
    group->run(pieces, std::max<std::int64_t>(1, pieces / (4 * group->size())), piece, &loop);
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
void dispatch(const cv::Range& range, const cv::ParallelLoopBody& body, double nstripes)
{
    std::shared_ptr<Group> keep;
    Group* const group = side.threads == 1 ? nullptr : groupOfThisThread(keep);
    if (!group || group->size() <= 1) {
        body(range);
        return;
    }
    runLoop(group, range, body, nstripes);
}

}  // namespace

void installParallelRunner()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A count set before (a tool's --threads) stays; OpenCV's own default, all the cores, gives
        // way to the budget.
        const int asked = cv::getNumThreads();
        const int threads = asked != platform::allowedCores() ? asked : frameThreads();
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
    side.group.reset();
    if (threads > 1)
        side.group = std::make_unique<Group>(threads);
}

int sideThreadCount()
{
    return threadBudget(platform::allowedCores()).side;
}

ThreadBudget threadBudget(int cores)
{
    cores = std::max(1, cores);
    ThreadBudget b;
    // The jobs' networks run one thread each: their layers are many short loops, and a second thread
    // spent more time waiting between them than it saved (about 12 ms of processor a frame on 8
    // cores), while a run still ends well within a frame.
    b.side = 1;
    // Half the cores for the frame's loops, at least two where two cores exist: past that the frame
    // gains little wall time (its loops are short) while each more thread watches after every loop.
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
    std::shared_ptr<Group> keep;
    Group* const group = groupOfThisThread(keep);
    // Bands of equal height, none taller than `grain`.
    struct Bands {
        int rows, count;
        void (*body)(int, int, void*);
        void* data;
        Group* group;
    } bands{rows, (rows + grain - 1) / grain, body, data, group};
    group->run(
        bands.count, 1,
        [](void* d, std::int64_t begin, std::int64_t end) {
            const Bands& b = *static_cast<const Bands*>(d);
            Group* const was = rowsGroup;
            rowsGroup = b.group;
            struct Back {
                Group* was;
                ~Back() { rowsGroup = was; }
            } back{was};
            for (std::int64_t i = begin; i < end; ++i)
                b.body(int(i * b.rows / b.count), int((i + 1) * b.rows / b.count), b.data);
        },
        &bands);
}

void runOnTheSpot(void (*body)(void*), void* data)
{
    struct Back {
        bool was;
        ~Back() { insideLoop = was; }
    } back{insideLoop};
    insideLoop = true;
    body(data);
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
    static const bool oneAtATime = oneLoopAtATime(platform::allowedCores());
    if (!oneAtATime) {
        dispatch(range, body, nstripes);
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
    dispatch(range, body, nstripes);
}

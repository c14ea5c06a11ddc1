#include "facetta/image/Parallel.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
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
Runner* installed = nullptr;

class Runner final : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        auto run = [&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, tasks),
                              [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end(), data); });
        };
        if (side.threads == 1) {
            body(0, tasks, data);
            return;
        }
        if (side.arena) {
            side.arena->execute(run);
            return;
        }
        const std::shared_ptr<tbb::task_arena> arena = shared();
        arena->execute(run);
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
        installed = runner.get();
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

void parallelRows(int rows, int grain, void (*body)(int, int, void*), void* data)
{
    if (rows <= 0)
        return;
    grain = std::max(1, grain);
    if (side.threads == 1 || rows <= grain) {
        body(0, rows, data);
        return;
    }
    auto run = [&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, rows, static_cast<std::size_t>(grain)),
                          [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end(), data); });
    };
    if (side.arena) {
        side.arena->execute(run);
        return;
    }
    if (installed) {
        installed->shared()->execute(run);
        return;
    }
    static tbb::task_arena whole(cores(), 1);
    whole.execute(run);
}

}  // namespace facetta::image

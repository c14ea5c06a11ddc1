/*
 * Runs blocks one after another on a thread that each queue owns, and builds repeating timers on
 * those queues. A block enters the ready list or the time-ordered delayed map under the queue's
 * mutex; the thread loop moves due blocks over and calls each with the mutex released. A timer
 * keeps no thread: a tick is a delayed block that calls the handler and then schedules its
 * successor. Queue state is reference-counted, so the thread can finish its loop after the queue
 * object is gone. Blocks for the main thread go through Qt's event loop instead.
 */
#include "platform/DispatchQueue.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// An exception escaping a thread's function would end the process, so it is logged here and the
// loop carries on with the next block.
void runGuarded(const std::function<void()>& block, const std::string& where)
{
    try {
        block();
    } catch (const std::exception& e) {
        qCWarning(lcPlatform).noquote() << "block on" << QString::fromStdString(where) << "threw:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform).noquote() << "block on" << QString::fromStdString(where)
                                        << "threw an unknown exception";
    }
}

int niceFor(QoS qos)
{
    switch (qos) {
    case QoS::userInteractive: return -5;
    case QoS::userInitiated: return 0;
    case QoS::utility: return 5;
    case QoS::background: return 10;
    }
    return 0;
}

// Thread names hold 15 characters: drop the leading "company." part when the label is longer.
std::string threadName(const std::string& label)
{
    std::string name = label;
    // "company.settings.writer" has 23 characters and becomes "settings.writer", exactly 15. A
    // label without a dot is just cut, and one whose first dot is its last character keeps its
    // prefix, so the name doesn't end up empty.
    if (name.size() > 15) {
        const auto dot = name.find('.');
        if (dot != std::string::npos && dot + 1 < name.size())
            name = name.substr(dot + 1);
    }
    return name.substr(0, 15);
}

}  // namespace

// label and qos are set before the thread starts and not written again, so they are read without
// the mutex.
struct DispatchQueue::State {
    std::string label;
    QoS qos;

    std::mutex mutex;
    std::condition_variable wake;
    // guarded by mutex
    std::deque<Block> ready;
    // A multimap, because two blocks may share a deadline; equal times keep the order they were
    // added in.
    std::multimap<Clock::time_point, Block> delayed;
    bool stopping = false;

    void run(const std::shared_ptr<State>& self);
};

namespace {
thread_local const DispatchQueue::State* currentQueue = nullptr;
}

void DispatchQueue::State::run(const std::shared_ptr<State>& self)
{
    currentQueue = self.get();
    pthread_setname_np(pthread_self(), threadName(label).c_str());
    const int nice = niceFor(qos);
    // On Linux a thread id given here changes that thread alone, not the whole process. Raising
    // priority with a negative value usually needs a privilege; on failure the thread keeps the
    // value it inherited.
    if (nice != 0)
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), nice);  // best effort

    std::unique_lock lock(mutex);
    for (;;) {
        // Move due delayed blocks behind the ready ones, keeping their time order.
        const auto now = Clock::now();
        while (!delayed.empty() && delayed.begin()->first <= now) {
            ready.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
        if (!ready.empty()) {
            Block block = std::move(ready.front());
            ready.pop_front();
            // The block may call async on its own queue, which takes this mutex, so it must not be
            // held here.
            lock.unlock();
            runGuarded(block, label);
            block = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        // Tested only when ready is empty, so blocks queued before the destructor ran, and those
        // they add in turn, still run.
        if (stopping)
            break;
        if (delayed.empty())
            wake.wait(lock);
        else
            wake.wait_until(lock, delayed.begin()->first);
    }
    // Delayed blocks that never came due are dropped; release them outside the lock.
    auto dropped = std::move(delayed);
    delayed.clear();
    lock.unlock();
    dropped.clear();
    currentQueue = nullptr;
}

DispatchQueue::DispatchQueue(std::string label, QoS qos)
    : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
    state_->qos = qos;
    // The thread keeps its own reference, so it may outlive this object (see the destructor).
    thread_ = std::thread([self = state_] { self->run(self); });
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // A thread cannot join itself. Elsewhere the destructor blocks until the ready blocks have
    // run.
    if (isCurrent())
        thread_.detach();  // the loop ends after the block that is destroying us
    else
        thread_.join();
}

void DispatchQueue::async(Block block)
{
    // Notify under the lock: once it is released the block may run and even destroy this queue.
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(std::move(block));
    state_->wake.notify_one();
}

DispatchQueue::Weak DispatchQueue::weak() const
{
    Weak w;
    w.state_ = state_;
    return w;
}

bool DispatchQueue::Weak::async(Block block) const
{
    auto state = state_.lock();
    if (!state)
        return false;
    {
        std::lock_guard lock(state->mutex);
        // stopping is read under the mutex the loop holds when it decides to exit, so a true
        // result means the loop will still reach the block.
        if (!state->stopping) {
            state->ready.push_back(std::move(block));
            state->wake.notify_one();
            return true;
        }
    }
    block = nullptr;  // released outside the lock
    return false;
}

void DispatchQueue::sync(const Block& block)
{
    // Waiting on the queue's own thread would never end, so the block runs inline, ahead of those
    // already queued.
    if (isCurrent()) {
        runGuarded(block, state_->label);
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    async([&] {
        runGuarded(block, state_->label);
        // Notifying under the lock keeps the waiter from returning and destroying these locals
        // while notify_all still uses them.
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

void DispatchQueue::asyncAfter(double seconds, Block block)
{
    // Written as a negation so that NaN also takes the immediate path.
    if (!(seconds > 0)) {
        async(std::move(block));
        return;
    }
    asyncAt(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
            std::move(block));
}

void DispatchQueue::asyncAt(Clock::time_point when, Block block)
{
    std::lock_guard lock(state_->mutex);
    state_->delayed.emplace(when, std::move(block));
    // The thread may be sleeping towards a later deadline and must work out its wait again.
    state_->wake.notify_one();
}

bool DispatchQueue::isCurrent() const
{
    return currentQueue == state_.get();
}

const std::string& DispatchQueue::label() const
{
    return state_->label;
}

QoS DispatchQueue::qos() const
{
    return state_->qos;
}

// ---- TimerSource

struct TimerSource::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::function<void()> handler;
    // guarded by mutex
    bool cancelled = true;
    // True just while the handler is being called; cancel() waits on it.
    bool running = false;
    std::uint64_t generation = 0;  // a restart orphans the ticks already scheduled
    DispatchQueue::Clock::duration interval{};
};

namespace {

void scheduleTick(const std::weak_ptr<DispatchQueue::State>& queue, const std::shared_ptr<TimerSource::State>& timer,
                  DispatchQueue::Clock::time_point deadline, std::uint64_t generation);

void tick(const std::weak_ptr<DispatchQueue::State>& queue, const std::shared_ptr<TimerSource::State>& timer,
          DispatchQueue::Clock::time_point deadline, std::uint64_t generation)
{
    {
        std::lock_guard lock(timer->mutex);
        if (timer->cancelled || timer->generation != generation)
            return;
        timer->running = true;
    }
    // Called without the lock, so the handler may itself call cancel() or start().
    runGuarded(timer->handler, "timer");
    DispatchQueue::Clock::duration interval;
    {
        std::lock_guard lock(timer->mutex);
        timer->running = false;
        timer->idle.notify_all();
        // The handler may have cancelled or restarted the timer; a restart has scheduled its own
        // tick, and going on here would leave two chains running.
        if (timer->cancelled || timer->generation != generation)
            return;
        interval = timer->interval;
    }
    // Keep the cadence; when far behind, skip the missed fires instead of bunching them.
    auto next = deadline + interval;
    const auto now = DispatchQueue::Clock::now();
    // With a 100 ms interval and a deadline at 0, a handler ending at 30 gives 100; one ending at
    // 250 gives 250, and the cadence continues from there.
    if (next < now)
        next = now;
    scheduleTick(queue, timer, next, generation);
}

void scheduleTick(const std::weak_ptr<DispatchQueue::State>& queue, const std::shared_ptr<TimerSource::State>& timer,
                  DispatchQueue::Clock::time_point deadline, std::uint64_t generation)
{
    auto q = queue.lock();
    if (!q)
        return;
    std::weak_ptr<TimerSource::State> weakTimer = timer;
    {
        std::lock_guard lock(q->mutex);
        if (q->stopping)
            return;
        // The block sits inside the queue's own state, so a strong reference to that state would
        // be a cycle. The weak timer reference lets a pending tick do nothing once the timer is
        // gone.
        q->delayed.emplace(deadline, [queue, weakTimer, deadline, generation] {
            if (auto t = weakTimer.lock())
                tick(queue, t, deadline, generation);
        });
    }
    q->wake.notify_one();
}

}  // namespace

// The queue is held by reference and must outlive the timer, whose destructor still asks it
// isCurrent().
TimerSource::TimerSource(DispatchQueue& queue, std::function<void()> handler)
    : queue_(queue)
    , state_(std::make_shared<State>())
{
    state_->handler = std::move(handler);
}

TimerSource::~TimerSource()
{
    cancel();
}

void TimerSource::start(double interval, double leeway, double firstDelay)
{
    (void)leeway;
    // Zero, negative and NaN intervals become one millisecond. A negative firstDelay means one
    // full interval, while 0 fires as soon as the queue gets to it.
    if (!(interval > 0))
        interval = 1e-3;
    if (firstDelay < 0)
        firstDelay = interval;
    using Seconds = std::chrono::duration<double>;
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = false;
        state_->interval = std::chrono::duration_cast<DispatchQueue::Clock::duration>(Seconds(interval));
        // If the first start makes this 1 and a second makes it 2, the pending tick carrying 1
        // returns without calling the handler.
        generation = ++state_->generation;
    }
    const auto first = DispatchQueue::Clock::now() +
                       std::chrono::duration_cast<DispatchQueue::Clock::duration>(Seconds(firstDelay));
    scheduleTick(queue_.state_, state_, first, generation);
}

void TimerSource::cancel()
{
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    ++state_->generation;
    if (queue_.isCurrent())
        return;  // inside the handler (or another block of the same queue): nothing else can be running
    // Once this returns, the handler is no longer running. The caller must not hold a lock the
    // handler needs, or both wait forever.
    state_->idle.wait(lock, [&] { return !state_->running; });
}

bool TimerSource::isCancelled() const
{
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

// ---- main thread

void postToMain(std::function<void()> block)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, so the block runs at once
    // on the calling thread.
    if (app == nullptr) {
        runGuarded(block, "main");
        return;
    }
    // Queued even when called from the main thread, so the block runs after the caller returns to
    // the event loop.
    QMetaObject::invokeMethod(
        app, [block = std::move(block)] { runGuarded(block, "main"); }, Qt::QueuedConnection);
}

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // On Linux the first thread's id equals the process id.
    return syscall(SYS_gettid) == getpid();
}

}  // namespace platform

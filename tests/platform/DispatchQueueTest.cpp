/*
 * Checks a serial block queue with a thread of its own, a repeating timer that fires on such a
 * queue, and the helpers that carry work to the main thread. Several tests share one pattern:
 * async puts work in line, and a sync after it returns only when that work is done, so the results
 * can then be read. Timer tests poll for a condition and then sleep briefly where they must see
 * that nothing more happens. The main-thread tests differ in whether an application object exists,
 * which decides between running inline and going through the event loop.
 */
#include "platform/DispatchQueue.h"
#include "platform/HostClock.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace platform;
using namespace std::chrono_literals;
using quillora::test::waitUntil;

TEST(DispatchQueue, RunsBlocksInPostingOrderOnItsOwnThread)
{
    DispatchQueue queue("vantrel.frames", QoS::userInteractive);
    std::vector<int> seen;
    std::vector<bool> onQueue;
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            // Both vectors are unguarded. Only the queue's thread writes them, and the test reads
            // them after the sync below.
            seen.push_back(i);
            onQueue.push_back(queue.isCurrent());
        });
    // Acts as a barrier: an empty block that runs after the 200 posted before it.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
    for (bool b : onQueue)
        EXPECT_TRUE(b);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "vantrel.frames");
}

TEST(DispatchQueue, ThreadIsNamedAfterTheLabel)
{
    DispatchQueue shortName("vantrel.frames");
    DispatchQueue longName("quillora.record.audio");
    auto nameOf = [](DispatchQueue& q) {
        // Linux limits a thread name to 15 characters and a closing zero.
        char name[16] = {};
        // Has to run on the queue, because pthread_self names the calling thread.
        q.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
        return std::string(name);
    };
    EXPECT_EQ(nameOf(shortName), "vantrel.frames");
    // The full label has 21 characters and does not fit. The leading part up to the first dot is
    // dropped, which keeps the more telling end; the 14 characters of the other label fit whole.
    EXPECT_EQ(nameOf(longName), "record.audio");
}

TEST(DispatchQueue, SyncFromItsOwnQueueRunsInline)
{
    DispatchQueue queue("test.inline");
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        queue.sync([&] { order.push_back(2); });  // would deadlock if queued
        order.push_back(3);
    });
    // The nested block runs on the spot, so 2 lands between 1 and 3.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, SyncWaitsForEarlierBlocks)
{
    DispatchQueue queue("test.sync");
    std::atomic<int> done{0};
    queue.async([&] {
        // Keeps the block busy long enough for the sync to be posted while it still runs; a sync
        // that did not wait would then read 0.
        std::this_thread::sleep_for(20ms);
        done = 1;
    });
    queue.sync([] {});
    EXPECT_EQ(done.load(), 1);
}

TEST(DispatchQueue, AsyncAfterRunsNoEarlierThanAskedAndInDeadlineOrder)
{
    DispatchQueue queue("test.after");
    std::mutex m;
    std::vector<int> order;
    std::promise<double> ranAt;
    // Taken before posting, so the measured time cannot come out shorter than the real delay.
    const double start = HostClock::now();
    // The longest delay is posted first, so running in posting order would give 2 before 1 and
    // fail.
    queue.asyncAfter(0.06, [&] {
        {
            std::lock_guard lock(m);
            order.push_back(2);
        }
        // The inner block has released the mutex by now, so the test thread, which wakes here, can
        // take it at once.
        ranAt.set_value(HostClock::now());
    });
    queue.asyncAfter(0.02, [&] {
        std::lock_guard lock(m);
        order.push_back(1);
    });
    queue.async([&] {
        std::lock_guard lock(m);
        order.push_back(0);
    });
    // The 0.06 second block is the last one due, so its time stamp also means the other two have
    // had their turn.
    const double at = ranAt.get_future().get();
    EXPECT_GE(at - start, 0.06);
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(DispatchQueue, ExceptionsStayOnTheQueue)
{
    DispatchQueue queue("test.throw");
    queue.async([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so a handler for that type alone would miss it. The caller
    // of sync does not get the exception either.
    EXPECT_NO_THROW(queue.sync([] { throw 42; }));
    bool ran = false;
    // Shows that the queue's thread outlived both throws and still takes work.
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, DestructorRunsPendingBlocksAndDropsUndueOnes)
{
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        DispatchQueue queue("test.drain");
        // Holds the queue up so that the ten blocks behind it are likely still waiting when the
        // destructor starts.
        queue.async([] { std::this_thread::sleep_for(10ms); });
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++ran; });
        // Due long after the queue is gone. The destructor must drop it and not wait out the 30
        // seconds.
        queue.asyncAfter(30.0, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(delayedRan.load());
}

TEST(DispatchQueue, MayBeDestroyedFromOneOfItsOwnBlocks)
{
    auto* queue = new DispatchQueue("test.self");
    std::promise<void> gone;
    queue->async([&] {
        // The destructor runs on the queue's own thread here, which cannot join itself.
        delete queue;
        // The promise is reached through the captures of the running block, so that block has to
        // outlive the queue object.
        gone.set_value();
    });
    // The limit makes a stuck destructor show up as a failed expectation instead of an endless
    // wait.
    EXPECT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
}

TEST(DispatchQueue, AWeakHandlePostsWhileTheQueueRunsAndDropsAfter)
{
    auto queue = std::make_unique<DispatchQueue>("test.weak");
    const DispatchQueue::Weak weak = queue->weak();
    std::atomic<int> ran{0};
    EXPECT_TRUE(weak.async([&] { ++ran; }));
    queue->sync([] {});
    EXPECT_EQ(ran.load(), 1);
    queue.reset();
    auto held = std::make_shared<int>(0);
    // Observes the int without owning it; once held is moved into the block, the block is the sole
    // owner.
    std::weak_ptr<int> watch = held;
    EXPECT_FALSE(weak.async([&ran, held = std::move(held)] { ++ran; }));
    EXPECT_TRUE(watch.expired());  // the dropped block let go of what it held
    EXPECT_EQ(ran.load(), 1);
    // A handle made without a queue refuses blocks in the same way as one whose queue has gone.
    EXPECT_FALSE(DispatchQueue::Weak().async([] {}));
}

TEST(TimerSource, RepeatsUntilCancelled)
{
    DispatchQueue queue("test.timer");
    std::atomic<int> fires{0};
    // Declared after the queue and the counter, so it is destroyed before both of them.
    TimerSource timer(queue, [&] { ++fires; });
    timer.start(0.005);
    ASSERT_TRUE(waitUntil([&] { return fires.load() >= 3; })) << fires.load() << " fires";
    timer.cancel();
    // Read only after cancel has returned; from then on the count must stand still.
    const int atCancel = fires.load();
    std::this_thread::sleep_for(30ms);  // six periods: the grace for a fire after the cancel to show itself
    EXPECT_EQ(fires.load(), atCancel);
    EXPECT_TRUE(timer.isCancelled());
}

TEST(TimerSource, CancelWaitsForARunningHandler)
{
    DispatchQueue queue("test.timer.wait");
    std::promise<void> entered;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> fires{0};
    TimerSource timer(queue, [&] {
        // Only the first fire takes this path. A promise can be set once, and a second set_value
        // would throw.
        if (fires++ == 0) {
            inside = true;
            entered.set_value();
            std::this_thread::sleep_for(50ms);
            finished = true;
            inside = false;
        }
    });
    timer.start(0.001, 0.0, 0.0);
    // Makes sure that cancel meets the handler in the middle of its sleep and not before it
    // starts.
    entered.get_future().wait();
    timer.cancel();
    // Set only after the 50 ms sleep, so it is true here only if cancel waited for the handler.
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(inside.load());
}

TEST(TimerSource, CancelFromInsideItsHandlerReturnsAtOnce)
{
    DispatchQueue queue("test.timer.self");
    std::atomic<int> fires{0};
    TimerSource* self = nullptr;
    TimerSource timer(queue, [&] {
        ++fires;
        self->cancel();
    });
    // Has to be set before start, since the handler follows this pointer on its first fire.
    self = &timer;
    timer.start(0.001, 0.0, 0.0);
    ASSERT_TRUE(waitUntil([&] { return fires.load() > 0; })) << "never fired";
    // Lets the handler that is still running come to its end before the grace period begins.
    queue.sync([] {});
    std::this_thread::sleep_for(10ms);  // ten periods: the grace for a second fire to show itself
    EXPECT_EQ(fires.load(), 1);
}

TEST(TimerSource, RestartMovesTheSchedule)
{
    DispatchQueue queue("test.timer.restart");
    std::atomic<int> fires{0};
    TimerSource timer(queue, [&] { ++fires; });
    // Thirty seconds, while the wait below gives up after ten: two fires in time can only come
    // from the second start.
    timer.start(30.0);
    timer.start(0.002, 0.0, 0.0);
    // Well before the first schedule would fire at all.
    EXPECT_TRUE(waitUntil([&] { return fires.load() >= 2; }, 10s)) << fires.load() << " fires";
    timer.cancel();
}

TEST(MainThread, WithoutAnApplicationPostRunsInline)
{
    // Precondition for the inline path; an application object left alive by another test would
    // change what is tested.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(isMainThread());
    bool ran = false;
    postToMain([&] { ran = true; });
    EXPECT_TRUE(ran);
    // Starts as true, so the false expected below can only have been written by the worker.
    bool fromWorker = true;
    std::thread([&] { fromWorker = isMainThread(); }).join();
    EXPECT_FALSE(fromWorker);
}

TEST(MainThread, PostFromAQueueRunsOnTheEventLoop)
{
    int argc = 1;
    // QCoreApplication keeps referring to argc and argv, so they are declared first and outlive
    // it.
    char arg0[] = "platform_tests";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    DispatchQueue queue("test.post");
    bool ranOnMain = false;  // written on the main thread only
    queue.async([&] {
        postToMain([&] {
            ranOnMain = isMainThread();
            // quit has no effect before exec runs, so this works only when the block is delivered
            // by the event loop.
            QCoreApplication::quit();
        });
    });
    // Guards against a lost post: after five seconds the loop ends with code 1, where quit ends it
    // with 0.
    QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(ranOnMain);
}

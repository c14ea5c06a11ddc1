// Bitmaps are painted on a thread of Qt's global pool, where Qt's painter does not split each fill
// into pool tasks of its own; the caller waits, and a failure comes back to it.
#include "facetta/core/QtPaintPool.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <stdexcept>

namespace {

bool onPoolThread()
{
    return QThreadPool::globalInstance()->contains(QThread::currentThread());
}

TEST(QtPaintPool, PaintsOnAPoolThreadAndWaits)
{
    bool onPool = false, painted = false;
    facetta::paintOnQtPool([&] {
        onPool = onPoolThread();
        painted = true;
    });
    EXPECT_TRUE(painted);
    EXPECT_TRUE(onPool);
    EXPECT_FALSE(onPoolThread());
}

TEST(QtPaintPool, ANestedCallRunsInPlace)
{
    // With the pool's one thread busy with the outer call, a nested hand-over would never start.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    int depth = 0;
    facetta::paintOnQtPool([&] { facetta::paintOnQtPool([&] { depth = onPoolThread() ? 2 : 1; }); });
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    EXPECT_EQ(depth, 2);
}

TEST(QtPaintPool, AFailureReachesTheCaller)
{
    EXPECT_THROW(facetta::paintOnQtPool([] { throw std::runtime_error("no bitmap"); }), std::runtime_error);
}

}  // namespace

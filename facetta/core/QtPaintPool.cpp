/*
 * Runs a paint job on Qt's global thread pool and blocks until it ends, passing an exception from
 * the job on to the caller.
 */
#include "facetta/core/QtPaintPool.h"

#include <QThread>
#include <QThreadPool>

#include <exception>
#include <future>

namespace facetta {

void paintOnQtPool(const std::function<void()>& paint)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    // A pool thread paints directly, since waiting for another one could deadlock a full pool.
    if (!pool || pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    std::promise<void> done;
    std::future<void> painted = done.get_future();
    pool->start([&] {
        try {
            paint();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    painted.get();
}

}  // namespace facetta

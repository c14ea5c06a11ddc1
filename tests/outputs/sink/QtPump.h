#pragma once
// A Qt application for the sink tests and a wait that keeps its event loop turning.

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace sinktest {

inline void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "sink_tests";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Turns the event loop until pred() holds; false when `timeout` passes first.
template <typename Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace sinktest

/*
 * Makes the process's one Qt application on the first request and hands the same object back
 * afterwards. The typed entry points pass the kind they need to one helper, so the first caller's
 * kind limits later ones: asking for widgets once a core application exists aborts the run. The
 * pump functions turn events on the calling thread for the waiting templates in Wait.h.
 */
#include "QtApp.h"
#include "Wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillora::test {

namespace {

enum class Kind { core, gui, widgets };

QCoreApplication& app(Kind kind, void (*prepare)())
{
    if (auto* existing = QCoreApplication::instance()) {
        // QApplication derives from QGuiApplication and that from QCoreApplication, so a richer
        // application also serves a lesser request.
        const bool fits = kind == Kind::core || (kind == Kind::gui && qobject_cast<QGuiApplication*>(existing)) ||
                          (kind == Kind::widgets && qobject_cast<QApplication*>(existing));
        if (!fits) {
            std::fprintf(stderr,
                         "tests: a Qt application of a lesser kind was made before this test asked for more\n");
            std::abort();
        }
        return *existing;
    }
    // Named after the test binary, as its own main() would be.
    static int argc = 1;
    // Static because Qt keeps referring to argc and argv for as long as the application lives.
    static char* argv[] = {program_invocation_short_name, nullptr};
    // Must come before construction, when Qt picks its platform; a value already set, such as xcb,
    // is kept.
    if (kind != Kind::core && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication* made = nullptr;
    switch (kind) {
    case Kind::core: made = new QCoreApplication(argc, argv); break;
    case Kind::gui: made = new QGuiApplication(argc, argv); break;
    case Kind::widgets: made = new QApplication(argc, argv); break;
    }
    if (prepare)
        prepare();
    return *made;
}

}  // namespace

QCoreApplication& coreApp()
{
    return app(Kind::core, nullptr);
}

QGuiApplication& guiApp()
{
    return static_cast<QGuiApplication&>(app(Kind::gui, nullptr));
}

QApplication& widgetsApp(void (*prepare)())
{
    return static_cast<QApplication&>(app(Kind::widgets, prepare));
}

void pumpQtEvents(std::chrono::milliseconds most)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, int(most.count()));
    // Outside a running event loop processEvents leaves deleteLater objects alive, so they are
    // deleted here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void pumpFor(std::chrono::milliseconds span)
{
    // The condition never holds, so this runs to the deadline and the false result is expected.
    pumpUntil([] { return false; }, span);
}

}  // namespace quillora::test

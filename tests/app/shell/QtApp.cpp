/*
 * Creates the one QApplication on the first call, installs the icon theme right after it, and
 * returns that same object from then on.
 */
#include "QtApp.h"

#include "app/Icons.h"

#include <QApplication>

namespace apptest {

QApplication& qtApp() {
    // QApplication keeps references to argc and argv, so these are static and outlive it.
    static int argc = 1;
    static char name[] = "app_shell_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        app::icons::installTheme();
        return a;
    }();
    return *app;
}

}  // namespace apptest

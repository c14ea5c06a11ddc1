#pragma once
// One QApplication for the whole test binary (widgets need it; offscreen platform).

class QApplication;

namespace apptest {
QApplication& qtApp();
}

#pragma once
// The one Qt application of a test binary, made on first use and kept for the whole process. Each
// test asks for the kind it needs: widgets need QApplication; fonts, pictures and the offscreen
// platform need QGuiApplication; sockets, timers and queued calls QCoreApplication.

class QApplication;
class QCoreApplication;
class QGuiApplication;

namespace quillora::test {

QCoreApplication& coreApp();
QGuiApplication& guiApp();
// `prepare` runs once, right after the application is made (e.g. installing the app's icon theme).
QApplication& widgetsApp(void (*prepare)() = nullptr);

}  // namespace quillora::test

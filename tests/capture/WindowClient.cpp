// A client window of known content for the capture tests: four coloured quarters (red top left,
// green top right, blue bottom left, white bottom right), with the title and window class given.
//
//   window_client TITLE CLASS WIDTH HEIGHT
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class Quarters : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int w = width(), h = height(), hw = w / 2, hh = h / 2;
        p.fillRect(0, 0, hw, hh, QColor(255, 0, 0));
        p.fillRect(hw, 0, w - hw, hh, QColor(0, 255, 0));
        p.fillRect(0, hh, hw, h - hh, QColor(0, 0, 255));
        p.fillRect(hw, hh, w - hw, h - hh, QColor(255, 255, 255));
        // The test waits for this line before it looks.
        if (!told_) {
            told_ = true;
            // After the picture went out to the server.
            QTimer::singleShot(0, [] {
                std::puts("painted");
                std::fflush(stdout);
            });
        }
    }

private:
    bool told_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    // The window class is the application's name.
    QApplication::setApplicationName(QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    Quarters window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    window.resize(QString(argv[3]).toInt(), QString(argv[4]).toInt());
    window.move(20, 20);
    window.show();
    return app.exec();
}

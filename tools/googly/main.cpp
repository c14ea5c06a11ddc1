// quillora-googly OUTDIR [--size PX] [--tone R,G,B]
//
// Plays a scripted face through the wink reader and draws the googly eyes of every frame, so the
// lids, winks and pupils can be looked at: OUTDIR/googly_0000.png … one picture per frame at 30 fps,
// and one line per frame on standard output (phase, openings read, lids drawn, wink state).
// Script: look around, blink, wink left, wink right, roll the eyes.

#include "facetta/core/EngineClock.h"
#include "facetta/people/Googly.h"
#include "facetta/people/Person.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>

using namespace facetta;

namespace {

struct Frame {
    const char* phase;
    double left, right;  // lid openings of the picture's left and right eye (usual: 0.3)
    double gx, gy;       // gaze, in eye radii
};

constexpr double open = 0.3, shut = 0.04;

// The scripted face at frame i.
Frame script(int i)
{
    const double pi = std::numbers::pi;
    if (i < 30) {
        const double a = i / 30.0 * 2 * pi;
        return {"look", open, open, 0.4 * std::sin(a), 0.1 * std::cos(a)};
    }
    if (i < 45) {
        const bool closed = i >= 34 && i < 38;
        return {"blink", closed ? shut : open, closed ? shut : open, 0, 0};
    }
    if (i < 75) {
        const bool closed = i >= 48 && i < 62;
        return {"wink-left", closed ? shut : open, open, 0.2, 0};
    }
    if (i < 105) {
        const bool closed = i >= 78 && i < 92;
        return {"wink-right", open, closed ? shut : open, -0.2, 0};
    }
    const double a = (i - 105) / 30.0 * 2 * pi;
    return {"roll", open, open, 0.42 * std::cos(a), 0.42 * std::sin(a)};
}
constexpr int frameCount = 135;

int usage()
{
    std::fprintf(stderr, "usage: quillora-googly OUTDIR [--size PX] [--tone R,G,B]\n"
                         "  PX: eye radius in pixels (8..400, default 60); R,G,B: skin tone 0..1\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    double radius = 60;
    std::optional<Tone> tone;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            bool ok = false;
            radius = QString::fromLocal8Bit(argv[++i]).toDouble(&ok);
            if (!ok || !(radius >= 8 && radius <= 400)) {
                std::fprintf(stderr, "quillora-googly: the size must be a number from 8 to 400\n");
                return 2;
            }
        } else if (arg == "--tone" && i + 1 < argc) {
            const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(',');
            Tone t;
            bool good = parts.size() == 3;
            for (int k = 0; good && k < 3; ++k) {
                bool ok = false;
                const double v = parts[k].toDouble(&ok);
                good = ok && v >= 0 && v <= 1;
                t[k] = float(v);
            }
            if (!good) {
                std::fprintf(stderr,
                             "quillora-googly: the tone must be three numbers from 0 to 1, e.g. 0.85,0.65,0.5\n");
                return 2;
            }
            tone = t;
        } else {
            return usage();
        }
    }
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "quillora-googly: cannot create the folder %s\n", argv[1]);
        return 1;
    }

    const double c = std::ceil(radius * 1.6);  // room for the shadow
    const int side = int(2 * c);
    const QColor skin = tone ? googlyTint(*tone, 0.95) : QColor(214, 170, 120);

    Person person;
    EngineClock clock;
    for (int i = 0; i < frameCount; ++i) {
        const Frame f = script(i);
        const double t = clock.now(false, i);
        person.readWink(f.left, f.right, t);
        const double lidA = person.lidShut(true, 0);
        const double lidB = person.lidShut(false, 0);

        QImage frame(2 * side + side / 2, side + side / 4, QImage::Format_ARGB32_Premultiplied);
        frame.fill(skin);
        QPainter p(&frame);
        const double lids[2] = {lidA, lidB};
        for (int eye = 0; eye < 2; ++eye) {
            QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
            square.fill(Qt::transparent);
            QPainter ep(&square);
            drawGooglyEye(ep, tone, c, radius, QPointF(f.gx * radius, f.gy * radius), lids[eye]);
            ep.end();
            p.drawImage(QPointF(side / 6.0 + eye * (side + side / 6.0), side / 8.0), square);
        }
        p.end();

        const QString name = QStringLiteral("%1/googly_%2.png").arg(outDir).arg(i, 4, 10, QLatin1Char('0'));
        if (!frame.save(name, "PNG")) {
            std::fprintf(stderr, "quillora-googly: cannot write %s\n", name.toLocal8Bit().constData());
            return 1;
        }
        std::printf("%04d %-10s open %.2f %.2f  lid %.2f %.2f  wink %+d\n", i, f.phase, f.left, f.right, lidA, lidB,
                    person.wink);
    }
    return 0;
}

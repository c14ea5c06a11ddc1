// The Adjust figure, drawn: a small stylised person in seven layers (body, neck, head, hair, beard,
// glasses, hat), each a picture of the whole figure rectangle (1.12 times as high as wide) that is
// transparent outside its part. The hit mask of each part in "adjust_figure.json" is read back from
// its own picture, cell by cell, so the masks always match what is drawn.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The figure rectangle in pixels, and the mask grid over it (square cells of 5 pixels).
constexpr int kW = 500, kH = 560;
constexpr int kCols = 50, kRows = 56;

const QColor skin(236, 200, 168), skinShade(212, 170, 138);
const QColor hairColour(132, 86, 52), beardColour(104, 68, 44);

void body(QPainter& p)
{
    QPainterPath path;
    path.moveTo(250 - 70, 330);
    path.cubicTo(250 - 150, 340, 250 - 168, 380, 250 - 172, 440);
    path.lineTo(250 - 180, 560);
    path.lineTo(250 + 180, 560);
    path.lineTo(250 + 172, 440);
    path.cubicTo(250 + 168, 380, 250 + 150, 340, 250 + 70, 330);
    path.closeSubpath();
    QLinearGradient fill(0, 330, 0, 560);
    fill.setColorAt(0, QColor(92, 128, 196));
    fill.setColorAt(1, QColor(58, 84, 140));
    p.fillPath(path, fill);
    // A collar opening and a seam down the middle.
    QPainterPath collar;
    collar.moveTo(250 - 52, 332);
    collar.quadTo(250, 400, 250 + 52, 332);
    p.fillPath(collar, skinShade);
    p.setPen(QPen(QColor(44, 64, 110), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(250, 372), QPointF(250, 556));
}

void neck(QPainter& p)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(250 - 38, 270, 76, 80), 18, 18);
    p.fillPath(path, skinShade);
}

void head(QPainter& p)
{
    const QRectF face(250 - 90, 98, 180, 214);
    p.setPen(Qt::NoPen);
    p.setBrush(skin);
    p.drawEllipse(QRectF(250 - 104, 190, 30, 46));  // ears
    p.drawEllipse(QRectF(250 + 74, 190, 30, 46));
    p.drawEllipse(face);
    p.setBrush(QColor(60, 44, 36));
    p.drawEllipse(QRectF(250 - 48, 196, 18, 22));  // eyes
    p.drawEllipse(QRectF(250 + 30, 196, 18, 22));
    p.setPen(QPen(skinShade.darker(120), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(250, 214), QPointF(244, 246));
    p.setPen(QPen(QColor(176, 90, 84), 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(250 - 30, 238, 60, 34), -20 * 16, -140 * 16);
}

void hair(QPainter& p)
{
    QPainterPath path;
    path.moveTo(250 - 96, 230);
    path.cubicTo(250 - 112, 140, 250 - 70, 78, 250, 80);
    path.cubicTo(250 + 70, 78, 250 + 112, 140, 250 + 96, 230);
    path.cubicTo(250 + 86, 190, 250 + 80, 160, 250 + 56, 146);
    path.cubicTo(250 + 20, 164, 250 - 30, 160, 250 - 60, 140);
    path.cubicTo(250 - 80, 160, 250 - 88, 190, 250 - 96, 230);
    path.closeSubpath();
    p.fillPath(path, hairColour);
    p.setPen(QPen(hairColour.lighter(130), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(250 - 20, 100), QPointF(250 - 44, 130));
    p.drawLine(QPointF(250 + 10, 98), QPointF(250 - 6, 132));
}

void beard(QPainter& p)
{
    QPainterPath path;
    path.moveTo(250 - 88, 220);
    path.cubicTo(250 - 84, 300, 250 - 40, 340, 250, 342);
    path.cubicTo(250 + 40, 340, 250 + 84, 300, 250 + 88, 220);
    path.cubicTo(250 + 70, 250, 250 + 44, 240, 250, 236);
    path.cubicTo(250 - 44, 240, 250 - 70, 250, 250 - 88, 220);
    path.closeSubpath();
    // The mouth stays open.
    QPainterPath mouth;
    mouth.addEllipse(QRectF(250 - 28, 252, 56, 24));
    p.fillPath(path.subtracted(mouth), beardColour);
}

void glasses(QPainter& p)
{
    const QRectF left(250 - 78, 180, 64, 54), right(250 + 14, 180, 64, 54);
    p.setBrush(QColor(170, 210, 240, 90));
    p.setPen(QPen(QColor(30, 30, 38), 7));
    p.drawRoundedRect(left, 16, 16);
    p.drawRoundedRect(right, 16, 16);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(250 - 16, 192, 32, 24), 20 * 16, 140 * 16);
    p.drawLine(QPointF(250 - 78, 198), QPointF(250 - 96, 192));
    p.drawLine(QPointF(250 + 78, 198), QPointF(250 + 96, 192));
}

void hat(QPainter& p)
{
    const QColor felt(70, 70, 86), band(214, 72, 72);
    QPainterPath crown;
    crown.addRoundedRect(QRectF(250 - 70, 4, 140, 112), 10, 10);
    p.fillPath(crown, felt);
    p.fillRect(QRectF(250 - 70, 84, 140, 24), band);
    QPainterPath brim;
    brim.addRoundedRect(QRectF(250 - 124, 108, 248, 26), 13, 13);
    p.fillPath(brim, felt.lighter(115));
}

QImage draw(const std::function<void(QPainter&)>& part)
{
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Room above the hat for its tilt knob and below the body for its corner handles.
    p.translate(kW / 2.0, kH - 30);
    p.scale(0.82, 0.82);
    p.translate(-kW / 2.0, -kH);
    part(p);
    p.end();
    return image;
}

// One row text per grid row: "1" where at least a fifth of the cell is drawn.
std::vector<std::string> mask(const QImage& image)
{
    const int cw = kW / kCols, ch = kH / kRows;
    std::vector<std::string> rows;
    for (int r = 0; r < kRows; ++r) {
        std::string row;
        for (int c = 0; c < kCols; ++c) {
            int drawn = 0;
            for (int y = r * ch; y < (r + 1) * ch; ++y)
                for (int x = c * cw; x < (c + 1) * cw; ++x)
                    drawn += qAlpha(image.pixel(x, y)) > 40;
            row += drawn * 5 >= cw * ch ? '1' : '0';
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillora-adjust-art OUT_FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path out = argv[1];
    fs::create_directories(out);
    struct Part {
        const char* name;
        std::function<void(QPainter&)> draw;
        bool masked;
    };
    const std::vector<Part> parts = {
        {"body", body, true},   {"neck", neck, false},      {"head", head, true}, {"hair", hair, true},
        {"beard", beard, true}, {"glasses", glasses, true}, {"hat", hat, true},
    };
    nlohmann::json pieces = nlohmann::json::object();
    for (const auto& part : parts) {
        const QImage image = draw(part.draw);
        const fs::path file = out / (std::string("adjust_") + part.name + ".png");
        if (!image.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            return 1;
        }
        if (part.masked)
            pieces[part.name] = mask(image);
    }
    const nlohmann::json figure = {{"grid", {kCols, kRows}}, {"pieces", pieces}};
    std::ofstream json(out / "adjust_figure.json");
    json << figure.dump(1) << '\n';
    return json.good() ? 0 : 1;
}

// facetta-bodies OUT.png [--photo PICTURE] [--resources DIR]
//
// A contact sheet of the photo-body effect: one row per built-in body (turvel, orange, banana,
// broccoli), one column per way of drawing it — the wearer's features with the mouth closed and open,
// googly eyes, the whole head, and the features and whole head dressed in a wig, hat, glasses and
// beard. Each cell is the real engine rendering the photo (the astronaut by default) on a grey
// 1280×720 picture, cropped around the face.

#include "facetta/engine/FilterEngine.h"
#include "facetta/standard/StandardEngine.h"
#include "platform/PixelBuffer.h"
#include "tools/common/Offscreen.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace facetta;

namespace {

// One way of drawing each body: the heading, how the face is put on, whether the mouth is forced
// open, and whether the wearables go on.
struct Column {
    const char* title;
    ShapeFace shape;
    bool open;
    bool dressed;
};

// Builds the 1280×720 frame the engine reads: opaque grey everywhere, then the photo, 640 high,
// copied into the middle from row 40. Rows 40 to 679 hold it, and a square photo covers columns
// 320 to 959.
platform::PixelBufferRef sourceOf(const QImage& photo)
{
    // This format has four bytes a pixel, like the buffer, so whole rows can be copied below
    // without touching single pixels.
    const QImage scaled = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaledToHeight(640, Qt::SmoothTransformation);
    auto buf = platform::PixelBuffer::create(1280, 720);
    for (int y = 0; y < 720; ++y) {
        std::uint8_t* row = buf->row(y);
        for (int x = 0; x < 1280; ++x) {
            row[4 * x + 0] = 120;
            row[4 * x + 1] = 120;
            row[4 * x + 2] = 120;
            row[4 * x + 3] = 255;
        }
    }
    const int x0 = (1280 - scaled.width()) / 2, y0 = 40;
    // Rows are copied one at a time because the image and the buffer may each have their own row
    // length in bytes.
    for (int y = 0; y < scaled.height(); ++y)
        std::memcpy(buf->row(y0 + y) + 4 * x0, scaled.constScanLine(y), std::size_t(scaled.width()) * 4);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    std::vector<std::string> plain;
    fs::path photoPath = fs::path(QUILLORA_MEDIA_DIR) / "astronaut.png";
    fs::path resources = QUILLORA_ART_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option counts only when a value follows it. In "OUT.png --photo" the last word falls
        // through to the plain arguments, which makes two of them and brings up the usage text.
        if (a == "--photo" && i + 1 < argc)
            photoPath = argv[++i];
        else if (a == "--resources" && i + 1 < argc)
            resources = argv[++i];
        else
            plain.push_back(a);
    }
    if (plain.size() != 1) {
        std::cerr << "usage: facetta-bodies OUT.png [--photo PICTURE] [--resources DIR]\n";
        return 2;
    }
    const QImage photo(QString::fromStdString(photoPath.string()));
    if (photo.isNull()) {
        std::cerr << "Couldn't read the photo " << photoPath << ".\n";
        return 1;
    }
    const auto source = sourceOf(photo);

    const Effect bodies[] = {Effect::turvel, Effect::orange, Effect::banana, Effect::broccoli};
    const Column columns[] = {{"features", ShapeFace::features, false, false},
                              {"features, open", ShapeFace::features, true, false},
                              {"googly, open", ShapeFace::googly, true, false},
                              {"whole", ShapeFace::whole, false, false},
                              {"features, dressed", ShapeFace::features, true, true},
                              {"whole, dressed", ShapeFace::whole, false, true}};
    const int cellW = 300, cellH = 380, head = 28;
    // Six columns of 300 and four rows of 380 under a 28-pixel heading strip give a sheet of
    // 1800×1548.
    QImage sheet(cellW * int(std::size(columns)), head + cellH * int(std::size(bodies)), QImage::Format_ARGB32);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    for (std::size_t c = 0; c < std::size(columns); ++c)
        painter.drawText(QRect(int(c) * cellW, 0, cellW, head), Qt::AlignCenter, columns[c].title);

    try {
        // One output buffer serves all the cells, so each cell must be painted onto the sheet
        // before the next render overwrites it.
        auto output = platform::PixelBuffer::create(1280, 720);
        for (std::size_t r = 0; r < std::size(bodies); ++r)
            for (std::size_t c = 0; c < std::size(columns); ++c) {
                // Each cell gets an engine of its own, so nothing an engine keeps between frames
                // carries over from the body or settings before.
                auto engine = makeStandardEngine(resources);
                EngineTuning tuning = engine->tuning();
                // The other columns keep the mouth tuning the engine came with.
                if (columns[c].open)
                    tuning.debugMouthOpen = 0.3;
                engine->setTuning(tuning);
                EngineSettings s;
                s.effect = bodies[r];
                s.shapeFace = columns[c].shape;
                if (columns[c].dressed) {
                    s.wig = Wig::bob;
                    s.worn = {{AccessoryKind::hat, "tophat"},
                              {AccessoryKind::glasses, "round"},
                              {AccessoryKind::beard, "full"}};
                }
                engine->setSettings(s);
                std::optional<FrameTiming> t;
                // The same picture is rendered four times; the checks and the crop below use the
                // state after the last pass.
                for (int i = 0; i < 4; ++i)
                    t = engine->render(source, *output);
                // The crop is worked out from the placement, so a cell without one ends the run
                // and no sheet is saved.
                if (!t || !t->faceFound || !engine->wearer().placement) {
                    std::cerr << "No face found in the photo.\n";
                    return 1;
                }
                const Placement& p = *engine->wearer().placement;
                // This image wraps the buffer's memory without copying it, so it is good only
                // while the buffer lives and until the next render.
                const QImage frame(output->data(), 1280, 720, int(output->bytesPerRow()),
                                   QImage::Format_ARGB32_Premultiplied);
                // Around the face: 2.4 sizes across, from 1.6 sizes above the centre to 1.9 below.
                const double sz = p.size;
                // The placement counts y upwards and the image downwards, hence 720 - cy. With a
                // centre of (640, 360) and size 200 the box starts at (400, 40) and is 480 wide
                // and 700 high.
                const QRectF box(p.cx - 1.2 * sz, (720 - p.cy) - 1.6 * sz, 2.4 * sz, 3.5 * sz);
                const QRect target(int(c) * cellW, head + int(r) * cellH, cellW, cellH);
                painter.drawImage(QRectF(target), frame, box);
                painter.drawText(target.adjusted(6, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                                 QString::fromUtf8(textValue(bodies[r]).data()));
            }
    } catch (const std::exception& e) {
        std::cerr << "The engine could not start: " << e.what() << "\n";
        return 1;
    }
    painter.end();
    if (!sheet.save(QString::fromStdString(plain[0]))) {
        std::cerr << "Couldn't write " << plain[0] << ".\n";
        return 1;
    }
    std::printf("wrote %s\n", plain[0].c_str());
    return 0;
}

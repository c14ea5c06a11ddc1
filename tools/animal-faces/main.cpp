// Contact sheet of the animal faces: the lost kitten and every built-in face on a photo at rest, with
// the mouth a quarter, half and fully open, eyes shut, brows up, in mouth and whole modes, the flex
// frames of the faces that flex, and the wearable faces with a wig, hat, glasses and a split beard;
// then frames of a clip with each face. For a person to check by eye.
#include "facetta/engine/FilterEngine.h"
#include "facetta/looks/AnimalFace.h"
#include "facetta/standard/StandardEngine.h"
#include "tools/clip/ClipIO.h"
#include "tools/common/Offscreen.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace facetta;

namespace {

constexpr int kCell = 256;
const char* kUsage = "usage: facetta-animal-faces PICTURE OUT.png [CLIP]   (CLIP \"-\": the photo only)\n";

// A square around the noted face box (fractions of the view, top-left origin), twice its size.
QRect cropAround(const std::vector<ThingBox>& things, QSize size)
{
    // The first face in the list decides the crop; without one the whole picture is used.
    for (const ThingBox& b : things)
        if (b.thing.which() == Thing::Case::face) {
            // Turned into pixels before the sides are compared, since fractions of the width and
            // of the height are different units. A box of 0.2 by 0.3 in a 1000 by 800 view is 200
            // by 240 pixels, which gives a square of 528.
            const QRectF px(b.rect.x() * size.width(), b.rect.y() * size.height(), b.rect.width() * size.width(),
                            b.rect.height() * size.height());
            const double side = std::max(px.width(), px.height()) * 2.2;
            // Near an edge the square is cut to the picture and is no longer square; drawCell
            // centres what is left.
            return QRectF(px.center().x() - side / 2, px.center().y() - side / 2, side, side)
                .toRect()
                .intersected(QRect(QPoint(0, 0), size));
        }
    return QRect(QPoint(0, 0), size);
}

// Copies into a new buffer with 4 bytes a pixel. It goes row by row because the image and the
// buffer may pad their rows differently.
platform::PixelBufferRef bufferFrom(const QImage& picture)
{
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto buffer = platform::PixelBuffer::create(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(buffer->row(y), img.constScanLine(y), size_t(img.width()) * 4);
    return buffer;
}

QImage imageOf(const platform::PixelBuffer& buffer)
{
    QImage img(buffer.data(), buffer.width(), buffer.height(), int(buffer.bytesPerRow()),
               QImage::Format_ARGB32_Premultiplied);
    // The image above only wraps the buffer's memory. The deep copy is needed because the same
    // buffer is drawn over by the next render while earlier pictures are still kept.
    return img.copy();
}

// Cells are counted along the rows: with 13 columns, index 15 is column 2 of row 1, at x 512 and y
// 256. The picture keeps its proportions and is centred, so a narrow crop leaves the sheet's
// background at its sides.
void drawCell(QPainter& p, int index, int columns, const QImage& picture, const std::string& label)
{
    const QRect cell((index % columns) * kCell, (index / columns) * kCell, kCell, kCell);
    const QImage scaled = picture.scaled(kCell, kCell, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage(cell.x() + (kCell - scaled.width()) / 2, cell.y() + (kCell - scaled.height()) / 2, scaled);
    // QRect's bottom() is the last row inside the cell, so 19 rows from bottom() - 18 end exactly
    // at the cell's edge.
    p.fillRect(QRect(cell.x(), cell.bottom() - 18, kCell, 19), QColor(0, 0, 0, 160));
    p.setPen(Qt::white);
    p.drawText(cell.adjusted(4, 0, -4, -2), Qt::AlignBottom | Qt::AlignLeft, QString::fromStdString(label));
}

// One column of the sheet: its label and the change it makes. `set` is given fresh copies of the
// settings and tuning, so it need not undo anything.
struct Pose {
    std::string label;
    std::function<void(EngineSettings&, EngineTuning&)> set;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << kUsage;
        return 2;
    }
    // Has to come before the QGuiApplication, which picks its platform plugin while it is being
    // built.
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    const QImage photo(QString::fromLocal8Bit(argv[1]));
    if (photo.isNull()) {
        std::cerr << "Couldn't read the picture " << argv[1] << ".\n";
        return 1;
    }
    const std::string clipPath = argc == 4 ? argv[3] : std::string(QUILLORA_MEDIA_DIR) + "/sample.mp4";
    const std::filesystem::path faces = std::filesystem::path(QUILLORA_ART_DIR) / "faces";

    try {
        // The kitten is an effect of its own and not a face loaded from the folder, so it is put
        // in by hand, ahead of the listed ones.
        std::vector<std::string> names{"kitten"};
        for (const auto& n : AnimalFace::list(faces))
            names.push_back(n);

        // The number of poses sets the width of the sheet: 13 poses of 256 pixels make it 3328
        // wide. A pose added here widens it without other changes.
        const std::vector<Pose> poses{
            {"rest", [](EngineSettings&, EngineTuning&) {}},
            {"mouth 0.25", [](EngineSettings&, EngineTuning& t) { t.debugMouthOpen = 0.25; }},
            {"mouth 0.5", [](EngineSettings&, EngineTuning& t) { t.debugMouthOpen = 0.5; }},
            {"mouth 1", [](EngineSettings&, EngineTuning& t) { t.debugMouthOpen = 1; }},
            {"blink", [](EngineSettings&, EngineTuning& t) { t.debugLid = 1; }},
            {"half shut", [](EngineSettings&, EngineTuning& t) { t.debugLid = 0.5; }},
            {"brows up", [](EngineSettings&, EngineTuning& t) { t.debugBrowLift = 0.15; }},
            {"brows down", [](EngineSettings&, EngineTuning& t) { t.debugBrowLift = -0.15; }},
            {"mouth mode", [](EngineSettings& s, EngineTuning&) { s.shapeFace = ShapeFace::mouth; }},
            {"whole mode", [](EngineSettings& s, EngineTuning&) { s.shapeFace = ShapeFace::whole; }},
            {"flex 1/3", [](EngineSettings&, EngineTuning& t) { t.debugFlex = 1.0 / 3; }},
            {"flex 1", [](EngineSettings&, EngineTuning& t) { t.debugFlex = 1; }},
            {"wig hat glasses beard",
             [](EngineSettings& s, EngineTuning& t) {
                 s.wig = Wig::swept;
                 s.worn = {{AccessoryKind::hat, "tophat"},
                           {AccessoryKind::glasses, "round"},
                           {AccessoryKind::beard, "full"}};
                 t.debugMouthOpen = 0.5;
             }},
        };
        const int columns = int(poses.size());
        const int clipCells = 6;
        // Each face takes a row of poses and, unless the clip is "-", a second row for the clip.
        // The clip fills 6 cells and the rest of its row stays background, so there must be at
        // least 6 poses.
        const int rows = int(names.size()) * (clipPath == "-" ? 1 : 2);
        QImage sheet(columns * kCell, rows * kCell, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(40, 40, 44));
        QPainter painter(&sheet);
        painter.setFont(QFont("Sans", 9));

        auto source = bufferFrom(photo);
        auto output = platform::PixelBuffer::create(photo.width(), photo.height());
        int row = 0;
        for (const std::string& name : names) {
            // A new engine for each face, so nothing smoothed or tracked under the last face shows
            // in this one. Its own tuning is kept as the base for the poses and the clip.
            auto engine = makeStandardEngine(QUILLORA_ART_DIR);
            const EngineTuning base = engine->tuning();
            EngineSettings start;
            start.effect = name == "kitten" ? Effect::lostKitten : Effect::animal;
            if (name != "kitten")
                start.animalFace = AnimalFace::init(name, faces);
            int col = 0;
            for (const Pose& pose : poses) {
                // Every pose starts again from the plain face; without the copies, a shut eye or
                // an open mouth would carry over into the next cells.
                EngineSettings settings = start;
                EngineTuning tuning = base;
                pose.set(settings, tuning);
                engine->setTuning(tuning);
                engine->setSettings(settings);
                for (int i = 0; i < 3; ++i)  // let the smoothing settle on the still
                    engine->render(source, *output);
                const QImage full = imageOf(*output);
                // The face is looked up after the last render, so the crop follows the picture
                // just drawn.
                drawCell(painter, row * columns + col++, columns,
                         full.copy(cropAround(engine->things(), full.size())), name + ": " + pose.label);
            }
            ++row;
            if (clipPath == "-")
                continue;
            // The clip, animated by the person.
            engine->setTuning(base);
            // The same engine goes on to the clip, so the last pose's wig, hat and open mouth must
            // be taken off first.
            engine->setSettings(start);
            // Opened again for each face, so all of them are shown from the clip's first frame.
            cliptool::ClipReader reader(clipPath);
            auto clipOut = platform::PixelBuffer::create(reader.width(), reader.height());
            std::vector<QImage> frames;
            int index = 0;
            while (auto frame = reader.next()) {
                // The render stands first so that it runs for every frame and the engine follows
                // the motion without gaps; just one frame in ten is then kept. With the two tests
                // swapped, the engine would see only every tenth frame.
                if (engine->render(frame, *clipOut) && index % 10 == 0) {
                    const QImage full = imageOf(*clipOut);
                    frames.push_back(full.copy(cropAround(engine->things(), full.size())));
                }
                ++index;
            }
            for (int n = 0; n < clipCells && !frames.empty(); ++n) {
                // Spreads the 6 cells evenly over the kept frames: 95 of them give 0, 15, 31, 47,
                // 63 and 79. With fewer than 6 some repeat, as 3 give 0, 0, 1, 1, 2, 2, and with
                // none the row stays blank.
                const size_t i = size_t(n) * frames.size() / size_t(clipCells);
                drawCell(painter, row * columns + n, columns, frames[i],
                         name + ": clip frame " + std::to_string(i * 10));
            }
            ++row;
        }
        // Painting must be over before the sheet is saved. The format follows from the ending of
        // the output name.
        painter.end();
        if (!sheet.save(QString::fromLocal8Bit(argv[2]))) {
            std::cerr << "Couldn't write " << argv[2] << ".\n";
            return 1;
        }
        std::printf("%zu faces drawn\n", names.size());
        return 0;
    } catch (const std::exception& e) {
        // Errors thrown while loading faces, rendering or reading the clip end here, and no sheet
        // is written, not even the rows already drawn.
        std::cerr << e.what() << "\n";
        return 1;
    }
}

// Contact sheet of the head wear: every wig style, the bald cap, every hat, glasses and beard on a
// photo, seated with the face mesh and without it, then frames of a clip with a full set worn as the
// head turns and the mouth opens. For a person to check by eye that items sit on the head.
#include "facetta/engine/FilterEngine.h"
#include "facetta/standard/StandardEngine.h"
#include "facetta/wearables/Accessory.h"
#include "tools/clip/ClipIO.h"
#include "tools/common/Offscreen.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace facetta;

namespace {

constexpr int kCell = 256;

const char* kUsage = "usage: facetta-wear PICTURE OUT.png [CLIP]\n";

// One cell of the sheet: the label printed on it and the settings given to the engine. As `worn`
// is a map, a look has at most one item of each kind.
struct WearLook {
    std::string label;
    Wig wig = Wig::none;
    std::map<AccessoryKind, std::string> worn;
};

// Builds the looks in sheet order: single wigs, then single items, then two combined sets. `main`
// finds the full set by its place, second from the end, so a look appended here would change which
// one sets the crop.
std::vector<WearLook> everyItem()
{
    std::vector<WearLook> looks;
    for (Wig w : allCases<Wig>())
        if (w != Wig::none)
            looks.push_back({std::string(textValue(w)), w, {}});
    for (AccessoryKind k : {AccessoryKind::hat, AccessoryKind::glasses, AccessoryKind::beard})
        for (const AccessoryItem& item : AccessoryLibrary::items(k))
            looks.push_back({item.id(), Wig::none, {{k, item.name}}});
    looks.push_back(
        {"swept+cowboy+aviator+full",
         Wig::swept,
         {{AccessoryKind::hat, "cowboy"}, {AccessoryKind::glasses, "aviator"}, {AccessoryKind::beard, "full"}}});
    looks.push_back({"bald+santa beard", Wig::bald, {{AccessoryKind::beard, "santa"}}});
    return looks;
}

// Copies row by row, because the rows of the image and of the buffer may be padded to different
// lengths.
platform::PixelBufferRef bufferFrom(const QImage& picture)
{
    // Whatever format the file had, this makes it four bytes a pixel, which the `memcpy` below
    // counts on.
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
    // The image above only borrows the buffer's memory. The deep copy keeps the pixels when the
    // next render overwrites the same buffer.
    return img.copy();
}

// A square around the boxes of the worn items (fractions of the view, top-left origin), or the whole
// picture when nothing was noted.
QRect cropAround(const std::vector<ThingBox>& things, QSize size)
{
    QRectF all;
    for (const ThingBox& b : things)
        if (b.thing.which() == Thing::Case::wear)
            all = all.isNull() ? b.rect : all.united(b.rect);
    if (all.isNull())
        return QRect(QPoint(0, 0), size);
    // Fractions of width and height can't be compared with each other, so the longer side is
    // chosen in pixels.
    const QRectF px(all.x() * size.width(), all.y() * size.height(), all.width() * size.width(),
                    all.height() * size.height());
    // On a 1000x800 picture, a box 0.4 wide and 0.6 high is 400x480 pixels, which gives a square
    // of 624. The square may reach past the picture's edges.
    const double side = std::max(px.width(), px.height()) * 1.3;
    return QRectF(px.center().x() - side / 2, px.center().y() - side / 2, side, side).toRect();
}

// The picture cut to `crop` with the noted boxes of the worn items drawn over it.
QImage withBoxes(const QImage& picture, const std::vector<ThingBox>& things, const QRect& crop)
{
    // Where `crop` reaches past the picture, `copy` leaves transparent pixels, so the sheet's grey
    // shows there.
    QImage out = picture.copy(crop);
    QPainter p(&out);
    // The pen grows with the crop so that the line survives the scaling down: a crop 1024 wide
    // gets 4 pixels, about 1 in the finished cell.
    p.setPen(QPen(QColor(255, 230, 0, 200), std::max(1, crop.width() / 256)));
    for (const ThingBox& b : things)
        if (b.thing.which() == Thing::Case::wear)
            p.drawRect(QRectF(b.rect.x() * picture.width() - crop.x(), b.rect.y() * picture.height() - crop.y(),
                              b.rect.width() * picture.width(), b.rect.height() * picture.height()));
    return out;
}

// Cells fill row by row: with 8 columns, index 10 lands in column 2 of row 1, at (512, 256). The
// picture keeps its shape and is centred.
void drawCell(QPainter& p, int index, int columns, const QImage& picture, const std::string& label)
{
    const QRect cell((index % columns) * kCell, (index / columns) * kCell, kCell, kCell);
    const QImage scaled = picture.scaled(kCell, kCell, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage(cell.x() + (kCell - scaled.width()) / 2, cell.y() + (kCell - scaled.height()) / 2, scaled);
    // `bottom()` is the last row inside the cell, so a cell at y 0 has its strip on rows 237 to
    // 255.
    p.fillRect(QRect(cell.x(), cell.bottom() - 18, kCell, 19), QColor(0, 0, 0, 160));
    p.setPen(Qt::white);
    p.drawText(cell.adjusted(4, 0, -4, -2), Qt::AlignBottom | Qt::AlignLeft, QString::fromStdString(label));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << kUsage;
        return 2;
    }
    // Has to come before the `QGuiApplication`, which picks its platform plugin as it is
    // constructed.
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    const QImage photo(QString::fromLocal8Bit(argv[1]));
    if (photo.isNull()) {
        std::cerr << "Couldn't read the picture " << argv[1] << ".\n";
        return 1;
    }
    const std::string clipPath = argc == 4 ? argv[3] : std::string(QUILLORA_MEDIA_DIR) + "/sample.mp4";

    try {
        const std::vector<WearLook> looks = everyItem();
        const int columns = 8;
        const int photoRows = (int(looks.size()) + columns - 1) / columns;
        const int clipCells = 16;
        // Two blocks of photo rows, with the mesh and without, then the clip's rows; each count is
        // rounded up to whole rows.
        const int rows = 2 * photoRows + (clipCells + columns - 1) / columns;
        QImage sheet(columns * kCell, rows * kCell, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(40, 40, 44));
        QPainter painter(&sheet);
        painter.setFont(QFont("Sans", 9));

        auto source = bufferFrom(photo);
        auto output = platform::PixelBuffer::create(photo.width(), photo.height());
        int cell = 0, found = 0, drawn = 0;
        for (bool useMesh : {true, false}) {
            // A new engine for each pass, so that nothing tracked with the mesh carries over into
            // the pass without it.
            auto engine = makeStandardEngine(QUILLORA_ART_DIR);
            EngineTuning tuning = engine->tuning();
            tuning.useMesh = useMesh;
            engine->setTuning(tuning);
            // Every cell shows the same square: around the full set.
            QRect crop;
            {
                EngineSettings settings;
                settings.effect = Effect::none;
                settings.wig = looks[looks.size() - 2].wig;
                settings.worn = looks[looks.size() - 2].worn;
                engine->setSettings(settings);
                for (int i = 0; i < 3; ++i)
                    engine->render(source, *output);
                // Worked out once per pass from that engine's own boxes, so the squares of the two
                // passes can differ a little.
                crop = cropAround(engine->things(), photo.size());
            }
            for (const WearLook& look : looks) {
                EngineSettings settings;
                settings.effect = Effect::none;
                settings.wig = look.wig;
                settings.worn = look.worn;
                engine->setSettings(settings);
                std::optional<FrameTiming> timing;
                for (int i = 0; i < 3; ++i)  // let the smoothing settle on the still
                    timing = engine->render(source, *output);
                // Only the last of the three renders counts. The total runs over both passes, like
                // `drawn`.
                found += timing && timing->faceFound ? 1 : 0;
                ++drawn;
                drawCell(painter, cell++, columns, withBoxes(imageOf(*output), engine->things(), crop),
                         look.label + (useMesh ? " (mesh)" : " (no mesh)"));
            }
            // Moves on to the start of a row, so the next block begins at the left: 43 cells
            // become 48. This matches the rounding in `photoRows`.
            cell = ((cell + columns - 1) / columns) * columns;
        }

        cliptool::ClipReader reader(clipPath);
        auto engine = makeStandardEngine(QUILLORA_ART_DIR);
        EngineSettings settings;
        settings.effect = Effect::none;
        settings.wig = Wig::swept;
        settings.worn = {{AccessoryKind::hat, "tophat"},
                         {AccessoryKind::glasses, "round"},
                         {AccessoryKind::beard, "full"}};
        engine->setSettings(settings);
        auto clipOut = platform::PixelBuffer::create(reader.width(), reader.height());
        std::vector<QImage> frames;
        int index = 0;
        while (auto frame = reader.next()) {
            // The render stands first in the condition so that the engine sees each frame in turn,
            // though only one in eight is kept.
            if (engine->render(frame, *clipOut) && index % 8 == 0) {
                const QImage full = imageOf(*clipOut);
                // Unlike the photo's crop, this one is clipped to the frame, so near an edge it
                // may not be square.
                const QRect crop = cropAround(engine->things(), full.size()).intersected(full.rect());
                frames.push_back(
                    withBoxes(full, engine->things(), crop).scaled(kCell * 2, kCell * 2, Qt::KeepAspectRatio));
            }
            ++index;
        }
        // Spread over the whole clip.
        for (size_t n = 0; n < size_t(clipCells) && !frames.empty(); ++n) {
            // With 40 frames kept, the first four picks are 0, 2, 5 and 7, and the last is 37.
            const size_t i = n * frames.size() / size_t(clipCells);
            // With fewer frames than cells the same index comes up again: 8 frames give 0, 0, 1,
            // 1. The index never falls, so comparing with the previous one finds each repeat.
            if (n > 0 && i == (n - 1) * frames.size() / size_t(clipCells))
                continue;
            drawCell(painter, cell++, columns, frames[i], "clip frame " + std::to_string(i * 8));
        }
        painter.end();
        if (!sheet.save(QString::fromLocal8Bit(argv[2]))) {
            std::cerr << "Couldn't write " << argv[2] << ".\n";
            return 1;
        }
        // A face that wasn't found doesn't change the exit status; the counts are there for the
        // reader to compare.
        std::printf("%d looks drawn, face found in %d; %zu clip frames kept of %d\n", drawn, found, frames.size(),
                    index);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

// Sheets of the face paints and of a custom face made from a photo.
#include "facetta/engine/FilterEngine.h"
#include "facetta/looks/CustomFace.h"
#include "facetta/looks/FacePaint.h"
#include "facetta/looks/PhotoFeatures.h"
#include "facetta/standard/StandardEngine.h"
#include "platform/PixelBuffer.h"
#include "tools/clip/ClipIO.h"
#include "tools/common/Offscreen.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>

using namespace facetta;
namespace fs = std::filesystem;

namespace {

// Copies row by row because the two images may pad their rows differently. Each pixel of `img`
// must be four bytes in the layout of QImage's premultiplied ARGB32.
QImage toImage(const image::Img& img)
{
    QImage out(img.width(), img.height(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < img.height(); ++r)
        std::memcpy(out.scanLine(r), img.px.ptr(r), std::size_t(img.width()) * 4);
    return out;
}

QImage bufferImage(const platform::PixelBuffer& b)
{
    // The QImage made here only borrows the buffer's memory, so copy() is what lets the result
    // outlive `b`.
    return QImage(static_cast<const uchar*>(b.row(0)), b.width(), b.height(), int(b.bytesPerRow()),
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

// Paints `frames` through the standard engine: one output per frame, the last kept.
QImage painted(const std::vector<platform::PixelBufferRef>& frames, const std::optional<std::string>& paint)
{
    // Each call makes its own engine, so nothing this object keeps while drawing one paint reaches
    // the next tile.
    auto engine = makeStandardEngine(QUILLORA_ART_DIR);
    EngineSettings s = engine->settings();
    s.effect = Effect::none;
    s.paint = paint;
    engine->setSettings(s);
    // Stays a null image when no frame renders. saveSheet then draws nothing for that tile and its
    // cell keeps the background colour.
    QImage last;
    for (const auto& f : frames) {
        auto out = platform::PixelBuffer::create(f->width(), f->height());
        if (engine->render(f, *out))
            last = bufferImage(*out);
    }
    return last;
}

platform::PixelBufferRef bufferOf(const QImage& picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto buf = platform::PixelBuffer::create(argb.width(), argb.height());
    for (int r = 0; r < argb.height(); ++r)
        std::memcpy(buf->row(r), argb.constScanLine(r), std::size_t(argb.width()) * 4);
    return buf;
}

void saveSheet(const std::vector<QImage>& tiles, int columns, int tile, const fs::path& file)
{
    // Rounds up so that a part-filled last row gets its place: 5 tiles in 4 columns give (5 + 3) /
    // 4 = 2 rows. `columns` must be above zero.
    const int rows = int((tiles.size() + columns - 1) / columns);
    QImage sheet(columns * tile, rows * tile, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(40, 40, 48));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const QImage t = tiles[i].scaled(tile, tile, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Centres the scaled tile in its square cell. A 512 by 288 picture in a 512 cell starts
        // (512 - 288) / 2 = 112 pixels below the cell's top.
        p.drawImage(int(i % columns) * tile + (tile - t.width()) / 2,
                    int(i / columns) * tile + (tile - t.height()) / 2, t);
    }
    p.end();
    sheet.save(QString::fromStdString(file.string()));
    std::printf("wrote %s\n", file.c_str());
}

int paintSheets(const fs::path& picture, const fs::path& outdir)
{
    QImage photo(QString::fromStdString(picture.string()));
    if (photo.isNull()) {
        std::fprintf(stderr, "Can't read the picture %s.\n", picture.c_str());
        return 1;
    }
    const auto names = paintNames(QUILLORA_ART_DIR);
    if (names.empty()) {
        std::fprintf(stderr, "No face paints in %s.\n", QUILLORA_ART_DIR);
        return 1;
    }
    // The photo goes in as four frames, and painted() keeps the last one that rendered.
    std::vector<platform::PixelBufferRef> still(4, bufferOf(photo));
    std::vector<platform::PixelBufferRef> clip;
    try {
        cliptool::ClipReader reader((fs::path(QUILLORA_MEDIA_DIR) / "sample.mp4").string());
        // Makes 90 reads at most and skips empty ones, so a shorter clip simply gives fewer
        // frames. If the reader throws, the frames read so far are kept; with none, the sheet has
        // only the photo's row.
        for (int i = 0; i < 90; ++i)
            if (auto f = reader.next())
                clip.push_back(f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::vector<QImage> tiles{painted(still, std::nullopt)};
    for (const auto& n : names)
        tiles.push_back(painted(still, n));
    if (!clip.empty()) {
        tiles.push_back(painted(clip, std::nullopt));
        for (const auto& n : names)
            tiles.push_back(painted(clip, n));
    }
    // Each row starts with the unpainted picture, hence one column more than there are paints.
    // With 3 paints, the photo fills tiles 0 to 3 and the clip starts the second row at tile 4.
    // The order of the pushes above must match this.
    saveSheet(tiles, int(names.size()) + 1, 512, outdir / "paints.png");
    return 0;
}

int customSheets(const fs::path& picture, const fs::path& outdir)
{
    CustomFace face;
    try {
        face = CustomFace::load(picture, 0.3, 0.5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("face found: %s\n", face.faceFound ? "yes" : "no");
    // Shows the source, the face as loaded with (0.3, 0.5), and two remakes with other values for
    // the same pair, side by side for comparison.
    const std::vector<QImage> bodies{toImage(face.source), face.preview, face.remake(0, 0).preview,
                                     face.remake(1, 1).preview};
    saveSheet(bodies, 4, 400, outdir / "custom-body.png");
    // A picture without eyes still counts as success: the body sheet is already written, and only
    // the strip and the mask dump are left out.
    if (!face.body.eyes) {
        std::printf("No face: no eyes and mouth strip.\n");
        return 0;
    }
    // A strip: open, blink, wink, gaze left and right, then the mouth from shut to wide.
    const PhotoEyes eyes = *face.body.eyes;
    Face f = *face.face;
    std::vector<QImage> strip;
    auto crop = [&](const image::Img& img) {
        const QImage q = toImage(img);
        // The square crop scales with the distance between the eyes, so faces of different sizes
        // fill their tiles alike: eyes 100 apart give a side of 320.
        const double span = 3.2 * std::hypot(eyes.eyeA.x() - eyes.eyeB.x(), eyes.eyeA.y() - eyes.eyeB.y());
        const QPointF mid = (eyes.eyeA + eyes.eyeB) / 2;
        const int top = img.extent.y + img.height();
        // Image coordinates run upwards here while QImage rows run down, so y is subtracted from
        // the top edge. With the extent at y 0, height 600, eyes at y 400 and span 320, the crop
        // starts at row 600 - 400 - 112 = 88, which puts the eyes 35% down. QImage::copy fills
        // parts outside the picture with transparent pixels.
        return q.copy(int(mid.x() - span / 2) - img.extent.x, int(top - mid.y() - span * 0.35), int(span), int(span));
    };
    struct Pose {
        double open, gazeX, left, right, mouth;
    };
    const Pose poses[] = {{0.3, 0, -1, -1, 0},     {0.05, 0, -1, -1, 0},   {0.3, 0, 1, 0, 0},
                          {0.3, -0.06, -1, -1, 0}, {0.3, 0.06, -1, -1, 0}, {0.3, 0, -1, -1, 0.2},
                          {0.3, 0, -1, -1, 0.5},   {0.3, 0, -1, -1, 1}};
    for (const auto& pose : poses) {
        EyeMotion m;
        m.eyeOpenRest = 0.3;
        m.gazeRest = {0, 0};
        m.gazeSteady = {pose.gazeX, 0};
        // A negative `left` means no lid override, and the pose works through the eye openings
        // alone. The wink keeps both openings at 0.3 and shuts one lid through this function,
        // which holds its own copy of the pose.
        if (pose.left >= 0)
            m.lidShut = [pose](bool left, double) { return left ? pose.left : pose.right; };
        // `f` is reused for all poses, so each pass must set every field that varies, or the
        // previous pose would show through.
        f.openA = f.openB = pose.open;
        f.mouthOpen = pose.mouth;
        m.openAmount = pose.mouth;
        image::Img out = drawPhotoEyes(face.body.image, eyes, f, m);
        QPointF centre = face.body.mouthSeam.value_or(f.mouth);
        double size = face.body.mouthW.value_or(f.mouthW);
        // Measured corners take precedence over the seam and width: the centre is their midpoint,
        // and corners 98 apart give a size of 98 / 0.98 = 100.
        if (face.body.mouthCorners) {
            const auto [a, b] = *face.body.mouthCorners;
            centre = (a + b) / 2;
            size = std::hypot(a.x() - b.x(), a.y() - b.y()) / 0.98;
        }
        // The mouth goes on top of the picture that already has its eyes drawn, so both features
        // end up in one image.
        out = drawPhotoMouth(out, f, centre.x(), centre.y(), size);
        strip.push_back(crop(out));
    }
    saveSheet(strip, 4, 300, outdir / "custom-features.png");
    // The masks of the hair analysis, through the developer switch.
    qputenv("QV_MASKDUMP", QByteArray::fromStdString(outdir.string()));
    // The returned face is dropped; the call is made for what it does while the variable is set.
    face.remake(0.3, 0.5);
    qunsetenv("QV_MASKDUMP");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::string(argv[1]) != "paint" && std::string(argv[1]) != "custom")) {
        std::fprintf(stderr, "usage: facetta-faces paint|custom PICTURE OUTDIR\n");
        return 2;
    }
    // Must run before the QGuiApplication is built, since Qt chooses its platform plugin in that
    // constructor.
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    std::error_code ec;
    fs::create_directories(argv[3], ec);
    return std::string(argv[1]) == "paint" ? paintSheets(argv[2], argv[3]) : customSheets(argv[2], argv[3]);
}

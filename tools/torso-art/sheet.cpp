// A contact sheet of the torso packs of a folder, each clip read back through `TorsoPack` (videos
// through `ClipVideo`), six frames per clip over a grey checker, so that the art and its alpha can
// be checked at a glance.

#include "facetta/torso/TorsoPack.h"

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QImage qimageOf(const facetta::image::Img& img)
{
    return QImage(img.px.data, img.px.cols, img.px.rows, int(img.px.step), QImage::Format_ARGB32_Premultiplied)
        .copy();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillora-torso-sheet OUT.png [DIR]\n");
        return 2;
    }
    const std::filesystem::path dir = argc > 2 ? argv[2] : QUILLORA_ART_DIR;
    constexpr int cell = 128, perClip = 6;
    struct Row {
        std::string title;
        std::vector<QImage> frames;
    };
    std::vector<Row> rows;
    for (const std::string& name : facetta::TorsoPack::names(dir)) {
        try {
            facetta::TorsoPack pack(name, dir);
            for (const auto& [clip, c] : pack.clips) {
                Row row{name + "/" + clip, {}};
                for (int i = 0; i < perClip; ++i) {
                    const int index = c.count * i / perClip;
                    std::optional<facetta::image::Img> f;
                    // A video frame comes once the reader has decoded it.
                    for (int tries = 0; tries < 200 && !f; ++tries) {
                        f = c.video ? c.video->frame(index) : pack.frame(clip, index, false);
                        if (!f)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    row.frames.push_back(f ? qimageOf(*f) : QImage());
                }
                rows.push_back(std::move(row));
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        }
    }
    const double k = double(cell) / 320;
    QImage sheet(perClip * cell, int(rows.size()) * cell, QImage::Format_RGB32);
    sheet.fill(QColor(90, 90, 96));
    QPainter p(&sheet);
    for (int r = 0; r < int(rows.size()); ++r)
        for (int i = 0; i < perClip; ++i) {
            const QRect box(i * cell, r * cell, cell, cell);
            p.fillRect(box, ((r + i) % 2) ? QColor(110, 110, 118) : QColor(80, 80, 88));
            const QImage& f = rows[std::size_t(r)].frames[std::size_t(i)];
            if (!f.isNull())
                p.drawImage(QRectF(box.x() + (cell - f.width() * k) / 2, box.y(), f.width() * k, f.height() * k), f);
        }
    p.end();
    for (const Row& r : rows)
        std::printf("%s\n", r.title.c_str());
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

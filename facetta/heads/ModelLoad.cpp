// The engine's model loader: a kept model's prepared file when it is current, else the GLB read,
// prepared once and, beside a kept model, its list picture and prepared file written for next time.
// Runs on the loading thread.
#include "facetta/heads/HeadStages.h"

#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QImage>

namespace facetta::heads {

namespace {

constexpr int stillSide = 160;

void writeStill(const HeadModel& model, const std::filesystem::path& file)
{
    const auto rgba = model.drawStill(stillSide);
    if (rgba.size() != std::size_t(stillSide) * stillSide * 4)
        return;
    const QImage picture(rgba.data(), stillSide, stillSide, stillSide * 4, QImage::Format_RGBA8888_Premultiplied);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!picture.save(&out, "PNG"))
        return;
    platform::writeFileAtomically(file, std::string_view(png.constData(), std::size_t(png.size())));
}

}  // namespace

std::shared_ptr<HeadModel> loadModelFile(const HeadModelLoad& load)
{
    auto report = [&](const char* text, double fraction) {
        if (load.progress)
            load.progress(text, fraction);
    };
    if (load.inKeepFolder)
        if (auto prepared = HeadModel::loadPrepared(load.prepared))
            return prepared;
    auto model = HeadModel::init(load.file, load.progress);
    if (!model || !model->imported)
        return model;
    model->slimTarget = load.slimTo ? std::optional<std::int64_t>(*load.slimTo) : std::nullopt;
    model->loadEdits(load.file);
    model->prepare(load.progress);
    if (load.inKeepFolder) {
        report("Drawing its picture", 0.94);
        writeStill(*model, load.thumbnail);
        report("Saving it, so it goes on at once next time", 0.96);
        model->savePrepared(load.prepared);
    }
    return model;
}

}  // namespace facetta::heads

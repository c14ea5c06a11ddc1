/*
 * Gives each presenter test a pipeline built over a temporary folder, with helpers that write
 * sample files there and read the slides back. Engine hand-offs are logged by name in a list that
 * belongs to the fixture, so a test can count them across a rebuild of the pipeline.
 */
#pragma once
// A quiet Pipeline with a Backgrounds folder of its own, and the small pictures and videos the
// presenter tests add as slides.

#include "../PipelineTestSupport.h"
#include "pipeline/PresenterSlides.h"

#include "facetta/engine/FilterEngine.h"

#include <QColor>
#include <QImage>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace pipeline::testing {

inline const fs::path sampleClip = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

class PresenterFixture : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    // A second call rebuilds the pipeline from the same store and folder; handOffs isn't cleared,
    // so counts run on.
    void make()
    {
        auto o = quietOptions(store, dir.path);
        o.engineHandOffs = [this](const std::string& what) { handOffs.push_back(what); };
        // The old pipeline goes before the new one is built, so the two don't overlap on one
        // store.
        p.reset();
        p = std::make_unique<Pipeline>(std::move(o));
    }

    // A small picture of one colour, written as PNG.
    fs::path picture(const std::string& name, QColor colour, QSize size = {64, 36})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path file = dir.path / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        return file;
    }
    fs::path textFile(const std::string& name, const std::string& text)
    {
        const fs::path file = dir.path / name;
        std::ofstream(file) << text;
        return file;
    }
    std::vector<std::string> shownIds() const
    {
        std::vector<std::string> ids;
        for (const auto& b : p->slides().slideBackgrounds())
            ids.push_back(b.id);
        return ids;
    }
    long count(const std::string& what) const { return std::count(handOffs.begin(), handOffs.end(), what); }

    // Members are destroyed in reverse order, so p goes while the list, store and folder still
    // exist.
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::vector<std::string> handOffs;
    std::unique_ptr<Pipeline> p;
};

}  // namespace pipeline::testing

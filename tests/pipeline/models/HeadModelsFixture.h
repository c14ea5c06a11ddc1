#pragma once
// The head models on a filter state with a real standard engine on its own frame queue: imports,
// loads and the engine's answers as the Pipeline has them. Header only.

#include "facetta/engine/FilterEngine.h"
#include "facetta/standard/StandardEngine.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PipelineTypes.h"
#include "pipeline/StoredSettings.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/FilterStateFixture.h"

#include <QCoreApplication>

#include <fstream>

namespace pipeline::testing {

namespace fs = std::filesystem;

class HeadModelsFixture : public FilterFixture {
public:
    std::unique_ptr<facetta::FilterEngine> engine;
    // The engine's queue outlives every test: a load a test left running hands back into it late.
    static platform::DispatchQueue& engineQueue()
    {
        static auto* queue = new platform::DispatchQueue("test.engine");
        return *queue;
    }
    ImportProgress importing;
    std::unique_ptr<PackStore> packs;
    std::unique_ptr<HeadModels> models;
    std::optional<std::int64_t> limit;  // the triangle limit; none: this computer's
    QString base = "https://127.0.0.1:1/models/";
    std::vector<std::pair<QString, QString>> alerts;

    fs::path modelsDir() const { return dir.path / "data" / "Models"; }

    void SetUp() override
    {
        quillora::test::guiApp();
        engine = facetta::makeStandardEngine(QUILLORA_ART_DIR);
        engine->setModelLoading({&engineQueue(), {}, {}});
        makeModels();
    }
    void TearDown() override
    {
        models.reset();
        engineQueue().sync([this] { engine.reset(); });
    }

    void makeModels(const PackStore::Options* packOptions = nullptr)
    {
        models.reset();
        state = std::make_unique<FilterState>(host());
        if (packOptions)
            packs = std::make_unique<PackStore>(*packOptions);
        HeadModels::Host m;
        m.defaults = store.get();
        m.filters = state.get();
        m.settings = &settings;
        m.importing = &importing;
        m.models = modelsDir();
        m.resources = dir.path / "art";
        m.setStatus = [this](const QString& t) { statusLine = t; };
        m.statusText = [this] { return statusLine; };
        m.onEngine = [this](std::function<void(facetta::FilterEngine&)> work) {
            engineQueue().async([this, work = std::move(work)] { work(*engine); });
        };
        m.frameQueue = &engineQueue();
        m.packs = packs.get();
        m.base = [this] { return base; };
        m.maxTriangles = [this] { return limit.value_or(facetta::HeadModel::maxImportTriangles()); };
        models = std::make_unique<HeadModels>(
            std::move(m), HeadModels::storedMineModels(*store, modelsDir()),
            stored::textDictionary(*store, "mineLabels").value_or(std::map<std::string, std::string>{}),
            stored::integerDictionary(*store, "modelDetails").value_or(std::map<std::string, std::int64_t>{}));
        QObject::connect(models.get(), &HeadModels::refused,
                         [this](const QString& m, const QString& r) { alerts.emplace_back(m, r); });
    }

    // A GLB written by the test: an ellipsoid head (textured) unless said otherwise.
    fs::path writeModel(const std::string& fileName, quillora::test::ShapeOptions o = {})
    {
        fs::create_directories(dir.path / "in");
        const fs::path file = dir.path / "in" / fileName;
        const auto bytes = quillora::test::shapeGlb(o);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
    fs::path writeBytes(const std::string& fileName, const std::string& bytes)
    {
        fs::create_directories(dir.path / "in");
        const fs::path file = dir.path / "in" / fileName;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Waits until the worn model's load has answered (the import over and a weight or a refusal).
    bool settled(std::chrono::milliseconds patience = std::chrono::seconds(60))
    {
        return quillora::test::pumpUntil([&] { return !importing.since().has_value(); }, patience) &&
               quillora::test::pumpUntil(
                   [&] {
                       engineQueue().sync([] {});
                       QCoreApplication::processEvents();
                       return true;
                   },
                   patience) &&
               models->waitIdle();
    }
    // Imports `file` and waits for its first load.
    std::string import(const fs::path& file)
    {
        const auto before = models->mineModels();
        models->importModel(file);
        settled();
        for (const auto& name : models->mineModels())
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        return {};
    }
    // A cancelled load goes on to its end on the loading thread: waits until it has stored its
    // prepared file and handed the model back, so no load outlives the test.
    bool cancelledLoadEnded(const std::string& name)
    {
        const bool stored = quillora::test::pumpUntil([&] { return exists(name, "head"); }, std::chrono::seconds(90));
        for (int i = 0; i < 3; ++i) {
            engineQueue().sync([] {});
            QCoreApplication::processEvents();
        }
        return stored;
    }
    bool exists(const std::string& name, const char* ext) const
    {
        std::error_code ec;
        return fs::exists(modelsDir() / (name + "." + ext), ec);
    }
};

}  // namespace pipeline::testing

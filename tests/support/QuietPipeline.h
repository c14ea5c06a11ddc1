#pragma once
// Options for a Pipeline that touches no real camera, sleep inhibit or sound output: settings in
// `store`, data under `dir`/data, no cameras and a counting sink; tests replace what they need.

#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>

namespace quillora::test {

inline pipeline::Pipeline::Options quietOptions(platform::Defaults& store, const std::filesystem::path& dir)
{
    pipeline::Pipeline::Options o;
    o.defaults = &store;
    o.appData = dir / "data";
    o.inhibitSleep = false;
    o.playSound = false;
    o.cameras = std::make_unique<FakeCameraSystem>();
    o.sink = std::make_unique<CountingSink>();
    return o;
}

// A quiet Pipeline with its own folder and settings; `sink` counts what reached the virtual camera.
struct QuietPipeline {
    QuietPipeline()
        : store(dir.path / "settings.json")
        , pipeline(options(*this))
    {
    }

    TempDir dir;
    platform::Defaults store;
    CountingSink* sink = nullptr;
    pipeline::Pipeline pipeline;

private:
    static pipeline::Pipeline::Options options(QuietPipeline& self)
    {
        auto o = quietOptions(self.store, self.dir.path);
        auto counting = std::make_unique<CountingSink>();
        self.sink = counting.get();
        o.sink = std::move(counting);
        return o;
    }
};

}  // namespace quillora::test

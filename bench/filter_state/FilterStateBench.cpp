// Main-thread cost of direct manipulation: one drag event on the preview (press logic, clamped fits,
// their storing and the whole engine settings value queued for the frame thread), and one shown
// frame (the frame's boxes, the list of shown pieces and the selection outline). Goal: ≤ 0.2 ms each.
#include "app/PreviewPress.h"
#include "pipeline/FilterState.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <filesystem>
#include <memory>

namespace {

using facetta::Thing;
using facetta::ThingBox;

// A filter state whose hand-offs go to a real serial queue, as the Pipeline's do.
struct Rig {
    std::filesystem::path file = std::filesystem::temp_directory_path() / "quillora-bench-filter-state.json";
    platform::Defaults store{file};
    facetta::EngineSettings settings;
    platform::DispatchQueue frames{"bench.frames"};
    std::unique_ptr<pipeline::FilterState> state;

    Rig()
    {
        pipeline::FilterState::Host h;
        h.defaults = &store;
        h.settings = &settings;
        h.push = [this](const std::string&, pipeline::FilterState::Hand also) {
            frames.async([copy = settings, also = std::move(also)] { benchmark::DoNotOptimize(copy); });
        };
        state = std::make_unique<pipeline::FilterState>(std::move(h));
        state->choose(pipeline::ChoiceKind::background, "studio.blue");
        state->setWorn({{facetta::AccessoryKind::hat, "tophat"}});
        state->setTorso("hoodie");
        std::vector<pipeline::PlacedProp> props(3);
        for (int i = 0; i < 3; ++i)
            props[i] = {"prop" + std::to_string(i), {1, 0.1 * i, 0, 0}, {}, {}};
        state->setProps(props);
    }
    ~Rig()
    {
        frames.sync([] {});
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    std::vector<ThingBox> boxes() const
    {
        return {{Thing::you(), QRectF(0.2, 0.1, 0.6, 0.9), 0.5, 0},
                {Thing::face(), QRectF(0.42, 0.15, 0.16, 0.25), 0.1, 0.05},
                {Thing::wear(facetta::AccessoryKind::hat), QRectF(0.4, 0.05, 0.2, 0.1), 0.1, 0.05},
                {Thing::torso(), QRectF(0.25, 0.4, 0.5, 0.6), 0.3, 0},
                {Thing::prop(0), QRectF(0.05, 0.6, 0.1, 0.2), 0.1, 0},
                {Thing::prop(1), QRectF(0.15, 0.6, 0.1, 0.2), 0.1, 0},
                {Thing::prop(2), QRectF(0.25, 0.6, 0.1, 0.2), 0.1, 0}};
    }
};

void DragEvent(benchmark::State& s)
{
    Rig rig;
    rig.state->showThings(rig.boxes());
    app::PreviewPress press(*rig.state);
    press.setView({1280, 720}, true);
    press.press({1280 * 0.5, 720 * 0.5});  // picks you
    double x = 640;
    int n = 0;
    for (auto _ : s) {
        x += (n++ & 64) ? -1 : 1;
        press.drag({x, 360});
    }
    press.release({x, 360});
    s.counters["goal_ms"] = 0.2;
}
BENCHMARK(DragEvent)->Unit(benchmark::kMillisecond);

void ShownFrame(benchmark::State& s)
{
    Rig rig;
    const auto boxes = rig.boxes();
    rig.state->showThings(boxes);
    rig.state->select(Thing::prop(1));
    for (auto _ : s) {
        rig.state->showThings(boxes);
        benchmark::DoNotOptimize(rig.state->outlinePath({1280, 720}));
    }
    s.counters["goal_ms"] = 0.2;
}
BENCHMARK(ShownFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

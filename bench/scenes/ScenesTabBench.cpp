// The Scenes tab with 1 000 and 10 000 saved scenes on a real Pipeline, offscreen, in a scroll area as
// the setup panel holds it: the main loop's turn that opens the tab (goal ≤ 50 ms: the window stays
// responsive), then scrolling to the end again and again until every tile exists: the longest turn
// and the whole time. Each result carries its goal as a counter ("goal_ms") and the ratio of the
// opening turn to it.
#include "app/tabs/ScenesTab.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/ScenesFile.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_OpenScenesTab(benchmark::State& state)
{
    const int count = int(state.range(0));
    quillora::test::TempDir dir{"quillora-scenes-tab-bench"};
    std::vector<pipeline::SavedScene> saved;
    for (int i = 0; i < count; ++i) {
        pipeline::SavedScene s;
        s.id = pipeline::PipelineScenes::newSceneId();
        s.name = "Scene " + std::to_string(i + 1);
        s.effect = i % 2 ? "googly" : "banana";
        s.background = i % 2 ? "blur" : "none";
        saved.push_back(std::move(s));
    }
    std::filesystem::create_directories(dir.path / "data" / "Scenes");
    if (!pipeline::writeScenesFile(dir.path / "data" / "Scenes" / "scenes.json", saved)) {
        state.SkipWithError("could not write the scenes file");
        return;
    }
    platform::Defaults store{dir.path / "settings.json"};
    pipeline::Pipeline model(quillora::test::quietOptions(store, dir.path));

    double longest = 0, total = 0, first = 0;
    for (auto _ : state) {
        // In a scroll area as the setup panel holds it.
        QScrollArea area;
        area.setWidgetResizable(true);
        area.resize(420, 700);
        const auto t0 = Clock::now();
        auto* tab = new app::ScenesTab(model, store);
        area.setWidget(tab);
        area.show();
        QApplication::processEvents();
        const auto t1 = Clock::now();
        first = ms(t1 - t0);
        longest = first;
        longest = 0;
        while (tab->tilesPending()) {
            const auto a = Clock::now();
            area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
            QApplication::processEvents();
            longest = std::max(longest, ms(Clock::now() - a));
        }
        total = ms(Clock::now() - t0);
    }
    state.counters["open_ms"] = first;
    state.counters["longest_scroll_turn_ms"] = longest;
    state.counters["all_tiles_ms"] = total;
    state.counters["goal_ms"] = 50;
    state.counters["ratio"] = first / 50;
}
BENCHMARK(BM_OpenScenesTab)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quillora::test::widgetsApp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Goals: refreshing a 500-pack catalogue whose list pictures are on disk costs the main thread
// ≤ 100 ms in all (reading the cache, the fetch's handling, the pictures handed over, the update
// passes), and the grids' installed test of every offered pack ≤ 1 ms per rebuild. A face grid of
// a catalogue at its cap (2000 face packs offered) holds the main thread ≤ 100 ms at a time (the
// rebuild, then each later batch of tiles; "all_tiles_ms" is the whole). A 2 GB
// pack file downloads with the whole process's peak memory growing by ≤ 64 MB and the main thread
// spending ≤ 1 s of CPU on it (reported as "peak_mb" and "main_ms"). Main-thread time
// is that thread's CPU time, so waits on the network and the picture worker do not count. Each result
// carries its goal as a counter ("goal_ms") and the ratio of the measured time to it.
#include "app/PackTiles.h"
#include "app/tabs/FaceGrid.h"
#include "pipeline/PackStore.h"
#include "tests/support/NginxPacks.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
constexpr int packCount = 500;

double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Bed {
    quillora::test::TempDir dir{"quillora-packs-bench"};
    pack_testing::NginxPacks server;

    Bed()
    {
        QString problem;
        if (!server.start(problem))
            throw std::runtime_error("nginx: " + problem.toStdString());
        // 500 packs of every kind, each with a list picture and three files.
        const fs::path site = fs::path(server.site().toStdString()) / "b" / "packs";
        fs::create_directories(site / "thumbs");
        const char* kinds[] = {"face", "prop", "background", "visitor", "torso"};
        nlohmann::json packs = nlohmann::json::array();
        for (int i = 0; i < packCount; ++i) {
            const std::string id = "pack_" + std::to_string(i);
            QImage thumb(256, 256, QImage::Format_RGB32);
            thumb.fill(QColor::fromHsv(i % 360, 180, 200));
            thumb.save(QString::fromStdString((site / "thumbs" / (id + ".jpg")).string()), "JPEG", 85);
            nlohmann::json files = nlohmann::json::array();
            for (int f = 0; f < 3; ++f)
                files.push_back({{"path", id + "/" + id + "_" + std::to_string(f) + ".png"},
                                 {"size", 1000 + f},
                                 {"sha256", std::string(64, 'a')}});
            packs.push_back({{"id", id},
                             {"kind", kinds[i % 5]},
                             {"title", "Pack " + std::to_string(i)},
                             {"thumb", "thumbs/" + id + ".jpg"},
                             {"group", "Group " + std::to_string(i % 7)},
                             {"files", files}});
        }
        std::ofstream(site / "catalog.json") << nlohmann::json{{"version", 1}, {"packs", packs}}.dump();
        server.openUp();
        // A first run fetches every picture; the measured runs find them on disk.
        auto first = make();
        if (!refreshed(*first) || first->catalog().size() != packCount || first->thumbs().size() != packCount)
            throw std::runtime_error("the first refresh did not take the catalogue and its pictures");
    }

    std::unique_ptr<pipeline::PackStore> make(bool refreshAtStart = true)
    {
        pipeline::PackStore::Options o;
        o.root = dir.path / "data" / "Packs";
        o.backgrounds = dir.path / "data" / "Backgrounds";
        o.base = [base = server.base("b")] { return base; };
        o.extraCAs = server.certificates();
        o.refreshAtStart = refreshAtStart;
        return std::make_unique<pipeline::PackStore>(std::move(o));
    }

    // Waits in the event loop proper (asleep between events, so the wait costs the thread nothing)
    // until the fetch ended and every picture is in.
    static bool settled(pipeline::PackStore& s)
    {
        bool fetched = false;
        QEventLoop loop;
        auto c = QObject::connect(&s, &pipeline::PackStore::refreshed, [&] { fetched = true; });
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (fetched && s.thumbs().size() == packCount)
                loop.quit();
        });
        check.start(20);
        QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        return fetched && s.thumbs().size() == packCount;
    }

    static bool refreshed(pipeline::PackStore& s)
    {
        bool done = false;
        auto c = QObject::connect(&s, &pipeline::PackStore::refreshed, [&] { done = true; });
        const bool ok = quillora::test::pumpUntil([&] { return done; }, std::chrono::seconds(120));
        QObject::disconnect(c);
        return ok && s.waitIdle(120'000);
    }
};

Bed& bed()
{
    static Bed instance;
    return instance;
}

void goal(benchmark::State& state, double spentMs, double goalMs)
{
    const double ms = spentMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ms"] = ms;
    state.counters["goal_ms"] = goalMs;
    state.counters["ratio"] = ms / goalMs;
}

// A store made at start (reading the cached catalogue) that fetches the catalogue, finds every
// picture on disk and runs the update passes.
void BM_RefreshFiveHundredPacksCachedThumbs(benchmark::State& state)
{
    Bed& b = bed();
    double spent = 0;
    for (auto _ : state) {
        const double t0 = threadMs();
        auto store = b.make();
        if (!Bed::settled(*store)) {
            state.SkipWithError("the refresh did not finish");
            return;
        }
        spent += threadMs() - t0;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    goal(state, spent, 100);
}
BENCHMARK(BM_RefreshFiveHundredPacksCachedThumbs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What a grid rebuild asks: the offered packs of its kind (the installed test of each), after an
// install raised installedVersion once.
void BM_InstalledTestPerRebuild(benchmark::State& state)
{
    Bed& b = bed();
    auto store = b.make(false);
    store->raiseInstalledVersion();
    double spent = 0;
    std::size_t offered = 0;
    for (auto _ : state) {
        const double t0 = threadMs();
        for (const char* kind : {"face", "prop", "background", "visitor", "torso"})
            offered += app::offeredPacks(*store, kind).size();
        spent += threadMs() - t0;
    }
    benchmark::DoNotOptimize(offered);
    goal(state, spent, 1);
}
BENCHMARK(BM_InstalledTestPerRebuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The face grid's pack section over a catalogue at its cap, every pack offered: the installed test
// of each and a tile made for each.
void BM_FaceGridAtTheCatalogueCap(benchmark::State& state)
{
    Bed& b = bed();
    const std::size_t cap = pipeline::packLimits::packCount;
    nlohmann::json packs = nlohmann::json::array();
    for (std::size_t i = 0; i < cap; ++i)
        packs.push_back({{"id", "face_cap" + std::to_string(i)},
                         {"kind", "face"},
                         {"title", "Face " + std::to_string(i)},
                         {"files", {{{"path", "face_cap" + std::to_string(i) + ".json"}, {"size", 100},
                                     {"sha256", std::string(64, 'a')}}}}});
    quillora::test::TempDir dir{"quillora-packs-cap"};
    pipeline::PackStore::Options o;
    o.root = dir.path / "Packs";
    o.backgrounds = dir.path / "Backgrounds";
    o.refreshAtStart = false;
    fs::create_directories(o.root);
    std::ofstream(o.root / "catalog.json") << nlohmann::json{{"version", 1}, {"packs", packs}}.dump();
    pipeline::PackStore store(o);
    if (!store.waitIdle(60'000) || store.catalog().size() != cap) {
        state.SkipWithError("the cached catalogue was not taken");
        return;
    }
    (void)b;
    app::tabs::FaceGrid grid;
    grid.addSection("facePacks", app::tabs::FaceGrid::packsOrder,
                    [&store] { return app::packDownloadTiles(store, "face", {}); });
    double spent = 0, whole = 0, longestTurn = 0;
    for (auto _ : state) {
        const double t0 = threadMs();
        store.raiseInstalledVersion();  // as after an install: every installed test again
        grid.rebuild();
        spent += threadMs() - t0;
        // The later batches, each a turn of the event loop of its own.
        while (!grid.complete()) {
            const double t1 = threadMs();
            QCoreApplication::sendPostedEvents();
            longestTurn = std::max(longestTurn, threadMs() - t1);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        whole += threadMs() - t0;
    }
    state.counters["tiles"] = double(grid.tiles().size());
    state.counters["all_tiles_ms"] = whole / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["longest_turn_ms"] = longestTurn;
    goal(state, spent, 100);
}
BENCHMARK(BM_FaceGridAtTheCatalogueCap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Kilobytes of one line of /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream rest(line.substr(key.size() + 1));
            long kb = 0;
            rest >> kb;
            return kb;
        }
    return -1;
}

// A 2 GB pack file (sparse on the server's side) downloaded and installed; the process's peak
// memory is reset first, so "peak_mb" is what the download added.
void BM_TwoGigabytePackFile(benchmark::State& state)
{
    Bed& b = bed();
    const std::int64_t size = std::int64_t(2) << 30;
    const fs::path served = fs::path(b.server.site().toStdString()) / "b" / "packs" / "big" / "big.bin";
    fs::create_directories(served.parent_path());
    { std::ofstream(served, std::ios::binary); }
    fs::resize_file(served, std::uintmax_t(size));
    b.server.openUp();
    const std::string digest = pipeline::fileSha256(served);
    const pipeline::Pack pack{"prop_big", "prop", "Big", std::nullopt, std::nullopt, {{"big/big.bin", size, digest}},
                              {}};
    double mainMs = 0, peakMb = 0;
    for (auto _ : state) {
        auto store = b.make(false);
        fs::remove(store->propsFolder() / "big.bin");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long rssBefore = statusKb("VmRSS");
        state.counters["rss_before_mb"] = double(rssBefore) / 1024.0;
        const double t0 = threadMs();
        // Asleep in the event loop between events: the wait itself costs the thread nothing.
        std::optional<bool> ok;
        QEventLoop loop;
        store->install(pack, [&](bool done) {
            ok = done;
            loop.quit();
        });
        QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
        if (!ok)
            loop.exec();
        mainMs += threadMs() - t0;
        state.counters["peak_rss_mb"] = double(statusKb("VmHWM")) / 1024.0;
        peakMb = std::max(peakMb, double(statusKb("VmHWM") - rssBefore) / 1024.0);
        if (!ok || !*ok) {
            state.SkipWithError(("the download failed: " + store->failure().toStdString()).c_str());
            return;
        }
        state.PauseTiming();
        fs::remove(store->propsFolder() / "big.bin");
        state.ResumeTiming();
    }
    fs::remove(served);
    state.counters["peak_mb"] = peakMb;
    state.counters["main_ms"] = mainMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["goal_peak_mb"] = 64;
    state.counters["goal_main_ms"] = 1000;
}
BENCHMARK(BM_TwoGigabytePackFile)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quillora::test::widgetsApp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        bed();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "packs_bench: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

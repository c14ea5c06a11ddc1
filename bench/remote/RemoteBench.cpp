// The phone remote's costs on the main thread: a debounced push when nothing changed (goal: at most
// 1 ms), and the first thumbnails of 50 scenes and 50 photo faces (goal: at most 150 ms together).
// The scenes and faces are pictures of their real sizes (480 × 270 scene thumbnails, 600 × 600
// face pictures); a phone is paired over an in-process relay so the push does its whole work.
#include "platform/Defaults.h"
#include "tests/remote/RemoteFakes.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/fake-phone/FakePhone.h"
#include "tools/relay/RelayServer.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

QImage picture(int w, int h, int seed)
{
    QImage p(w, h, QImage::Format_ARGB32);
    QPainter painter(&p);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(seed * 7 % 360, 200, 220));
    g.setColorAt(1, QColor::fromHsv(seed * 13 % 360, 120, 80));
    painter.fillRect(p.rect(), g);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(w * 0.3, h * 0.2, w * 0.4, h * 0.5));
    return p;
}

void fill(remotetest::FakeHost& host)
{
    for (int i = 0; i < 50; ++i) {
        const std::string id = "scene-" + std::to_string(i);
        host.scenes_.push_back({id, "Scene " + std::to_string(i)});
        host.sceneThumbs_[id] = picture(480, 270, i);
        host.faces_.push_back({"face-" + std::to_string(i), picture(600, 600, 100 + i)});
    }
    for (auto e : facetta::pickableEffects())
        host.effectThumbs_[e] = picture(512, 512, int(e));
}

struct Rig {
    quillora::test::TempDir dir{"quillora-remote-bench"};
    platform::Defaults defaults{dir.path / "settings.json"};
    std::unique_ptr<remotetest::FakeHost> host = std::make_unique<remotetest::FakeHost>();
    remotetest::SteppedClock clock;
    remotetest::MemoryKeyring keyring;
    relay::RelayServer server;
    std::unique_ptr<remote::RemoteControl> remote;
    std::unique_ptr<fakephone::FakePhone> phone;

    remote::RemoteControl::Options options()
    {
        remote::RemoteControl::Options o;
        o.defaults = &defaults;
        o.keyring = &keyring;
        o.clock = &clock;
        o.relayOverride = "ws://127.0.0.1:" + std::to_string(server.port()) + "/relay";
        o.computerName = "Bench";
        return o;
    }
};

void BM_UnchangedPush(benchmark::State& state)
{
    quillora::test::guiApp();
    Rig rig;
    fill(*rig.host);
    if (!rig.server.listen("127.0.0.1", 0)) {
        state.SkipWithError("no loopback port for the relay");
        return;
    }
    rig.defaults.set("remoteUsed", true);
    rig.remote = std::make_unique<remote::RemoteControl>(rig.host.get(), rig.options());
    quillora::test::pumpUntil([&] { return rig.remote->link().kind == remote::RemoteControl::Link::Kind::on; });
    rig.remote->startPairing();
    rig.phone = std::make_unique<fakephone::FakePhone>(QUrl(QString::fromStdString(*rig.options().relayOverride)),
                                                       rig.remote->room());
    rig.phone->open();
    quillora::test::pumpUntil([&] { return rig.phone->isOpen(); });
    rig.phone->hello(*rig.remote->pendingKey());
    if (!quillora::test::pumpUntil([&] { return rig.remote->online() == 1; })) {
        state.SkipWithError("the phone did not pair");
        return;
    }
    rig.remote->pushState();  // the first push sends everything once
    for (auto _ : state)
        rig.remote->pushState();
    state.counters["goal_ms"] = 1.0;
}
BENCHMARK(BM_UnchangedPush)->Unit(benchmark::kMillisecond);

void BM_FirstThumbnails(benchmark::State& state)
{
    quillora::test::guiApp();
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        // New pictures each round, so nothing is cached from the round before.
        rig.remote.reset();
        rig.host = std::make_unique<remotetest::FakeHost>();
        fill(*rig.host);
        rig.remote = std::make_unique<remote::RemoteControl>(rig.host.get(), rig.options());
        state.ResumeTiming();
        auto thumbs = rig.remote->thumbnails();
        benchmark::DoNotOptimize(thumbs);
    }
    state.counters["goal_ms"] = 150.0;
}
BENCHMARK(BM_FirstThumbnails)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

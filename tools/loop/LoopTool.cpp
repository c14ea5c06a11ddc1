// quillora-loop LOOP.mp4 OUT.mp4 --seconds 60 [--seed N] [--bake]
// Plays a stored loop the way Unattended mode does (30 pictures a second on a stepped clock, with the
// soft patches drawn) into a movie, and prints the player's events: repeats, freezes, choppy
// stretches. --bake first writes the loop's description beside it from the clip itself; a clip whose
// pictures end early is baked from what it holds, said so, and the run exits 1.
#include "outputs/away/LoopBaker.h"
#include "outputs/away/LoopPlayer.h"
#include "outputs/recorder/Recorder.h"
#include "pipeline/AwayMix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: quillora-loop LOOP.mp4 OUT.mp4 [--seconds S] [--seed N] [--bake]\n");
        return 2;
    }
    const std::filesystem::path in = argv[1], out = argv[2];
    double seconds = 60;
    std::optional<std::uint32_t> seed;
    bool bake = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--bake"))
            bake = true;
        else {
            std::fprintf(stderr, "quillora-loop: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "quillora-loop: --seconds takes 0 to 3600\n");
        return 2;
    }
    namespace LB = outputs::LoopBaker;
    // A clip cut short still bakes and plays from what it holds, but the run ends in failure.
    bool damaged = false;
    if (bake) {
        try {
            std::string damage;
            const auto meta = LB::bake(in, &damage);
            if (!damage.empty()) {
                damaged = true;
                std::fprintf(
                    stderr,
                    "quillora-loop: %s is damaged (%s); the loop was baked from the pictures that could be read\n",
                    in.c_str(), damage.c_str());
            }
            LB::writeMeta(meta, in);
            std::printf("baked: %s\n", LB::encode(meta).c_str());
        } catch (const LB::Error& e) {
            std::fprintf(stderr, "quillora-loop: the loop could not be baked: %s\n", e.what());
            return 1;
        }
    }
    auto player = outputs::LoopPlayer::open(in, {seed, true});
    if (!player) {
        std::fprintf(stderr, "quillora-loop: %s is not a playable loop\n", in.c_str());
        return 1;
    }
    std::printf("loop: start %.3f s, %zu cut(s), length %.2f s\n", player->meta().start, player->meta().cuts.size(),
                player->meta().length());
    player->setOnEvent([](const std::string& text, double at) { std::printf("%8.3f  %s\n", at, text.c_str()); });

    pipeline::AwayMixer mixer;
    std::shared_ptr<outputs::Recorder> recorder;
    int softened = 0;
    for (int i = 0; i < int(seconds * 30); ++i) {
        const double now = i / 30.0;
        auto picture = player->nextFrame(now);
        if (!picture)
            continue;
        const double strength = pipeline::softStrength(now, player->softFrom(), player->softFor(),
                                                       player->softPeak());
        if (strength > 0.03) {
            if (auto soft = mixer.soften(*picture, strength)) {
                picture = soft;
                ++softened;
            }
        }
        if (!recorder) {
            std::filesystem::remove(out);
            outputs::Recorder::Options options;
            options.maxPendingFrames = 1 << 20;
            try {
                recorder = outputs::Recorder::create(out, picture->width(), picture->height(), false, 8'000'000,
                                                     options);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quillora-loop: %s\n", e.what());
                return 1;
            }
        }
        recorder->appendFrame(picture, now);
    }
    if (!recorder) {
        std::fprintf(stderr, "quillora-loop: the loop gave no picture\n");
        return 1;
    }
    std::promise<bool> done;
    recorder->finish([&](std::optional<std::filesystem::path> file) { done.set_value(file.has_value()); });
    const bool ok = done.get_future().get();
    std::printf("repeats %d, softened pictures %d, wrote %s\n", player->repeats(), softened,
                ok ? out.c_str() : "nothing");
    return ok && !damaged ? 0 : 1;
}

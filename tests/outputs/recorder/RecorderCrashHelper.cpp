// Records synthetic pictures and a tone into the file given as argument until it is killed.
#include "Synthetic.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: recorder_crash_helper FILE.mp4\n");
        return 2;
    }
    try {
        auto recorder = outputs::Recorder::create(argv[1], 640, 360, true, 2'000'000, synthetic::withQuietMic());
        platform::PixelBufferPool pool(640, 360, 3);
        synthetic::feed(*recorder, pool, 1'000'000, 30.0, 1000.0, true, 0.0, [](int frame) {
            std::printf("frames %d\n", frame + 1);
            std::fflush(stdout);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

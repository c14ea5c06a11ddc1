#pragma once
// Small helpers of the engine tests: solid and patterned camera pictures, an engine made from the
// built-in pictures of the build, and a settings change handed over whole as the Pipeline does.

#include "facetta/engine/FilterEngine.h"
#include "platform/PixelBuffer.h"

#include <cstdint>
#include <memory>

namespace enginetest {

inline platform::PixelBufferRef solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    auto buf = platform::PixelBuffer::create(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = buf->row(y);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return buf;
}

// Red grows from left to right, green from top to bottom.
inline platform::PixelBufferRef ramp(int w, int h)
{
    auto buf = platform::PixelBuffer::create(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = buf->row(y);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = 40;
            row[4 * x + 1] = static_cast<std::uint8_t>(255 * y / (h - 1));
            row[4 * x + 2] = static_cast<std::uint8_t>(255 * x / (w - 1));
            row[4 * x + 3] = 255;
        }
    }
    return buf;
}

inline const std::uint8_t* px(const platform::PixelBuffer& b, int x, int y)
{
    return b.row(y) + 4 * x;
}

inline std::unique_ptr<facetta::FilterEngine> makeEngine(facetta::FaceStages stages = {})
{
    return std::make_unique<facetta::FilterEngine>(QUILLORA_ART_DIR, std::move(stages));
}

template <class Edit>
void change(facetta::FilterEngine& engine, Edit edit)
{
    facetta::EngineSettings settings = engine.settings();
    edit(settings);
    engine.setSettings(settings);
}

}  // namespace enginetest

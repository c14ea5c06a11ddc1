#pragma once
// Small clips written by the tests: a description and a sprite sheet whose frame i is filled with the
// grey level 8 × i, so a drawn frame tells which one it was.

#include "facetta/extras/ClipPlayer.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace extras_test {

inline void writeClip(const std::filesystem::path& folder, const std::string& file, nlohmann::json meta,
                      bool sheet = true)
{
    std::ofstream(folder / (file + ".json")) << meta.dump();
    if (!sheet)
        return;
    const int w = meta.value("frameW", 4), h = meta.value("frameH", 4), cols = std::max(1, meta.value("cols", 1));
    const int count = std::max(1, meta.value("count", 1));
    const int rows = (count + cols - 1) / cols;
    cv::Mat png(rows * h, cols * w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int i = 0; i < count; ++i)
        png(cv::Rect((i % cols) * w, (i / cols) * h, w, h)).setTo(cv::Scalar(8 * i, 8 * i, 8 * i, 255));
    cv::imwrite((folder / (file + ".png")).string(), png);
}

// A clip player that plays nothing but says which frame it was asked for; made players are counted.
struct FakePlayers {
    std::atomic<int> made{0}, stopped{0};
    bool fail = false;
    std::mutex gate;  // held by a test to keep a slot "being made"

    facetta::ClipPlayerMaker maker()
    {
        return [this](const facetta::ClipPlayerRequest& r) -> std::shared_ptr<facetta::ClipPlayer> {
            std::lock_guard hold(gate);
            if (fail)
                return nullptr;
            ++made;
            struct Player : facetta::ClipPlayer {
                FakePlayers* owner;
                int w, h;
                std::optional<facetta::image::Img> frame(int) override
                {
                    return facetta::image::Img::clear(cv::Rect(0, 0, w, h));
                }
                void stop() override { ++owner->stopped; }
            };
            auto p = std::make_shared<Player>();
            p->owner = this;
            p->w = int(r.w), p->h = int(r.h);
            return p;
        };
    }
};

}  // namespace extras_test

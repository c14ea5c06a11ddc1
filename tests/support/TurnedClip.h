#pragma once
// A short clip stored as a phone stores video shot upright: on its side (160 × 120, the left half
// red, the right half blue) with a display matrix asking for a quarter turn clockwise (ffprobe's
// "rotation=-90"). Shown upright it is 120 × 160 with the red half on top. Made with the ffmpeg
// program; false when it is missing or fails.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillora::test {

inline bool makePhoneClip(const std::filesystem::path& file, double seconds = 3)
{
    const std::string stored = file.string() + ".stored.mp4";
    const std::string length = std::to_string(seconds);
    const std::string encode = "ffmpeg -v error -y -f lavfi -i color=c=red:s=80x120:r=30:d=" + length +
                               " -f lavfi -i color=c=blue:s=80x120:r=30:d=" + length +
                               " -filter_complex hstack -c:v libx264 -pix_fmt yuv420p '" + stored + "' < /dev/null";
    // The tag is written when the stream is copied: "rotate=270" becomes the matrix of a clockwise turn.
    const std::string tag =
        "ffmpeg -v error -y -i '" + stored + "' -c copy -metadata:s:v:0 rotate=270 '" + file.string() + "' < /dev/null";
    const bool made = std::system(encode.c_str()) == 0 && std::system(tag.c_str()) == 0;
    std::filesystem::remove(stored);
    return made && std::filesystem::exists(file);
}

}  // namespace quillora::test

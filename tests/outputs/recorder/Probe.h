#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

// Reads a movie back with the ffmpeg command-line tools.
namespace probe {

// ffprobe's streams and format, with packet counts; a null value when ffprobe failed.
nlohmann::json streams(const std::filesystem::path& movie);
// The stream of that codec type ("video", "audio"), or null.
nlohmann::json stream(const nlohmann::json& info, const std::string& type);
// Decodes every frame; the number of video frames decoded, -1 when decoding failed.
int decodedVideoFrames(const std::filesystem::path& movie);
// One decoded grey picture (frame `index`, scaled to width×height), row by row.
std::vector<unsigned char> greyFrame(const std::filesystem::path& movie, int index, int width, int height);
// Runs a command, returns its standard output; `ok` tells whether it exited with 0.
std::string run(const std::string& command, bool* ok = nullptr);
std::string quoted(const std::filesystem::path& p);

}  // namespace probe

/*
 * Builds ffprobe and ffmpeg command lines, runs them through the shell and turns their standard
 * output into JSON, a count or raw pixels. Paths pass through quoted() and commands through run(),
 * whose exit status the callers turn into null, -1 or an empty vector. stream() accepts the null
 * that streams() gives on failure, so the two can be chained.
 */
#include "Probe.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace probe {

std::string quoted(const std::filesystem::path& p)
{
    std::string out = "'";
    for (char c : p.string()) {
        // Nothing can be escaped inside single quotes, so the quote is closed, written escaped and
        // reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string run(const std::string& command, bool* ok)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (ok)
            *ok = false;
        return out;
    }
    std::array<char, 65536> buffer;
    std::size_t n;
    // Appends by length, so zero bytes in raw pictures are kept.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit code and counts as failed.
    if (ok)
        *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

nlohmann::json streams(const std::filesystem::path& movie)
{
    bool ok = false;
    const std::string text = run("ffprobe -v error -count_packets -show_streams -show_format -of json " +
                                     quoted(movie),
                                 &ok);
    if (!ok)
        return nullptr;
    // With exceptions off, bad JSON comes back as a discarded value, turned into null below.
    auto j = nlohmann::json::parse(text, nullptr, false);
    return j.is_discarded() ? nlohmann::json(nullptr) : j;
}

nlohmann::json stream(const nlohmann::json& info, const std::string& type)
{
    if (!info.is_object() || !info.contains("streams"))
        return nullptr;
    for (const auto& s : info["streams"])
        if (s.value("codec_type", "") == type)
            return s;
    return nullptr;
}

int decodedVideoFrames(const std::filesystem::path& movie)
{
    bool ok = false;
    const std::string text = run(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
        "-of csv=p=0 " +
            quoted(movie),
        &ok);
    if (!ok || text.empty())
        return -1;
    try {
        return std::stoi(text);
    } catch (...) {
        return -1;
    }
}

std::vector<unsigned char> greyFrame(const std::filesystem::path& movie, int index, int width, int height)
{
    bool ok = false;
    // The comma in eq(n\,5) is escaped because a bare one would end the filter.
    const std::string text = run("ffmpeg -v error -i " + quoted(movie) + " -vf 'select=eq(n\\," +
                                     std::to_string(index) + "),scale=" + std::to_string(width) + ":" +
                                     std::to_string(height) + "' -frames:v 1 -f rawvideo -pix_fmt gray -",
                                 &ok);
    if (!ok)
        return {};
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace probe

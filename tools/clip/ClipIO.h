#pragma once
// Reading and writing video clips for the command-line tools: frames come out of a file as BGRA
// pixel buffers and go into an H.264 MPEG-4 file. FFmpeg underneath; one thread.
// The tools report a damaged or cut-short input instead of treating it as the end of the clip.

#include "platform/PixelBuffer.h"

#include <memory>
#include <optional>
#include <string>

namespace cliptool {

class ClipReader {
public:
    // Throws std::runtime_error with a sentence when the file cannot be opened as a video.
    explicit ClipReader(const std::string& path);
    ~ClipReader();
    int width() const;
    int height() const;
    double fps() const;
    // The next frame, or none at the end of the clip. Packets that do not decode are skipped and
    // counted; reading goes on past a damaged stretch of the file. When the clip ends in errors (or
    // too many in a row), failure() says why.
    platform::PixelBufferRef next();
    // Pictures left out because they could not be decoded.
    int damaged() const;
    // Why the clip ended before its end; empty when it was read to the end.
    const std::string& failure() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The sentence a tool ends with (and a non-zero status) when its input was not read whole: cut
// short by an error or with damaged pictures left out; none when it was. `written`: pictures in `out`.
std::optional<std::string> inputProblem(const ClipReader& reader, const std::string& in, const std::string& out,
                                        long long written);

class ClipWriter {
public:
    // Throws std::runtime_error with a sentence when the file cannot be written.
    ClipWriter(const std::string& path, int width, int height, double fps);
    ~ClipWriter();
    void write(const platform::PixelBuffer& frame);
    // Flushes the encoder and closes the file; throws when that fails.
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace cliptool

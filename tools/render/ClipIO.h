#pragma once
// Reading and writing video clips for the command-line tools: frames come out of a file as BGRA
// pixel buffers and go into an H.264 MPEG-4 file. FFmpeg underneath; one thread.

#include "platform/PixelBuffer.h"

#include <memory>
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
    // The next frame, or none at the end of the clip.
    platform::PixelBufferRef next();

private:
    struct State;
    std::unique_ptr<State> s_;
};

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

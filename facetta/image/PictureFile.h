#pragma once
// Reading picture files. Every picture the programs read comes through here: the header's size is
// checked against a limit before anything is decoded, so a small file claiming to be huge cannot
// make a decoder ask for gigabytes, and every failure becomes a sentence.
//
// Read are PNG, JPEG, WebP, BMP and TIFF; other formats are refused without being handed to a decoder.

#include "facetta/image/Img.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace facetta::image {

// How large a picture may be once decoded. A larger JPEG is scaled down while it is decoded (by 2, 4
// or 8, when its layout lets the decoder stream it); anything else larger is refused. `maxSide` holds
// for the stored picture too: a shrunk decode still reads every block of it.
struct PictureLimits {
    std::int64_t maxPixels = 64'000'000;  // 8000 × 8000
    int maxSide = 16384;
    std::size_t maxFileBytes = std::size_t(512) << 20;
};

struct PictureHeader {
    const char* format = "";  // "PNG", "JPEG", "WebP", "BMP", "TIFF"
    int width = 0, height = 0;
    // The decoder can shrink it while decoding, holding only a few rows at a time.
    bool scalable = false;
};

// What a picture's first bytes say; none, with a clause in `problem` (such as "it is not a PNG, JPEG,
// WebP, BMP or TIFF picture"), when they are not a header of a format read here or are damaged.
std::optional<PictureHeader> pictureHeader(std::span<const std::uint8_t> bytes, std::string* problem = nullptr);

// The picture as premultiplied BGRA, rows top first, extent at (0, 0); JPEGs turned upright as their
// EXIF orientation says. None, with a sentence in `problem` ("Can't read the picture NAME: ..."),
// when the file cannot be read, is not a picture read here, is too large or does not decode.
std::optional<Img> decodePicture(std::span<const std::uint8_t> bytes, const std::string& name,
                                 std::string* problem = nullptr, const PictureLimits& limits = {});
std::optional<Img> readPicture(const std::filesystem::path& file, std::string* problem = nullptr,
                               const PictureLimits& limits = {});

// The whole file as readPicture reads it (a plain file within `maxFileBytes`; a FIFO is not waited
// on), for callers that look at the header before decoding. None, with the sentence readPicture would
// give naming the file `name`, when it cannot be read.
std::optional<std::vector<std::uint8_t>> readPictureFile(const std::filesystem::path& file, const std::string& name,
                                                         std::string* problem = nullptr,
                                                         const PictureLimits& limits = {});

}  // namespace facetta::image

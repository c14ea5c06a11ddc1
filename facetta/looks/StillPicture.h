#pragma once
// Reading a user's or a resource's still picture safely: the size comes from the file's header and is
// checked before any decoding, decoding runs under the image reader's allocation limit and, for large
// pictures, at a reduced size. Any thread.

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>

namespace facetta {

// Pictures declaring more pixels than this are refused unread.
inline constexpr long long maxStillPixels = 120'000'000;

// The first image of `file`, turned upright by its orientation and decoded at most `maxSide` pixels on
// its longer side (0: full size). None, with the reason in `why`, when it can't be read.
std::optional<QImage> readStill(const std::filesystem::path& file, int maxSide, std::string* why = nullptr);

}  // namespace facetta

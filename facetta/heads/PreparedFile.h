#pragma once
// The prepared head-model file: "QLHM", a version, then one LZ4 frame holding the facts as JSON, the
// geometry arrays and the picture levels. Open to the tests, which build files of their own.

#include "facetta/heads/HeadModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace facetta::heads {

// The most a prepared body may unpack to; anything larger is refused before it is held.
inline constexpr std::size_t kPreparedBodyCap = std::size_t(2) << 30;

// Magic, version and the compressed body; none when compressing fails.
std::optional<std::string> packPrepared(std::string_view body, std::uint32_t version = HeadModel::preparedVersion);
// The body of a file of the current version; none for any other file or one unpacking past `cap`.
std::optional<std::string> unpackPrepared(std::span<const std::uint8_t> file, std::size_t cap = kPreparedBodyCap);
// The model a prepared file's bytes hold; none when they fail any check.
std::shared_ptr<HeadModel> preparedFromBytes(std::span<const std::uint8_t> file, std::size_t cap = kPreparedBodyCap);

// A `ModelFit` as one JSON object of its twelve fields.
nlohmann::json modelFitJson(const ModelFit& fit);
// Missing or unreadable fields take their defaults; none when the value is not an object.
std::optional<ModelFit> modelFitFromJson(const nlohmann::json& j);

}  // namespace facetta::heads

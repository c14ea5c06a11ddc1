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

// The most a prepared body may unpack to: a slimmed model of the largest triangle budget with room
// to spare (300,000 triangles take about 100 MB) and several full-size pictures with their levels.
// A larger model is prepared from its own file each time. The frame's stated size is checked
// against it, and against what the file's compressed bytes could hold, before anything is held.
inline constexpr std::size_t kPreparedBodyCap = std::size_t(512) << 20;

// Magic, version and the compressed body; none when compressing fails.
std::optional<std::string> packPrepared(std::string_view body, std::uint32_t version = HeadModel::preparedVersion);
// The body of a file of the current version; none for any other file, one whose frame does not state
// its size, states more than `cap` or than its bytes could unpack to, or unpacks to another size.
std::optional<std::string> unpackPrepared(std::span<const std::uint8_t> file, std::size_t cap = kPreparedBodyCap);
// The model a prepared file's bytes hold; none when they fail any check.
std::shared_ptr<HeadModel> preparedFromBytes(std::span<const std::uint8_t> file, std::size_t cap = kPreparedBodyCap);

// A `ModelFit` as one JSON object of its twelve fields.
nlohmann::json modelFitJson(const ModelFit& fit);
// Missing or unreadable fields take their defaults; none when the value is not an object.
std::optional<ModelFit> modelFitFromJson(const nlohmann::json& j);

}  // namespace facetta::heads

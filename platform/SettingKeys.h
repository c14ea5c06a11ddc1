#pragma once
// Keys of the settings store that several parts of the application read, each named once. The
// filter parameters' keys live in their table (pipeline/Parameters.h); a key one file alone uses
// may stay there.

#include <string_view>

namespace platform::keys {

inline constexpr std::string_view micID = "micID";                    // the chosen microphone's node name
inline constexpr std::string_view mirrorPreview = "mirrorPreview";    // Bool; missing counts as on
inline constexpr std::string_view packsBase = "packsBase";            // String: the pack server's base address
inline constexpr std::string_view modelsBase = "modelsBase";          // String: the model server's base address
inline constexpr std::string_view siteBase = "siteBase";              // String: the product web site
inline constexpr std::string_view propGroup = "propGroup";            // String: "General" or "Seasonal"
inline constexpr std::string_view animalID = "animalID";              // the chosen animal face
inline constexpr std::string_view lastBackground = "lastBackground";  // the last one other than "none"

}  // namespace platform::keys

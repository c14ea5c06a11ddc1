#pragma once
// Texts of the slide strip that carry meaning: a tile's drag text and its help text.

#include <optional>
#include <string>
#include <string_view>

namespace presenter {

// The plain text a dragged slide tile carries.
std::string slideDragText(const std::string& id);
// The dragged slide's id, or none for a text that is no slide's drag text.
std::optional<std::string> droppedSlideId(std::string_view text);
// The tile's help text for slide `number` (from 1); only 1 to 9 have a key.
std::string slideHelpText(int number);

}  // namespace presenter

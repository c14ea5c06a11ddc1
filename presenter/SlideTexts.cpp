/*
 * Builds and parses the slide strip's texts. The prefix marks a drag as a slide's, so other
 * dropped text is refused.
 */
#include "presenter/SlideTexts.h"

namespace presenter {

namespace {
constexpr std::string_view dragPrefix = "quillora-slide:";
}

std::string slideDragText(const std::string& id)
{
    return std::string(dragPrefix) + id;
}

std::optional<std::string> droppedSlideId(std::string_view text)
{
    // A bare prefix is refused too, so a returned id is never empty; "quillora-slide:a.png" gives
    // "a.png".
    if (!text.starts_with(dragPrefix) || text.size() == dragPrefix.size())
        return std::nullopt;
    return std::string(text.substr(dragPrefix.size()));
}

std::string slideHelpText(int number)
{
    const std::string n = std::to_string(number);
    if (number >= 1 && number <= 9)
        return "Show number " + n + " (key " + n + " while presenting). Drag to change the order.";
    return "Show number " + n + ". Drag to change the order.";
}

}  // namespace presenter

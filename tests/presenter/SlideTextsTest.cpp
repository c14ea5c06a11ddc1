/*
 * Checks the help text of a slide and the round trip of a drag: slideDragText() wraps an id in a
 * prefix, droppedSlideId() gives the id back or nothing, and only an id reaches move().
 */
#include "presenter/SlideTexts.h"
#include "presenter/SlideList.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presenter {
namespace {

// Only 1 to 9 can be typed with a single digit key, so from 10 on the text names no key.
TEST(SlideTexts, HelpTextNamesTheKeyForTheFirstNineOnly)
{
    EXPECT_EQ(slideHelpText(1), "Show number 1 (key 1 while presenting). Drag to change the order.");
    EXPECT_EQ(slideHelpText(9), "Show number 9 (key 9 while presenting). Drag to change the order.");
    EXPECT_EQ(slideHelpText(10), "Show number 10. Drag to change the order.");
    EXPECT_EQ(slideHelpText(1234), "Show number 1234. Drag to change the order.");
}

TEST(SlideTexts, OnlyASlideDragTextMovesASlide)
{
    platform::Defaults store("");
    store.set("presenterSlides", std::vector<std::string>{"1", "2", "3", "4"});
    SlideList slides(store);
    auto drop = [&](std::string_view text, const std::string& target) {
        if (auto id = droppedSlideId(text))
            slides.move(*id, target);
    };

    drop(slideDragText("1"), "3");
    EXPECT_EQ(slides.slides(), (std::vector<std::string>{"2", "3", "1", "4"}));
    drop(slideDragText("1"), "2");
    EXPECT_EQ(slides.slides(), (std::vector<std::string>{"1", "2", "3", "4"}));

    // The prefix must match from the first character and in case. An id like 9, which is not in
    // the list, changes nothing either, as move() ignores it.
    for (std::string_view bad :
         {"1", "slide:1", "quillora-slide:", "quillora-slide:9", " quillora-slide:1", "QUILLORA-SLIDE:1"})
        drop(bad, "3");
    EXPECT_EQ(slides.slides(), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Everything after the prefix is the id, spaces included.
    EXPECT_EQ(droppedSlideId("quillora-slide:A B.png"), "A B.png");
}

}  // namespace
}  // namespace presenter

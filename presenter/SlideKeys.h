#pragma once
// The presenter's keys, seen by an application-wide event filter: 1 to 9 show a slide, + and -
// zoom, 0 shows the whole slide, the arrows pan a zoomed slide. Main thread.

#include <QString>
#include <Qt>

#include <functional>
#include <string>

namespace presenter {

class SlideViewer;

struct SlideKey {
    int key = 0;   // Qt::Key
    QString text;  // what the key types
    Qt::KeyboardModifiers modifiers;
};

struct SlideKeyContext {
    bool presenter = false;
    bool editingText = false;  // the focus widget takes typed text
    std::string selectedBackground;
    int slideCount = 0;                  // slides shown
    std::function<void(int)> showSlide;  // by index from 0
};

// True when the key was used (no widget gets it); false to pass it on.
bool handleSlideKey(const SlideKey& key, const SlideKeyContext& context, SlideViewer& viewer);

}  // namespace presenter

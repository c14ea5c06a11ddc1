/*
 * Decides whether a key press belongs to the presenter and turns it into a slide change, a zoom or
 * a pan. The checks run from general to specific: presenter mode, modifiers, text focus, then
 * arrows, zoom characters and digits. A key that falls through returns false, so the focused
 * widget still gets it.
 */
#include "presenter/SlideKeys.h"

#include "platform/Log.h"
#include "presenter/SlideView.h"

namespace presenter {

namespace {

bool isZoomCharacter(const QString& c)
{
    return c == "+" || c == "=" || c == "-" || c == "_" || c == "0";
}

}  // namespace

bool handleSlideKey(const SlideKey& key, const SlideKeyContext& context, SlideViewer& viewer)
{
    if (!context.presenter)
        return false;
    // Shortcuts of the app and the desktop keep working; Shift is allowed.
    if (key.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool arrow = key.key == Qt::Key_Left || key.key == Qt::Key_Right || key.key == Qt::Key_Up ||
                       key.key == Qt::Key_Down;
    // Arrows are matched by key code, the rest by the one character typed, so c.front() below
    // never meets an empty text.
    if (!arrow && key.text.size() != 1)
        return false;
    const QString& c = key.text;
    const bool zoomKey = !arrow && isZoomCharacter(c);
    if (context.editingText) {
        if (zoomKey)
            platform::log(platform::Category::keys, c.toStdString() + " went to a text field");
        return false;
    }
    const bool canZoom = canZoomSlide(context.presenter, context.selectedBackground);
    if (zoomKey && !canZoom)
        platform::log(platform::Category::keys,
                      c.toStdString() + " refused: nothing to zoom (background " + context.selectedBackground + ")");

    // At the whole slide the arrows are passed on; once zoomed they are used up, even if pan()
    // refuses to move.
    if (arrow && viewer.view().zoom > 1.001) {
        const double dx = key.key == Qt::Key_Left ? 0.1 : key.key == Qt::Key_Right ? -0.1 : 0;
        const double dy = key.key == Qt::Key_Down ? -0.1 : key.key == Qt::Key_Up ? 0.1 : 0;
        viewer.pan(canZoom, dx, dy);
        return true;
    }
    if (zoomKey && canZoom) {
        if (c == "+" || c == "=")
            viewer.zoom(true, 1.25);
        else if (c == "-" || c == "_")
            viewer.zoom(true, 0.8);
        else
            viewer.reset();
        return true;
    }
    // Shift is refused only here, after the zoom characters, because typing + may need it.
    if (arrow || (key.modifiers & Qt::ShiftModifier))
        return false;
    const QChar digit = c.front();
    if (digit < '1' || digit > '9')
        return false;
    const int n = digit.digitValue();
    if (n > context.slideCount)
        return false;
    if (context.showSlide)
        context.showSlide(n - 1);
    return true;
}

}  // namespace presenter

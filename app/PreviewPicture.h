#pragma once
// The preview picture as the view paints it: scaled to the view's pixels (smooth, linear filtering, as
// a picture layer scales) and mirrored left for right when asked. Made once per picture, so that a
// paint is a plain copy.

#include <QImage>
#include <QSize>

namespace app {

// `picture` scaled to `pixels` and mirrored when `mirrored`, in an opaque format (a translucent picture
// comes out as it shows over black). `reuse` lends its pixels when it already has the size and format.
// Null when `picture` is null or `pixels` empty.
QImage scaledPreviewPicture(const QImage& picture, QSize pixels, bool mirrored, QImage reuse = {});

}  // namespace app

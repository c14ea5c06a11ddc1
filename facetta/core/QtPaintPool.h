#pragma once
// Qt's raster painter hands each antialiased fill to Qt's global thread pool in pieces, unless it
// already runs on one of that pool's threads. For the small bitmaps the engine paints (eyes, makeup),
// that hand-over costs several times the fill itself: about 0.06 ms a fill against 0.01 ms. Painting a
// whole bitmap on a pool thread pays for one hand-over instead of one per fill.

#include <functional>

namespace facetta {

// Runs `paint` on a thread of Qt's global pool and waits for it; runs it in place when the caller is
// one of those threads. An exception thrown by `paint` reaches the caller. Any thread.
void paintOnQtPool(const std::function<void()>& paint);

// How many threads the engine lets Qt's global pool use: two bitmaps (the makeup's two layers) can
// be painted side by side, and a fill Qt still splits is cut in at most two.
inline constexpr int kQtPoolThreads = 2;

}  // namespace facetta

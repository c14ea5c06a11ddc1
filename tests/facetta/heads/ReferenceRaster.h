#pragma once
// The first, plain processor rasteriser, kept as the reference the tiled frame drawing is compared with.

#include "facetta/heads/HeadModel.h"

namespace quillora::test {

// Same inputs and pixel rules as facetta::heads::rasterize; ignores the column limits.
void referenceRasterize(const facetta::heads::RasterInput& in);

}  // namespace quillora::test

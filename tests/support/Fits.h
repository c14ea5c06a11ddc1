#pragma once
// Header only (needs the pipeline target): one value of a piece's fit, as a slider or a test sets it.

#include "pipeline/FilterState.h"

namespace testing_fits {

// The worn item of the kind the adjust rows show now.
inline pipeline::PieceRef wornPiece(const pipeline::FilterState& f)
{
    return {pipeline::PieceKind::worn, static_cast<int>(f.accKind())};
}

inline void setFitPart(pipeline::FilterState& f, pipeline::PieceRef piece, double pipeline::Fit::*field, double v)
{
    pipeline::Fit fit = f.fit(piece);
    fit.*field = v;
    f.setFit(piece, fit);
}

}  // namespace testing_fits

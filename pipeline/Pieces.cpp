/*
 * Holds the constant table of fitted pieces and the small functions that turn a stored fit into
 * engine settings. A caller looks up a row by kind and, where `feed` is set, calls it with the
 * settings to change. The feeds only write fields of the struct they are given, so handing the
 * settings to the engine remains the caller's step.
 */
#include "pipeline/Pieces.h"

#include "facetta/engine/EngineSettings.h"

#include <cassert>

namespace pipeline {

namespace {

constexpr double radians(double degrees)
{
    // Degrees over 180 times pi: a tilt of 45 becomes about 0.785.
    return degrees * 3.14159265358979323846 / 180.0;
}

void feedTorso(facetta::EngineSettings& s, const Fit& f)
{
    s.torsoFit = {f.size, f.x, f.y, radians(f.tilt)};
}

void feedYou(facetta::EngineSettings& s, const Fit& f)
{
    s.subjectFit = {f.size, f.x, f.y, radians(f.tilt)};
}

void feedShape(facetta::EngineSettings& s, const Fit& f)
{
    s.shapeScale = f.size;
    s.shapeNudge = QPointF(f.x, f.y);
    s.shapeTilt = radians(f.tilt);
}

void feedPhotoFace(facetta::EngineSettings& s, const Fit& f)
{
    // The same field `feedShape` writes, so whichever ran last sets the size; nudge and tilt have
    // separate fields and survive the other's feed.
    s.shapeScale = f.size;
    s.faceNudge = QPointF(f.x, f.y);
    s.faceTilt = radians(f.tilt);
}

using K = PieceKind;
// clang-format off
const std::array<PieceRow, pieceKindCount> rows = {{
    {K::worn, "worn item", {"accessoryFits"}, {-0.4, 0.4, -0.4, 0.4, 0.5, 1.6, 30}, 1, "accessoryFits", "fits", nullptr},
    {K::prop, "prop", {"props"}, {-0.6, 0.6, -1.5, 0.9, 0.2, 3.0, 45}, 1920.0 / 1080.0, "props", "props", nullptr},
    {K::torso, "torso", {"torsoFits"}, {-0.6, 0.6, -0.6, 0.6, 0.6, 1.5, 30}, 1, "torsoFits", "torsoFit", feedTorso},
    {K::visitor, "visitor", {"visitorFits"}, {-0.6, 0.6, -0.5, 0.5, 0.3, 2.5, 45}, 1, "visitorFits", "intruder", nullptr},
    {K::you, "you", {"subjectSize", "subjectX", "subjectY", "subjectTilt"}, {-0.7, 0.7, -0.8, 0.8, 0.2, 1.0, 45}, 1,
     "subject", "subjectFit", feedYou},
    {K::model, "3D model", {"modelFits"}, {-1.5, 1.5, -1.5, 1.5, 0.3, 3.0, 180}, 1, "", "modelFit", nullptr},
    {K::photoFace, "photo face", {"shapeSizes", "faceNudges", "faceNudges", "faceTilts"},
     {-0.25, 0.25, -0.25, 0.25, 0.6, 1.6, 25}, 1, "faceNudges", "faceNudge", feedPhotoFace},
    {K::shape, "face shape", {"shapeSizes", "shapeNudges", "shapeNudges", "shapeNudges"},
     {-0.25, 0.25, -0.25, 0.25, 0.6, 1.6, 45}, 1, "shapeNudges", "shapeNudge", feedShape},
}};
// clang-format on

}  // namespace

const std::array<PieceRow, pieceKindCount>& pieceRows()
{
    return rows;
}

const PieceRow& pieceRow(PieceKind kind)
{
    // The kind's number is the index, so rows must follow the enum's order: `torso` is 2 and reads
    // the third row. The assert catches a misplaced row, but not in builds with NDEBUG.
    const auto& row = rows[static_cast<std::size_t>(kind)];
    assert(row.kind == kind);
    return row;
}

}  // namespace pipeline

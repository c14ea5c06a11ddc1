#pragma once
// One imported 3D head or hat: read from a GLB file, fitted by the user's `ModelFit`, posed on a tracked
// face every frame, deformed with the wearer's mouth and eyes, and drawn on the processor.
//
// Frames: model space is the model after reading (face-width units, y up, the face looking toward +z);
// picture space is camera pixels with y growing upward. A pose (R, s, t) maps a face-frame point p to
// s (R p) + t. Drawing buffers hold rows top first.
//
// Threads: a model is read on a loading thread and handed over whole; afterwards only the engine's frame
// queue touches it. No locks.

#include "facetta/engine/EngineSettings.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace facetta {

struct vec3 {
    float x = 0, y = 0, z = 0, pad = 0;  // 16 bytes, like the screen points
    vec3() = default;
    vec3(float x_, float y_, float z_)
        : x(x_)
        , y(y_)
        , z(z_)
    {
    }
};
struct vec2 {
    float x = 0, y = 0;
};
// Three columns.
struct mat3 {
    vec3 c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    vec3 operator*(const vec3& v) const
    {
        return {c[0].x * v.x + c[1].x * v.y + c[2].x * v.z, c[0].y * v.x + c[1].y * v.y + c[2].y * v.z,
                c[0].z * v.x + c[1].z * v.y + c[2].z * v.z};
    }
    mat3 operator*(const mat3& o) const
    {
        mat3 r;
        for (int i = 0; i < 3; ++i)
            r.c[i] = (*this) * o.c[i];
        return r;
    }
    mat3 transposed() const
    {
        mat3 t;
        t.c[0] = vec3(c[0].x, c[1].x, c[2].x);
        t.c[1] = vec3(c[0].y, c[1].y, c[2].y);
        t.c[2] = vec3(c[0].z, c[1].z, c[2].z);
        return t;
    }
};

// How the model's mouth moves; raw values are stored in `ModelFit::mouth`.
enum class ModelMouth { automatic = 0, builtIn = 1, hinge = 2, stretch = 3, hole = 4 };
std::optional<ModelMouth> modelMouthFromRaw(std::int64_t raw);
const char* modelMouthTitle(ModelMouth mouth);
inline constexpr std::array<ModelMouth, 5> allModelMouths{ModelMouth::automatic, ModelMouth::builtIn,
                                                          ModelMouth::hinge, ModelMouth::stretch, ModelMouth::hole};

// A pose: s (R p) + t.
struct Pose {
    mat3 R;
    float s = 1;
    vec3 t;
};

// The smoothed pose and the learned face of one wearer. Kept per wearer so that two people wearing
// the same model don't restart each other's smoothing every frame.
struct WearerState {
    std::vector<vec3> steady, bent, rest;
    std::optional<Pose> heldPose;
    std::int64_t restSeen = 0;
    float eyeMax = 0;
    float lipGap = 0.1f;
    float jawOpen = 0, lidShut = 0, jawTurn = 0;
    vec2 eyeShut;
    double lastUse = -1e300;  // media time of its last frame: taken this frame, or the oldest to drop
};

// Progress of a read: a text and a fraction 0..1, called on the reading thread.
using ModelProgress = std::function<void(const std::string&, double)>;

struct ModelGPUState;
class ModelGPU;
class FaceMesh;
namespace heads {
class CutGrid;
}

class HeadModel {
public:
    struct PicLevel {
        std::int64_t w = 0, h = 0;
        std::vector<std::uint8_t> px;  // w x h x 4 bytes, rows top first: r, g, b, unused
    };
    struct Picture {
        std::vector<PicLevel> levels;  // largest first, never empty
        std::int32_t nrm = -1, mr = -1;
        float metal = 1, rough = 1, bump = 1;
    };
    struct MouthSpot {
        double x = 0, y = 0, width = 0;
    };
    // One painted keep or erase dab of the user's cut.
    struct CutDab {
        float x = 0, y = 0, z = 0, r = 0;
        bool keep = true;
        bool operator==(const CutDab&) const = default;
    };
    // The user's left eye, right eye and mouth dots, always in raw file coordinates.
    struct FaceDots {
        std::vector<float> l, r, m;  // three values each
        bool operator==(const FaceDots&) const = default;
        static FaceDots fromPoints(const vec3& l, const vec3& r, const vec3& m);
        static vec3 point(const std::vector<float>& v);
    };
    struct CutFile {
        bool raw = false;  // the dabs are in raw file coordinates
        std::vector<CutDab> dabs;
    };
    // The whole geometry of a model opened for cutting, before any triangle is removed.
    struct Uncut {
        std::vector<vec3> pos, nrm, col;
        std::vector<vec2> uv;
        std::vector<std::uint32_t> tris;
        std::vector<std::int32_t> triPic;
        std::vector<vec3> mids;
        std::vector<bool> autoKeep;
        std::shared_ptr<const heads::CutGrid> grid;
    };
    // Raw file coordinates to model coordinates: m p + b.
    struct RawMap {
        mat3 m;
        vec3 b;
    };
    // A soft grey mask of the model's opened mouth, placed on the picture (bottom-left x0, y0).
    struct MouthMask {
        cv::Mat grey;  // CV_8UC1, rows top first
        int x0 = 0, y0 = 0;
    };
    // The drawn model: premultiplied RGBA rows top first, its bottom-left corner at (x0, y0).
    struct Drawn {
        const std::uint8_t* rgba = nullptr;
        int w = 0, h = 0, x0 = 0, y0 = 0;
    };

    // --- import facts
    bool imported = false;
    bool isHead = false;
    std::string foundBy;
    bool tidy = true;
    bool finished = false;

    // --- face tie (filled by a later preparation step; empty models here are hats)
    std::vector<vec3> faceLm;
    std::vector<std::uint16_t> tieIdx;
    std::vector<float> tieW;
    mat3 fitR;
    float fitK = 1;
    std::optional<std::int64_t> slimTarget;

    // --- geometry and pictures
    std::int64_t fileTriangles = 0;
    std::vector<vec3> basePos, baseNrm;
    vec3 pivot;
    std::vector<vec3> pos, nrm, col;
    std::vector<vec2> uv;
    std::vector<std::uint32_t> tris;
    std::vector<std::int32_t> triPic;
    std::vector<std::uint8_t> triBoth;
    std::vector<Picture> pictures;
    std::int64_t geoStamp = 0, picStamp = 0;
    double lastMs = 0;

    // --- mouth
    std::optional<MouthSpot> mouthSpot;
    std::optional<MouthMask> mouthOpening;
    std::vector<std::int64_t> lipPts;
    bool ownTeeth = false;

    // --- per-wearer pose and expression (at most `maxWearers`, the longest unseen dropped first)
    std::vector<WearerState> wearers;
    static constexpr int maxWearers = 4;
    ModelMouth mouthAsked = ModelMouth::automatic;
    ModelFit appliedFit;  // the fit last placed on the model (the compositing colours by it)

    // --- jaw, lids and shapes
    bool hard = false;
    std::string rigFound;
    std::vector<vec3> shapeJaw, shapeBlink;
    std::vector<float> lidDy;
    std::vector<std::uint8_t> lidSide;
    std::int64_t lidFor = -1;
    std::vector<std::uint8_t> jaw;
    std::int64_t hingeFrom = 0, plainPts = 0;
    std::vector<std::uint32_t> plainTris;

    // --- placement on the picture (of the last drawn wearer)
    vec3 fitMove, fitNudge;
    std::optional<cv::Point2d> centreOnPicture, neckOnPicture;
    double unitOnPicture = 0, rollOnPicture = 0;
    vec2 fitHalf;
    double jawDue = 0;
    bool jawMadeOnce = false;
    vec3 hingeAt;
    float hingeReach = 0.6f;

    // --- drawing buffers, grown and reused
    std::vector<std::uint8_t> ss;
    std::vector<float> zbuf;
    std::vector<std::uint8_t> out;
    std::optional<ModelFit> suggestedFit;
    // The graphics-card renderer's copies of this model (made on its first card frame).
    std::shared_ptr<ModelGPUState> gpuState;

    // --- the user's cut and face dots (read from the files beside the model)
    std::vector<CutDab> cutPaint;
    std::optional<FaceDots> faceDots;
    bool cutRaw = false;
    RawMap headFromRaw;
    bool keepUncut = false;
    std::optional<Uncut> uncut;

    // ------------------------------------------------------------------ reading (GlbReader.cpp)
    // Reads a GLB file; none when it gives no model. The file is only read.
    static std::shared_ptr<HeadModel> init(const std::filesystem::path& file, const ModelProgress& progress = {});
    // The same from bytes already in memory (the fuzzer and the tests use it).
    static std::shared_ptr<HeadModel> fromBytes(std::span<const std::uint8_t> data,
                                                const ModelProgress& progress = {});
    // Triangles in the file from its JSON chunk alone; none when it cannot be counted.
    static std::optional<std::int64_t> countTriangles(const std::filesystem::path& file);
    // The most triangles a model may have on this computer (from the physical memory).
    static std::int64_t maxImportTriangles();
    static std::int64_t maxImportTrianglesFor(double memoryBytes);
    // `pivot`, `basePos`, `baseNrm` from `pos` and `nrm`.
    void setBase();
    static bool looksHard(const std::vector<Picture>& pictures);
    static std::string lettersAndDigits(const std::string& text);
    // Why this record may not be drawn (broken invariants); empty when sound.
    std::string invariantProblem() const;

    // ------------------------------------------------------------------ slimming (Slimming.cpp)
    // Merges the points of each cube of the finest uniform grid whose triangles stay within `budget`
    // (the coarsest grid, 4 cubes along the longest side, when none does). Separate pieces keep their
    // own colours and texture coordinates. Points left without triangles stay until `dropStrayPoints`.
    void slim(std::int64_t budget);
    // Removes the points no triangle uses (not with QV_KEEP_POINTS).
    void dropStrayPoints();

    // ------------------------------------------------------------------ preparation (Prepare.cpp)
    // Once per imported model: the face search (with `faceMesh`, unless QV_NO_FACEFIND), the eye
    // openings of a hard non-head, the announcement, slimming to the budget, dropping stray points,
    // one-sided outward triangles for a head and the face ties. A model opened for cutting stops after
    // the face search and keeps its `uncut`.
    void prepare(FaceMesh* faceMesh, const ModelProgress& progress = {});
    void prepare(const ModelProgress& progress = {}) { prepare(nullptr, progress); }
    // A model read for the cut editor: its edits loaded, its face searched for with the face-mesh
    // network of `modelFolder` (so a head shows in its face frame) and its whole geometry kept in
    // `uncut`; none when the file is not a readable imported model.
    static std::shared_ptr<HeadModel> openForCutting(const std::filesystem::path& file,
                                                     const std::filesystem::path& modelFolder,
                                                     const ModelProgress& progress = {});
    // What the loader does with a model file: the prepared file when it is kept and current, else the
    // file read, prepared with the face-mesh network of `modelFolder`, and (when kept) its picture and
    // prepared file written beside it. None when the file can't be read; the caller reports the last
    // step ("Done" or "Could not read it").
    struct Load {
        std::filesystem::path file, prepared, thumbnail, modelFolder;
        bool keep = false;
        std::optional<std::int64_t> budget;
        ModelProgress progress;
    };
    static std::shared_ptr<HeadModel> load(const Load& request);
    // A still picture of the file as read (no edits, no preparation); empty when it cannot be read.
    static std::vector<std::uint8_t> thumbnail(const std::filesystem::path& file, int side);
    // One line saying how a model file prepares ("HEAD (tracker), soft, rig none, 5000 -> 4800 triangles").
    static std::string summaryLine(const std::filesystem::path& file, const std::filesystem::path& modelFolder);

    // ------------------------------------------------------------------ face search (FaceSearch.cpp)
    // Renders the model from a fixed list of tries and accepts the first face the face-mesh network
    // (and, on finder tries, OpenCV's face cascade) finds; the model becomes a head in the face frame.
    void findFace(FaceMesh* net, const ModelProgress& progress = {});
    struct PreRotation {
        const char* name;
        mat3 turn;
    };
    static const std::array<PreRotation, 6>& preRotations();

    // ------------------------------------------------------------------ eye holes (EyeHoles.cpp)
    struct Opening {
        std::int64_t count = 0;
        float columnSum = 0, rowSum = 0;
        std::int64_t minColumn = 0, maxColumn = 0, minRow = 0, maxRow = 0;
    };
    // For a hard model without a face: the fit that puts its two eye openings on the wearer's eyes, or
    // none.
    void fitEyeHoles();
    static Opening fillOpening(std::int64_t seed, std::int32_t label, int width, int height,
                               std::vector<std::int32_t>& stack, std::vector<std::int32_t>& labels);

    // ------------------------------------------------------------------ face ties (FaceTies.cpp)
    // Ties the vertices near the found face to its points (four each), then `shapeMouth`.
    void tieFace();
    void shapeMouth();
    static float lipLineHeight(const std::vector<vec2>& line, float x);
    // `slimTarget`, else QV_HEAD_TRIS for a head and QV_HAT_TRIS for anything else (80000 each).
    std::int64_t preparedBudget() const;

    // ------------------------------------------------------------------ prepared file (PreparedFile.cpp)
    static constexpr std::uint32_t preparedVersion = 12;
    static constexpr std::array<std::int64_t, 3> triangleBudgets{80000, 150000, 300000};
    // NAME.head for 80000 or `plain`, else NAME.<budget/1000>k.head, beside the model file.
    static std::filesystem::path preparedURL(const std::filesystem::path& modelFile, std::int64_t budget, bool plain);
    // Removes the prepared files of all three budgets; errors are ignored.
    static void deletePrepared(const std::filesystem::path& modelFile);
    // Writes the prepared geometry, pictures and facts (whole or not at all); false when not written.
    bool savePrepared(const std::filesystem::path& file) const;
    // A finished model from a prepared file; none when the file fails any check.
    static std::shared_ptr<HeadModel> loadPrepared(const std::filesystem::path& file);
    // The file starts with the magic and the current version (reads 8 bytes only).
    static bool isPreparedCurrent(const std::filesystem::path& file);

    // ------------------------------------------------------------------ cut and face dots (CutEdits.cpp)
    // A cut holds at most this many dabs, in a file of at most this many bytes (checked before it is
    // read): far more than hours of painting, which spaces dabs apart, and a few tens of megabytes
    // once parsed. A longer file reads as no cut; a longer cut is not written.
    static constexpr std::size_t maxCutDabs = 100'000;
    static constexpr std::size_t maxCutBytes = std::size_t(12) << 20;
    static std::filesystem::path cutURL(const std::filesystem::path& modelFile);
    static std::filesystem::path faceURL(const std::filesystem::path& modelFile);
    // Reads NAME.cut and NAME.face into `cutPaint`, `cutRaw` and `faceDots`; a missing or broken file
    // reads as no edits.
    void loadEdits(const std::filesystem::path& modelFile);
    static std::optional<FaceDots> readFaceDots(const std::filesystem::path& modelFile);
    // A cut file ("raw" true) for dabs in raw coordinates; none when a value cannot be written.
    static std::optional<std::string> encodeCut(const std::vector<CutDab>& dabs);
    static std::optional<std::string> encodeFaceDots(const FaceDots& dots);
    // Lengths from raw to model coordinates: the cube root of |det m|.
    float rawScale() const;
    vec3 modelFromRaw(const vec3& p) const;
    vec3 rawFromModel(const vec3& q) const;
    // A dab of `cutPaint` in model coordinates (mapped when `cutRaw`).
    CutDab dabInModel(const CutDab& dab) const;
    // Writes what the cut editor hands back: dabs (none: the cut file stays; empty: it is deleted) and
    // face dots (none: the face file stays; none inside: it is deleted), each file whole or not at all,
    // then deletes the prepared files. False when a file that was to be written was not.
    static bool saveEdits(const std::filesystem::path& modelFile, const std::optional<std::vector<CutDab>>& dabs,
                          const std::optional<std::optional<FaceDots>>& dots);
    // Paints `cutPaint` over the automatic keep flags (one per triangle, over the base geometry) and,
    // when opened for cutting, stores `uncut` with the flags as they were.
    void applyUserCut(std::vector<bool>& keep);
    // Stores `uncut` from the base geometry with every triangle kept (no face found).
    void keepWholeUncut();

    // ------------------------------------------------------------------ fit (HeadFit.cpp)
    void applyFit(const ModelFit& fit);
    ModelMouth mouthMode() const;
    // Restores the model's own geometry and, for a prepared model in the hinge mode, cuts the jaw piece
    // (at once, or `jawDue` a quarter second after `now` once a piece has been made before).
    void rebuildJaw(bool atOnce, double now);
    // The 468 face points in the fitted frame: the model's own for a head, else the canonical face.
    std::vector<vec3> fittedFaceMarks() const;
    // A point's place in whole 1/4000 units, to find vertices that share a place.
    static std::array<std::int32_t, 3> positionKey(const vec3& p);
    // The jaw walls' colour: the model's mean colour darkened by QV_HINGE_SHADE.
    vec3 hingeWallColour() const;
    // Three wall vertices (upper, middle, jaw) at a source vertex; the index of the first.
    std::uint32_t addWallVertex(std::uint32_t source, const vec3& colour);
    void makeLids();
    bool tied() const;
    // Media time of the last posed frame: the jaw piece's wait after a fit change counts from it.
    double lastPoseTime = 0;

    // ------------------------------------------------------------------ pose (HeadPose.cpp)
    // The similarity carrying the canonical face onto `points` (468+, depth already negated) over the
    // rigid points; none without spread or scale.
    static std::optional<Pose> alignFace(std::span<const vec3> points);
    static vec3 placePoint(const Pose& p, const vec3& v);
    // Poses and draws the model for one wearer's mesh (picture pixels, tracker depth). `clip` is the
    // part of the picture the model may cover. None when nothing is drawn.
    // With a graphics-card renderer the model is drawn there, falling back to the processor in the same
    // frame when the card declines it.
    std::optional<Drawn> poseAndDraw(std::span<const vec3> mesh, const cv::Rect2d& clip, float light, double now,
                                     ModelGPU* card = nullptr);
    // The wearer state the mesh belongs to (matched by nose, a new one when none is near).
    WearerState& wearerFor(std::span<const vec3> mesh, float eyeSpan, double now);

    // ------------------------------------------------------------------ drawing (HeadRaster.cpp)
    // A still picture side x side (RGBA premultiplied, rows top first); empty without geometry.
    std::vector<std::uint8_t> drawStill(int side) const;

    // The invariants are checked once per geometry change, not every frame.
    std::int64_t checkedStamp = -1, checkedPicStamp = -1;
    bool checkedSound = false;
    // Timings of the last processor frame, milliseconds (the benchmark reads them).
    struct Timing {
        // `bin` sorts the triangles into tiles; the tiles clear, draw and (supersampled) resolve their
        // own pixels within `raster`; `resolve` is what follows them.
        double pose = 0, vertices = 0, bin = 0, raster = 0, resolve = 0;
        int boxW = 0, boxH = 0;
        bool supersampled = false;
    } timing;

private:
    void makeJawPiece();
    // The steps of `poseAndDraw` (HeadPose.cpp), handing on what they find in one `PoseWork`.
    struct PoseWork;
    static void steadyMesh(WearerState& ws, std::span<const vec3> mesh, float eyeSpan);
    static Pose easedPose(Pose measured, const Pose& held, float eyeSpan);
    void notePlacement(const Pose& pose, double now);
    void followExpression(PoseWork& pw, std::span<const vec3> mesh);
    void runVertexStage(PoseWork& pw, float light);
    bool fitBox(PoseWork& pw, const cv::Rect2d& clip) const;
    void hatOccluder(PoseWork& pw) const;
    void chooseLevels(PoseWork& pw) const;
    void placeMouthItems(PoseWork& pw);
    void placeMouthHole(PoseWork& pw) const;
    bool drawOnCard(PoseWork& pw, ModelGPU& card, const cv::Rect2d& clip);
    void drawOnProcessor(PoseWork& pw);
};

// Processor drawing pieces, exposed for the pose, the still picture and the tests.
namespace heads {

struct ScreenPoint {
    float x = 0, y = 0, z = 0, pad = 0;
};

// One chosen level per picture index.
using LevelList = std::vector<const HeadModel::PicLevel*>;

struct RasterInput {
    int row0 = 0, row1 = 0, W = 0, H = 0;
    int col0 = 0, col1 = 1 << 30;  // columns col0 .. col1 - 1 (a tile); the whole width by default
    std::uint8_t* colour = nullptr;
    float* depth = nullptr;
    float ox = 0, oy = 0, scale = 1;
    float amb = 0, dif = 0, up = -1, low = -1;
    const std::uint32_t* tris = nullptr;
    std::size_t triCount = 0;
    // When given, only these triangles (numbers below triCount), in this order: the frame path hands
    // each band the triangles that reach its rows.
    const std::uint32_t* only = nullptr;
    std::size_t onlyCount = 0;
    const ScreenPoint* sp = nullptr;
    const vec3* lit = nullptr;  // none: depth only
    const vec2* uv = nullptr;
    const std::int32_t* triPic = nullptr;
    const std::uint8_t* triBoth = nullptr;
    const LevelList* levels = nullptr;
    const vec3* vn = nullptr;
    const vec3* vcol = nullptr;
    const std::vector<HeadModel::Picture>* pictures = nullptr;
    bool alwaysCullBack = false;  // the occluder: back faces skipped whatever `triBoth` says
};
void rasterize(const RasterInput& in);

// Bilinear sample, u wraps in columns, v clamps in rows; 0..1 channels.
vec3 samplePicture(const HeadModel::PicLevel& level, float u, float v);
vec3 mouthColour(float u, float v, float up, float low);

// Resolves: 2x2 box from a 2w x 2h buffer, or the single-sampled rule with crack filling.
void resolveSuper(const std::uint8_t* ss, int w, int h, std::uint8_t* out);
// The 2x2 box for output columns x0 .. x1 - 1 and rows y0 .. y1 - 1 (rows top first) only.
void resolveSuperPart(const std::uint8_t* ss, int w, int x0, int x1, int y0, int y1, std::uint8_t* out);
void resolveSingle(const std::uint8_t* ss, int w, int h, int row0, int row1, std::uint8_t* out);
// Fades the oval out of `out` (w x h rows top first); centre and the ranges in box pixels, y up.
void cutMouthHole(std::uint8_t* out, int w, int h, int x0, int x1, int y0, int y1, cv::Point2d centre,
                  cv::Point2d axis, double rx, double ry);

// One processor frame: clears the buffers, draws the occluder (when given) and the model, and resolves
// into `out`. The buffer is cut into square tiles; the triangles are sorted into the tiles they reach
// (keeping their order), and the tiles are cleared, drawn and (supersampled) resolved concurrently, so
// every pixel sees the same triangles in the same order as one pass over the whole buffer would.
struct FrameDraw {
    std::uint8_t* colour = nullptr;  // W x H x 4
    float* depth = nullptr;          // W x H floats, kept tile by tile (each tile's depths together)
    std::uint8_t* out = nullptr;     // w x h x 4
    int W = 0, H = 0, w = 0, h = 0;
    bool super = false;
    RasterInput model;  // the model's arrays and shading inputs; rows, columns and buffers are set here
    const ScreenPoint* occPts = nullptr;
    const std::uint32_t* occTris = nullptr;
    std::size_t occCount = 0;
};
struct FrameTimes {
    double bin = 0, tiles = 0, resolve = 0;  // milliseconds
};
FrameTimes drawFrame(const FrameDraw& frame);
// Tile side in buffer pixels (even, so that a supersampled tile resolves on its own).
inline constexpr int kTile = 128;

// The vertex stage: deformation, placement, light. Chunks run concurrently.
struct VertexInput {
    const HeadModel* model = nullptr;
    const vec3* offsets = nullptr;  // 468 face offsets (ties on)
    bool lidsOn = false, shapesOn = false, hingeOn = false;
    vec2 eyeShut;
    float jawOpen = 0, lidShut = 0;
    float cosA = 1, sinA = 0, cosH = 1, sinH = 0;
    Pose pose;
    float push = 0.3f, amb = 0.42f, dif = 0.68f, light = 1;
    bool full = false;
};
struct VertexOutput {
    std::vector<ScreenPoint> sp;
    std::vector<vec3> lit, vn, vcol;
    ScreenPoint lo, hi;
};
void transformVertices(const VertexInput& in, int chunks, VertexOutput& out);

// Worker count for the vertex stage and the bands: min(6, max(2, processors - 2)).
int workerCount();
int workerCountFor(int processors);
int bandCount(int H, int workers);

// The neck-cut surface of a found face, made from its 468+ face points (face frame): `operator()` gives
// its height at a point, its own small drop included.
class CutSurface {
public:
    explicit CutSurface(const std::vector<vec3>& faceLm);
    float operator()(const vec3& p) const;

private:
    vec3 chin;
    float jawY = 0, jawZ = 0, halfJaw = 0, earZ = 0, napeY = 0, sideCap = 0;
    bool earOld = false;
    float lobeBack = 0.3f;
};

// Built-in light: normalize(0.25, 0.55, 0.8) and the half vector.
const vec3& lightDir();
const vec3& halfDir();

// The head proxy ellipsoid: 220 points and 400 triangles.
struct Proxy {
    std::vector<vec3> points;
    std::vector<std::uint32_t> tris;
};
const Proxy& headProxy();

}  // namespace heads
}  // namespace facetta

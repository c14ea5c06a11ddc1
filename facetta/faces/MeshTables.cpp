/*
 * Turns the face geometry JSON into vertex, texture and triangle tables, and derives from them the
 * variants used for drawing. Each table is built on its first call and handed out by reference, so
 * callers share one copy. Those from disk hang off a single load: geometry() runs it, the plain
 * accessors return its parts, and faceMeshTriangles() and faceMeshTexture() build on these
 * accessors in turn. A load that fails its checks gives empty tables and a reason.
 */
#include "facetta/faces/MeshTables.h"

#include "facetta/faces/Inference.h"
#include "platform/JsonReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <utility>

namespace facetta {

namespace {

constexpr int kMeshPoints = 468;

const detail::MeshGeometry& geometry()
{
    // Threads arriving together wait for one load, as the language guarantees for local statics. A
    // failed result is kept too, so a file put in place later is seen only after a restart.
    static const detail::MeshGeometry g = detail::loadMeshGeometry(modelFolder() / "face_geometry.json");
    return g;
}

float round5(double v)
{
    // Rounds in double and narrows last: 0.1234567 becomes 12345.67, then 12346, then 0.12346f.
    return float(std::round(v * 1e5) / 1e5);
}

}  // namespace

namespace detail {

MeshGeometry loadMeshGeometry(const std::filesystem::path& file)
{
    MeshGeometry g;
    std::error_code ec;
    // With an error code passed, a folder that can't be queried counts as a missing file instead
    // of throwing.
    if (!std::filesystem::exists(file, ec)) {
        g.error = "The face geometry file " + file.string() + " is missing (run scripts/setup).";
        return g;
    }
    std::string problem;
    const auto parsed = platform::readJsonFile(file, &problem);
    if (!parsed) {
        g.error = "The face geometry file " + file.string() + " cannot be read: " + problem + ".";
        return g;
    }
    try {
        const nlohmann::json& j = *parsed;
        const auto vertices = j.at("vertices").get<std::vector<double>>();
        const auto uv = j.at("uv").get<std::vector<double>>();
        const auto triangles = j.at("triangles").get<std::vector<int>>();
        // Exactly 1404 coordinates and 936 texture values pass, which is what keeps the fixed
        // indexing at points 234 and 454 below in range.
        if (vertices.size() != 3 * kMeshPoints || uv.size() != 2 * kMeshPoints || triangles.empty() ||
            triangles.size() % 3 != 0) {
            g.error = "The face geometry file " + file.string() + " does not hold a 468-point mesh.";
            return g;
        }
        // Checked while still int: after the narrowing to 16 bits further down, 65536 would have
        // become 0 and passed for a vertex.
        for (int t : triangles) {
            if (t < 0 || t >= kMeshPoints) {
                g.error = "The face geometry file " + file.string() + " has a triangle outside the mesh.";
                return g;
            }
        }
        // Normalise: cheek points 234 and 454 at x = -0.5 and +0.5 around the origin.
        const double* a = &vertices[3 * 234];
        const double* b = &vertices[3 * 454];
        const double span = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        // The negated test refuses NaN as well as zero, before the division by it.
        if (!(span > 0)) {
            g.error = "The face geometry file " + file.string() + " has a degenerate face model.";
            return g;
        }
        const double mid[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        g.canonical.resize(vertices.size());
        // Moves and scales without rotating; i % 3 picks the axis. With cheeks at x = -7 and 7 and
        // equal y and z, span is 14 and they land at -0.5 and 0.5.
        for (size_t i = 0; i < vertices.size(); ++i)
            g.canonical[i] = round5((vertices[i] - mid[i % 3]) / span);
        g.uv.assign(uv.begin(), uv.end());
        g.triangles.assign(triangles.begin(), triangles.end());
        // Optional: without it the load still succeeds and the list stays empty.
        if (j.contains("faceOval"))
            g.faceOval = j.at("faceOval").get<std::vector<int>>();
    } catch (const nlohmann::json::exception& e) {
        // A faceOval of the wrong type throws after the other tables are filled, so they are
        // emptied again: an error must come with empty tables.
        g = {};
        g.error = "The face geometry file " + file.string() + " cannot be read: " + e.what();
    }
    return g;
}

}  // namespace detail

const std::vector<int>& faceOvalIndices()
{
    static const std::vector<int> oval = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                          397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                          172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
    return oval;
}

const std::vector<std::uint16_t>& rigidMeshIndices()
{
    static const std::vector<std::uint16_t> rigid = [] {
        // Inclusive ranges of the points that keep their place when the face moves its lips, lids or jaw.
        static constexpr std::pair<int, int> ranges[] = {
            {1, 6},     {8, 10},    {19, 31},   {34, 36},   {44, 56},   {59, 60},   {63, 71},   {75, 75},
            {79, 79},   {93, 94},   {97, 105},  {107, 132}, {134, 134}, {137, 137}, {139, 139}, {141, 143},
            {147, 147}, {151, 151}, {156, 156}, {162, 162}, {164, 168}, {174, 174}, {177, 177}, {187, 190},
            {193, 193}, {195, 198}, {203, 203}, {205, 207}, {209, 209}, {217, 245}, {247, 248}, {250, 261},
            {264, 266}, {274, 286}, {289, 290}, {293, 301}, {305, 305}, {309, 309}, {323, 323}, {326, 334},
            {336, 361}, {363, 363}, {366, 366}, {368, 368}, {370, 372}, {376, 376}, {383, 383}, {389, 389},
            {391, 393}, {399, 399}, {401, 401}, {411, 414}, {417, 417}, {419, 420}, {423, 423}, {425, 427},
            {429, 429}, {437, 465}, {467, 467}};
        std::vector<std::uint16_t> out;
        // {1, 6} adds 1 to 6 and {75, 75} just 75. The list is sorted and free of duplicates only
        // because the ranges ascend without overlapping, so edits must keep that order.
        for (auto [from, to] : ranges)
            for (int i = from; i <= to; ++i)
                out.push_back(std::uint16_t(i));
        return out;
    }();
    return rigid;
}

const std::vector<float>& canonicalFaceMesh()
{
    return geometry().canonical;
}

const std::vector<float>& meshTextureCoords()
{
    return geometry().uv;
}

const std::vector<std::uint16_t>& meshTriangles()
{
    return geometry().triangles;
}

const std::vector<std::uint16_t>& faceMeshTriangles()
{
    static const std::vector<std::uint16_t> kept = [] {
        // The eye openings and the mouth hole stay unpainted: the eyes and lips show through.
        static constexpr int eyeA[] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
        static constexpr int eyeB[] = {263, 249, 390, 373, 374, 380, 381, 382,
                                       362, 398, 384, 385, 386, 387, 388, 466};
        static constexpr int lips[] = {78,  191, 80,  81,  82,  13, 312, 311, 310, 415,
                                       308, 324, 318, 402, 317, 14, 87,  178, 88,  95};
        // One corner off the ring is enough to keep a triangle, so the skin bordering an opening
        // stays painted.
        auto allIn = [](const std::uint16_t* t, std::span<const int> ring) {
            for (int k = 0; k < 3; ++k)
                if (std::find(ring.begin(), ring.end(), int(t[k])) == ring.end())
                    return false;
            return true;
        };
        const auto& all = meshTriangles();
        std::vector<std::uint16_t> out;
        out.reserve(all.size());
        // Adding 2 to i, not taking it from size(), keeps an empty list from wrapping round to a
        // huge bound.
        for (std::size_t i = 0; i + 2 < all.size(); i += 3) {
            const std::uint16_t* t = &all[i];
            if (allIn(t, eyeA) || allIn(t, eyeB) || allIn(t, lips))
                continue;
            out.insert(out.end(), t, t + 3);
        }
        return out;
    }();
    return kept;
}

const std::vector<float>& faceMeshTexture()
{
    static const std::vector<float> flipped = [] {
        // A copy, so that the model's own table keeps its direction. Only odd places, the v
        // values, change: 0.25 becomes 0.75.
        std::vector<float> uv = meshTextureCoords();
        for (std::size_t i = 1; i < uv.size(); i += 2)
            uv[i] = 1.0f - uv[i];
        return uv;
    }();
    return flipped;
}

std::string meshGeometryError()
{
    // Runs the load if no table has been asked for yet, so this may be called first.
    return geometry().error;
}

}  // namespace facetta

/*
 * Takes a model that init has read through the steps it needs before use: searching for a face,
 * thinning the mesh, dropping unused points and tying a head to the face. HeadModel::prepare fixes
 * the order of these steps. The loaders call init, then loadEdits, then prepare, while thumbnail
 * draws straight from what init gave. Settings such as keepUncut and slimTarget must be in place
 * before prepare runs, because it reads them once and does its work once. With keep set, load can
 * skip all of it by reading a prepared file, and otherwise writes one at the end.
 */
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/Inference.h"
#include "facetta/heads/CutGrid.h"
#include "facetta/heads/HeadModel.h"

#include "platform/Env.h"

#include <QImage>
#include <QLocale>

#include <algorithm>

namespace facetta {

namespace {

std::string grouped(std::int64_t n)
{
    return QLocale::system().toString(qlonglong(n)).toStdString();
}

// Six times the signed volume the surface encloses around the pivot: negative when it is inside out.
double enclosedVolume(const std::vector<vec3>& pos, const std::vector<std::uint32_t>& tris, const vec3& o)
{
    // Each triangle adds the triple product A·(B×C) of its corners taken from the pivot. For
    // corners (1,0,0), (0,1,0), (0,0,1) and the pivot at zero that is 1, six times the
    // tetrahedron's 1/6; swapping two corners gives -1.
    double s = 0;
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
        const vec3 &A = pos[tris[t]], &B = pos[tris[t + 1]], &C = pos[tris[t + 2]];
        const double ax = A.x - o.x, ay = A.y - o.y, az = A.z - o.z, bx = B.x - o.x, by = B.y - o.y, bz = B.z - o.z,
                     cx = C.x - o.x, cy = C.y - o.y, cz = C.z - o.z;
        s += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
    }
    return s;
}

}  // namespace

std::int64_t HeadModel::preparedBudget() const
{
    // A target set by load wins over the environment; the two variables, one for heads and one for
    // the rest, fall back to 80000.
    if (slimTarget)
        return *slimTarget;
    return isHead ? platform::envInteger("QV_HEAD_TRIS", 80000) : platform::envInteger("QV_HAT_TRIS", 80000);
}

void HeadModel::prepare(FaceMesh* faceMesh, const ModelProgress& progress)
{
    if (!imported || finished)
        return;
    // Set before the work starts, so a second call returns at once, whatever the first one managed
    // to do.
    finished = true;
    auto report = [&](const std::string& text, double fraction) {
        if (progress)
            progress(text, fraction);
    };

    if (faceMesh && !platform::envPresent("QV_NO_FACEFIND"))
        findFace(faceMesh, progress);

    if (keepUncut) {
        // A head stored its uncut geometry when its cut was made.
        if (!isHead)
            keepWholeUncut();
        return;
    }

    if (!isHead && hard) {
        report("Looking for eye openings", 0.72);
        fitEyeHoles();
    }

    if (isHead)
        report("Found a face: this is a head", 0.75);
    else if (suggestedFit)
        report("Found eye openings: this is a mask", 0.75);
    else
        report("No face found: this is a hat", 0.75);

    const std::int64_t budget = preparedBudget();
    const std::int64_t T = std::int64_t(tris.size() / 3);
    // A budget under 40000 does not by itself cause thinning. With a budget of 20000, a model of
    // 30000 triangles is left alone, while one of 50000 is thinned towards 20000.
    const bool slimming = budget >= 40000 ? T > budget : T > 40000;
    if (slimming) {
        report("Making it light enough to draw live (" + grouped(T) + " triangles to about " + grouped(budget) + ")",
               0.78);
        slim(budget);
        // slim replaces pos and nrm but leaves basePos and baseNrm as they were, so this comes
        // before dropStrayPoints, which cuts only arrays as long as pos.
        setBase();
    }
    dropStrayPoints();

    if (isHead) {
        report("Tying its face to yours", 0.9);
        if (!slimming && tidy && !platform::envPresent("QV_HEAD_BOTH")) {
            // An inside-out surface is turned by swapping two corners of each triangle. This comes
            // before the triBoth marks are cleared, so that a head with cleared marks has its
            // winding facing outwards. A slimmed head keeps the marks slim gave it.
            if (enclosedVolume(pos, tris, pivot) < 0) {
                for (std::size_t t = 0; t + 2 < tris.size(); t += 3)
                    std::swap(tris[t + 1], tris[t + 2]);
            }
            triBoth.assign(tris.size() / 3, 0);
            ++geoStamp;
        }
    }
    // Last, because slim and dropStrayPoints renumber the points and neither of them carries
    // tieIdx or tieW along.
    tieFace();
}

std::shared_ptr<HeadModel> HeadModel::openForCutting(const std::filesystem::path& file,
                                                     const std::filesystem::path& modelFolder,
                                                     const ModelProgress& progress)
{
    auto m = init(file, progress);
    if (!m || !m->imported)
        return nullptr;
    // Has to be set before prepare, which then stops after the face search and leaves the mesh at
    // full size.
    m->keepUncut = true;
    m->loadEdits(file);
    // Without the network no face is searched for, and the model counts as one without a face.
    auto net = FaceMesh::create(modelFolder);
    m->prepare(net.get(), progress);
    return m;
}

std::shared_ptr<HeadModel> HeadModel::load(const Load& request)
{
    // The budget is not compared here, so the path in request.prepared has to stand for it, as the
    // names from preparedURL do.
    if (request.keep)
        if (auto kept = loadPrepared(request.prepared))
            return kept;
    auto model = init(request.file, request.progress);
    // The caller may get null or a model that was not imported, and has to tell them apart from a
    // ready one.
    if (!model || !model->imported)
        return model;
    model->slimTarget = request.budget;
    model->loadEdits(request.file);
    auto net = FaceMesh::create(request.modelFolder);
    model->prepare(net.get(), request.progress);
    if (request.keep) {
        if (request.progress)
            request.progress("Drawing its picture", 0.94);
        const int side = 160;
        const auto px = model->drawStill(side);
        if (!px.empty()) {
            // The image borrows the pixels without copying them, so px must outlive it. A row is
            // 160 * 4 = 640 bytes.
            const QImage still(px.data(), side, side, side * 4, QImage::Format_RGBA8888_Premultiplied);
            still.save(QString::fromStdString(request.thumbnail.string()), "PNG");
        }
        if (request.progress)
            request.progress("Saving it, so it goes on at once next time", 0.96);
        // The result is not used: a failed save still returns the model.
        model->savePrepared(request.prepared);
    }
    return model;
}

std::vector<std::uint8_t> HeadModel::thumbnail(const std::filesystem::path& file, int side)
{
    auto model = init(file);
    return model ? model->drawStill(side) : std::vector<std::uint8_t>{};
}

std::string HeadModel::summaryLine(const std::filesystem::path& file, const std::filesystem::path& modelFolder)
{
    auto m = init(file);
    if (!m)
        return "could not be read";
    m->loadEdits(file);
    auto net = FaceMesh::create(modelFolder);
    m->prepare(net.get());
    std::string line = m->isHead ? "HEAD (" + m->foundBy + ")" : !m->suggestedFit ? "hat" : "MASK by eye openings";
    line += m->hard ? ", hard" : ", soft";
    line += ", rig " + (m->rigFound.empty() ? std::string("none") : m->rigFound);
    line += ", " + std::to_string(m->fileTriangles);
    // The finished line reads like "hat, soft, rig none, 120000 -> 79000 triangles", with the
    // file's own count first.
    const std::size_t drawn = m->plainTris.empty() ? m->tris.size() / 3 : m->plainTris.size() / 3;
    line += " -> " + std::to_string(drawn) + " triangles";
    return line;
}

}  // namespace facetta

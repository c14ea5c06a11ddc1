#include "facetta/heads/CutGrid.h"
#include "facetta/heads/HeadModel.h"

#include "platform/Env.h"

#include <QLocale>

namespace facetta {

namespace {

std::string grouped(std::int64_t n)
{
    return QLocale::system().toString(qlonglong(n)).toStdString();
}

// Six times the signed volume the surface encloses around the pivot: negative when it is inside out.
double enclosedVolume(const std::vector<vec3>& pos, const std::vector<std::uint32_t>& tris, const vec3& o)
{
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
    if (slimTarget)
        return *slimTarget;
    return isHead ? platform::envInteger("QV_HEAD_TRIS", 80000) : platform::envInteger("QV_HAT_TRIS", 80000);
}

void HeadModel::prepare(const ModelProgress& progress)
{
    if (!imported || finished)
        return;
    finished = true;
    auto report = [&](const std::string& text, double fraction) {
        if (progress)
            progress(text, fraction);
    };

    if (keepUncut) {
        if (!isHead)
            keepWholeUncut();
        return;
    }

    if (isHead)
        report("Found a face: this is a head", 0.75);
    else if (suggestedFit)
        report("Found eye openings: this is a mask", 0.75);
    else
        report("No face found: this is a hat", 0.75);

    const std::int64_t budget = preparedBudget();
    const std::int64_t T = std::int64_t(tris.size() / 3);
    const bool slimming = budget >= 40000 ? T > budget : T > 40000;
    if (slimming) {
        report("Making it light enough to draw live (" + grouped(T) + " triangles to about " + grouped(budget) + ")",
               0.78);
        slim(budget);
        setBase();
    }
    dropStrayPoints();

    if (isHead) {
        report("Tying its face to yours", 0.9);
        if (!slimming && tidy && !platform::envPresent("QV_HEAD_BOTH")) {
            if (enclosedVolume(pos, tris, pivot) < 0) {
                for (std::size_t t = 0; t + 2 < tris.size(); t += 3)
                    std::swap(tris[t + 1], tris[t + 2]);
            }
            triBoth.assign(tris.size() / 3, 0);
            ++geoStamp;
        }
    }
}

std::shared_ptr<HeadModel> HeadModel::openForCutting(const std::filesystem::path& file, const ModelProgress& progress)
{
    auto m = init(file, progress);
    if (!m || !m->imported)
        return nullptr;
    m->keepUncut = true;
    m->loadEdits(file);
    m->prepare(progress);
    return m;
}

}  // namespace facetta

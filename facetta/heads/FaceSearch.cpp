// The face search: the model rendered from a fixed list of tries, a face looked for on each, the first
// that passes its checks accepted and the model moved into the face frame.

#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/heads/FaceCut.h"
#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"
#include "facetta/image/Parallel.h"

#include "platform/Env.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace facetta {

namespace {

// Two scales run through the whole search. Placement (k, ox, oy and the screen points) works in
// units of a square 640 wide, and the picture and depth have two pixels to a unit, so a placed
// coordinate is doubled before it meets a pixel or a face point.
constexpr int kSide = 1280;
constexpr float kHalf = 640;
constexpr float kInf = std::numeric_limits<float>::infinity();

// OpenCV's frontal face cascade from Debian's opencv-data.
constexpr const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// Expects a unit quaternion, since nothing is normalised here. With x = w = 0.7071068 the second
// column comes out as (0, 0, 1) and the third as (0, -1, 0), so +y turns to +z and +z to -y.
mat3 fromQuaternion(float x, float y, float z, float w)
{
    mat3 m;
    m.c[0] = vec3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
    m.c[1] = vec3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
    m.c[2] = vec3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
    return m;
}

// A zero or NaN length gives the zero vector instead of a division by zero; accept() relies on
// that to spot normals it has to replace.
vec3 normalized(const vec3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? vec3(v.x / l, v.y / l, v.z / l) : vec3(0, 0, 0);
}

vec3 sub(const vec3& a, const vec3& b)
{
    return vec3(a.x - b.x, a.y - b.y, a.z - b.z);
}
float dot3(const vec3& a, const vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
vec3 cross3(const vec3& a, const vec3& b)
{
    return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The blur radii in picture pixels, each adding four tries at the end of the search.
std::vector<double> softRadii()
{
    return heads::numberList(platform::envText("QV_FIND_SOFT").value_or("8,16"));
}

// The dots' own turn: the eye axis along +x and the mouth-to-eyes direction along +y.
std::optional<mat3> dotsTurn(const HeadModel::FaceDots& dots)
{
    // A dot that isn't a full x, y, z triple means there is no turn, and findFace() then leaves
    // out the dots try altogether.
    if (dots.l.size() < 3 || dots.r.size() < 3 || dots.m.size() < 3)
        return std::nullopt;
    const vec3 l = HeadModel::FaceDots::point(dots.l), r = HeadModel::FaceDots::point(dots.r),
               m = HeadModel::FaceDots::point(dots.m);
    const vec3 rl = sub(r, l);
    const vec3 x = normalized(rl);
    const vec3 v = sub(vec3((l.x + r.x) / 2, (l.y + r.y) / 2, (l.z + r.z) / 2), m);
    // Takes the part along the eye axis out of the mouth-to-eyes direction, so that `up` is square
    // to x even when the mouth dot sits off centre. Without it the rows below would not form a
    // rotation.
    const float vx = dot3(v, x);
    vec3 up = vec3(v.x - x.x * vx, v.y - x.y * vx, v.z - x.z * vx);
    // Written as negated comparisons so that NaN fails too. It catches eye dots that coincide and
    // a mouth dot lying on the line through the eyes, where no up direction exists.
    if (!(std::sqrt(dot3(up, up)) > 1e-6f) || !(std::sqrt(dot3(rl, rl)) > 1e-6f))
        return std::nullopt;
    up = normalized(up);
    const vec3 z = cross3(x, up);
    // Rows x, up, z.
    mat3 t;
    // Stored by columns, so each column collects one component of the three rows. Dots at (-1, 0,
    // 0), (1, 0, 0) and (0, -1, 0) give x = (1, 0, 0), up = (0, 1, 0), z = (0, 0, 1), which is the
    // identity.
    t.c[0] = vec3(x.x, up.x, z.x);
    t.c[1] = vec3(x.y, up.y, z.y);
    t.c[2] = vec3(x.z, up.z, z.z);
    return t;
}

// The first five are limits for trackerLook(): two network presences, then lengths as shares of
// the model's size (eyesMin) or of the eye distance (noseRelief, socket). The rest print or save
// what a try saw and don't change which try is accepted.
struct Switches {
    float directFirst = 0.2f, directSure = 0.6f, eyesMin = 0.1f, noseRelief = 0.2f, socket = 0.2f;
    bool prof = false, poseDepth = false;
    std::optional<std::string> dump;
};

Switches readSearchSwitches()
{
    Switches s;
    s.directFirst = float(platform::envCNumber("QV_DIRECT_FIRST", 0.2));
    s.directSure = float(platform::envCNumber("QV_DIRECT_SURE", 0.6));
    s.eyesMin = float(platform::envCNumber("QV_EYES_MIN", 0.1));
    s.noseRelief = float(platform::envCNumber("QV_NOSE_RELIEF", 0.2));
    s.socket = float(platform::envCNumber("QV_SOCKET", 0.2));
    s.prof = heads::switches().modelProf;
    s.poseDepth = platform::envPresent("QV_POSE_DEPTH");
    s.dump = platform::envText("QV_HEADFIND_DUMP");
    if (s.dump && s.dump->empty())
        s.dump.reset();
    return s;
}

}  // namespace

// Row 0 is the model as made. The search loop starts at row 1 because the plain tries have covered
// that row already, and the names serve both for QV_MODEL_PREROT and for the text in foundBy.
const std::array<HeadModel::PreRotation, 6>& HeadModel::preRotations()
{
    static const std::array<PreRotation, 6> rows{{
        {"as made", mat3()},
        {"x90", fromQuaternion(0.7071068f, 0, 0, 0.7071068f)},
        {"x-90", fromQuaternion(-0.7071068f, 0, 0, 0.7071068f)},
        {"x180", fromQuaternion(1, 0, 0, 0)},
        {"z90", fromQuaternion(0, 0, 0.7071068f, 0.7071068f)},
        {"z-90", fromQuaternion(0, 0, -0.7071068f, 0.7071068f)},
    }};
    return rows;
}

// One search: its scratch, reused by every try.
struct FaceSearch {
    HeadModel& m;
    // May be null; then only the dots try can succeed.
    FaceMesh* net;
    Switches sw = readSearchSwitches();
    std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4);
    std::vector<float> depth = std::vector<float>(std::size_t(kSide) * kSide);
    std::vector<std::int32_t> clayPics;
    // Points into the model's own pictures, so those must not be reallocated while a search runs.
    heads::LevelList levels;
    cv::Mat image;  // the try's rendering over grey, BGR, rows top first
    std::optional<cv::CascadeClassifier> cascade;
    bool cascadeTried = false;

    // The try's placement.
    mat3 M;
    float k = 1, ox = 0, oy = 0;
    vec3 lo, hi;
    std::vector<heads::ScreenPoint> sp;
    std::vector<vec3> lit;

    heads::TryDepth tryDepth() const { return {depth.data(), kSide, kSide}; }

    // Draws one try and leaves its picture, depth and placement in the members. The turn is
    // applied first, then `quarter` steps of 90 degrees about the vertical axis; quarter 1 brings
    // the side that faced -x to the front. Clay replaces the model's colours with one skin-like
    // tone, so that shape alone shows.
    void render(int quarter, bool clay, double soft, const mat3& turn)
    {
        const float a = float(quarter) * 3.14159265f / 2;
        mat3 Q;
        Q.c[0] = vec3(std::cos(a), 0, -std::sin(a));
        Q.c[2] = vec3(std::sin(a), 0, std::cos(a));
        M = Q * turn;
        const std::size_t n = m.basePos.size();
        lo = vec3(kInf, kInf, kInf), hi = vec3(-kInf, -kInf, -kInf);
        std::vector<vec3> P(n);
        for (std::size_t i = 0; i < n; ++i) {
            P[i] = M * m.basePos[i];
            const float v[3] = {P[i].x, P[i].y, P[i].z};
            float* l[3] = {&lo.x, &lo.y, &lo.z};
            // Non-finite coordinates are left out of the box, since a single infinite vertex would
            // otherwise ruin the scale for the whole model.
            float* h[3] = {&hi.x, &hi.y, &hi.z};
            for (int c = 0; c < 3; ++c)
                if (std::isfinite(v[c])) {
                    *l[c] = std::min(*l[c], v[c]);
                    *h[c] = std::max(*h[c], v[c]);
                }
        }
        // No finite x at all leaves the box inside out; collapsing it to the origin keeps k and
        // the offsets finite.
        if (lo.x > hi.x)
            lo = hi = vec3(0, 0, 0);
        // The larger of width and height fills 90 percent of the square and the box is centred. A
        // model from -1 to 1 in x that is no taller gets k = 576 / 2 = 288 and ox = 320, so x = 1
        // lands at 608 units, or pixel 1216.
        k = 0.9f * kHalf / std::max({1e-6f, hi.x - lo.x, hi.y - lo.y});
        ox = kHalf / 2 - k * (lo.x + hi.x) / 2;
        oy = kHalf / 2 - k * (lo.y + hi.y) / 2;
        sp.resize(n);
        lit.resize(n);
        const vec3 L = heads::lightDir();
        for (std::size_t i = 0; i < n; ++i) {
            // Depth is in pixels like x and y, with the sign turned so that smaller is nearer. The
            // doubling matters because accept() mixes all three axes in one rigid pose.
            sp[i] = {k * P[i].x + ox, k * P[i].y + oy, -2 * k * P[i].z, 0};
            const vec3 base = clay ? vec3(0.86f, 0.66f, 0.56f) : (i < m.col.size() ? m.col[i] : vec3(1, 1, 1));
            vec3 nn = M * (i < m.baseNrm.size() ? m.baseNrm[i] : vec3(0, 0, 1));
            // Normals pointing away are flipped to the viewer, so surfaces with inverted normals
            // are lit like the others. The 0.42 below keeps parts the light doesn't reach from
            // going black.
            if (nn.z < 0)
                nn = vec3(-nn.x, -nn.y, -nn.z);
            const float f = 0.68f * std::max(0.0f, dot3(nn, L)) + 0.42f;
            lit[i] = vec3(base.x * f, base.y * f, base.z * f);
        }
        std::fill(picture.begin(), picture.end(), 0);
        std::fill(depth.begin(), depth.end(), kInf);
        drawTry(clay);
        // Over flat grey.
        image.create(kSide, kSide, CV_8UC3);
        for (int y = 0; y < kSide; ++y) {
            const std::uint8_t* s = picture.data() + std::size_t(y) * kSide * 4;
            std::uint8_t* d = image.ptr<std::uint8_t>(y);
            for (int x = 0; x < kSide; ++x, s += 4, d += 3) {
                // The drawn colour is already multiplied by its alpha, so only the grey is
                // weighted, by what alpha leaves. An empty pixel gives (128 * 255 + 127) / 255 =
                // 128, and an opaque 200 stays 200. The index 2 - c swaps red and blue for OpenCV.
                const int a8 = s[3];
                for (int c = 0; c < 3; ++c)
                    d[2 - c] = std::uint8_t((s[c] * 255 + 128 * (255 - a8) + 127) / 255);
            }
        }
        // Blurs the picture alone. The depth stays sharp, so relief checks and the later pose
        // offset still measure the real surface.
        if (soft > 0)
            cv::GaussianBlur(image, image, cv::Size(), soft, soft, cv::BORDER_REPLICATE);
        if (sw.dump) {
            // Quarter 1 in clay with blur 8 is saved as the prefix followed by "_1cs8.png".
            std::string name = *sw.dump + "_" + std::to_string(quarter) + (clay ? "c" : "");
            if (soft > 0)
                name += "s" + std::to_string(int(soft));
            (void)QImage(image.data, image.cols, image.rows, int(image.step), QImage::Format_BGR888)
                .save(QString::fromStdString(name + ".png"));
        }
    }

    // Splits the picture into row bands drawn in parallel. The bands share the colour and depth
    // buffers without a lock, because each gets its own range of rows.
    void drawTry(bool clay)
    {
        const std::size_t tc = m.tris.size() / 3;
        if (clay)
            clayPics.assign(tc, -1);
        const std::int32_t* pics = clay ? clayPics.data() : m.triPic.data();
        const int bands = std::max(1, std::min(kSide / 64, heads::workerCount()));
        struct Job {
            FaceSearch* self;
            const std::int32_t* pics;
            std::size_t tc;
            int bands;
        } job{this, pics, tc, bands};
        image::parallelRows(
            bands, 1,
            [](int b, int e, void* data) {
                const Job& j = *static_cast<Job*>(data);
                for (int a = b; a < e; ++a) {
                    heads::RasterInput in;
                    // Each band ends on the row where the next begins, also when the division
                    // isn't even: three bands give 0 to 426, 426 to 853 and 853 to 1280.
                    in.row0 = a * kSide / j.bands;
                    in.row1 = (a + 1) * kSide / j.bands;
                    in.W = in.H = kSide;
                    in.colour = j.self->picture.data();
                    in.depth = j.self->depth.data();
                    in.scale = 2;
                    in.tris = j.self->m.tris.data();
                    in.triCount = j.tc;
                    in.sp = j.self->sp.data();
                    in.lit = j.self->lit.data();
                    // Optional arrays are handed over only when they have one entry per vertex, or
                    // per triangle for triBoth; otherwise the rasterizer gets null instead of an
                    // array that is too short.
                    in.uv = j.self->m.uv.size() == j.self->m.basePos.size() ? j.self->m.uv.data() : nullptr;
                    in.triPic = j.pics;
                    in.triBoth = j.self->m.triBoth.size() == j.tc ? j.self->m.triBoth.data() : nullptr;
                    in.levels = &j.self->levels;
                    heads::rasterize(in);
                }
            },
            &job);
    }

    std::optional<float> depthAt(int index, const std::vector<vec3>& pts) const
    {
        return tryDepth().at(pts[std::size_t(index)].x, pts[std::size_t(index)].y);
    }

    // Keeps the network's sign of z, unlike tryFace(), which flips it. That does no harm in
    // trackerLook(), which uses just x and y of these points and takes depth from the rendering.
    static std::vector<vec3> pointsOf(const Mesh& mesh)
    {
        std::vector<vec3> p(mesh.points.size());
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = vec3(mesh.points[i].x(), mesh.points[i].y(), mesh.points[i].z());
        return p;
    }

    // The tracker try: the network straight on 20 fixed crops; the best accepted crop.
    std::optional<Mesh> trackerLook(int quarter, bool clay, double soft)
    {
        // The model's larger side in pixels, normally 0.9 * 1280 = 1152. Crops and eye distances
        // are measured against it.
        const float E = 2 * k * std::max(hi.x - lo.x, hi.y - lo.y);
        const double cx = kSide / 2.0;
        std::optional<Mesh> best;
        for (double size : {1.0, 0.72, 0.5, 0.36})
            for (double up : {0.0, 0.16, -0.16, 0.3, -0.3}) {
                // Crop sizes run from 1267 down to 456 pixels when E is 1152. The centre's y
                // counts upward, so up = 0.16 moves the crop 184 pixels towards the top of the
                // head.
                const double side = size * E * 1.1, cy = kSide / 2.0 + up * E;
                // Profiling runs the network again just to print presences, including those of
                // crops the limits below turn down. Nothing here feeds the choice.
                if (sw.prof) {
                    auto look = net->predict(image, QPointF(cx, cy), side, 0);
                    if (look && look->presence > 0.1f) {
                        const MeshBox box = meshFaceBox(*look);
                        auto again = net->predict(image, box.center, box.side, box.angle);
                        std::printf("HEADTRY q%d%s soft %.0f size %.2f up %.2f first %.2f second %.2f\n", quarter,
                                    clay ? "c" : "", soft, size, up, double(look->presence),
                                    again ? double(again->presence) : -1.0);
                    }
                }
                auto first = net->predict(image, QPointF(cx, cy), side, 0);
                if (!first || !(first->presence > sw.directFirst))
                    continue;
                const MeshBox box = meshFaceBox(*first);
                // The first look only has to hint at a face; its points give a tighter, turned box
                // for the second look, whose presence is the one that counts.
                auto second = net->predict(image, box.center, box.side, box.angle);
                // The bar rises with the best crop so far: after one of 0.8, another of 0.75 is
                // dropped before its depth is examined, and on a tie the earlier crop stays.
                if (!second || !(second->presence > std::max(sw.directSure, best ? best->presence : 0.0f)) ||
                    second->points.size() < 264)
                    continue;
                const auto pts = pointsOf(*second);
                const float e = std::hypot(pts[33].x - pts[263].x, pts[33].y - pts[263].y);
                // The outer eye corners must lie a believable distance apart for the model's size,
                // by default more than 115 and less than 760 pixels when E is 1152.
                if (!(sw.eyesMin * E < e && e < 0.66f * E))
                    continue;
                // Averages the depth under the given points, leaving out those over empty
                // background. It returns 0 when none had depth, so the count has to be checked
                // before the mean is used.
                auto mean = [&](std::initializer_list<int> idx, int& count) {
                    double s = 0;
                    count = 0;
                    for (int i : idx)
                        if (auto d = depthAt(i, pts))
                            s += *d, ++count;
                    return count ? float(s / count) : 0.0f;
                };
                int cheeks = 0, lids = 0, brows = 0;
                const float cheek = mean({50, 280, 205, 425}, cheeks);
                auto nose = depthAt(4, pts);
                if (!nose)
                    nose = depthAt(1, pts);
                if (!nose || cheeks < 3)
                    continue;
                // Positive when the nose is nearer than the cheeks, in eye distances so that the
                // face's size drops out. Cheeks at depth 100, nose at 60 and eyes 160 pixels apart
                // give 0.25.
                const float relief = (cheek - *nose) / e;
                const float lid = mean({159, 145, 386, 374}, lids), brow = mean({105, 334, 50, 280}, brows);
                // Positive when the eyelids lie deeper than the average of brows and cheeks. With
                // fewer than three readings on either side it counts as 0 and can't carry the
                // decision.
                const float socket = lids < 3 || brows < 3 ? 0 : (lid - brow) / e;
                if (sw.prof)
                    std::printf("HEADFIND relief %.2f socket %.2f (quarter %d%s)\n", double(relief), double(socket),
                                quarter, clay ? ", clay" : "");
                // The network also answers to a face merely painted on a flat surface, where
                // relief and socket are both near 0. Either a clear nose relief, in or out but not
                // below -0.8, or clear eye sockets are needed.
                if ((relief > -0.8f && std::fabs(relief) > sw.noseRelief) || socket > sw.socket)
                    best = std::move(second);
            }
        return best;
    }

    // The finder try: OpenCV's face cascade first, then the network around the widest face.
    std::optional<Mesh> finderLook()
    {
        // Loading is attempted once per search, so a missing cascade is logged once. The finder
        // tries then all come back empty, and the search goes on to the tracker tries.
        if (!cascadeTried) {
            cascadeTried = true;
            cv::CascadeClassifier c;
            try {
                if (c.load(kCascade))
                    cascade = std::move(c);
            } catch (const cv::Exception&) {
            }
            if (!cascade)
                platform::log(platform::Category::faces, platform::Level::warning,
                              std::string("face cascade unavailable (install opencv-data): ") + kCascade);
        }
        if (!cascade)
            return std::nullopt;
        // A quarter-size grey picture: the cascade finds faces as well at 320 pixels, in a tenth of the time.
        cv::Mat small, grey;
        cv::resize(image, small, cv::Size(kSide / 4, kSide / 4), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> found;
        try {
            // The smallest face of 24 pixels here is 96 in the full picture.
            cascade->detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(24, 24));
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
        if (found.empty())
            return std::nullopt;
        cv::Rect widest = found.front();
        for (const auto& r : found)
            if (r.width > widest.width)
                widest = r;
        // Back to full size, with y turned upward for the network. A find at (100, 60) sized 80 x
        // 80 has its centre at (560, 400) from the top, so y = 880, and the first crop is 320 *
        // 1.5 = 480 wide.
        const double cx = (widest.x + widest.width / 2.0) * 4, cyTop = (widest.y + widest.height / 2.0) * 4;
        const double side = std::max(widest.width, widest.height) * 4.0;
        auto first = net->predict(image, QPointF(cx, kSide - cyTop), side * 1.5, 0);
        if (!first || !(first->presence > 0.5f) || first->points.size() < 264)
            return std::nullopt;
        const MeshBox box = meshFaceBox(*first);
        auto second = net->predict(image, box.center, box.side, box.angle);
        if (!second || !(second->presence > 0.5f))
            return std::nullopt;
        return second;
    }

    // The dots try's points: the canonical face laid through the user's three dots.
    std::optional<std::vector<vec3>> dottedPoints(const HeadModel::FaceDots& dots)
    {
        auto mapped = [&](const std::vector<float>& d) {
            const vec3 q = M * HeadModel::FaceDots::point(d);
            return vec3(2 * (k * q.x + ox), 2 * (k * q.y + oy), 0);
        };
        const vec3 l = mapped(dots.l), r = mapped(dots.r), mo = mapped(dots.m);
        const auto& canon = canonicalFaceMesh();
        if (canon.size() < 1404)
            return std::nullopt;
        auto c2 = [&](int i) { return vec3(canon[3 * std::size_t(i)], canon[3 * std::size_t(i) + 1], 0); };
        auto midOf = [&](int a, int b) { return vec3((c2(a).x + c2(b).x) / 2, (c2(a).y + c2(b).y) / 2, 0); };
        vec3 A = midOf(33, 133), B = midOf(263, 362);
        const vec3 Cm = midOf(13, 14);
        // Pairs the eyes by which is further left in the picture; a wrong pairing would lay the
        // face on mirrored.
        if ((A.x < B.x) != (l.x < r.x))
            std::swap(A, B);
        const double a11 = B.x - A.x, a12 = Cm.x - A.x, a21 = B.y - A.y, a22 = Cm.y - A.y;
        const double det = a11 * a22 - a12 * a21;
        // Zero when the canonical eyes and mouth lie on one line, which leaves the map
        // undetermined.
        if (!(std::fabs(det) > 1e-12))
            return std::nullopt;
        // map = [r'-l', m'-l'] x inverse([B-A, C-A])
        const double i11 = a22 / det, i12 = -a12 / det, i21 = -a21 / det, i22 = a11 / det;
        const double b11 = r.x - l.x, b12 = mo.x - l.x, b21 = r.y - l.y, b22 = mo.y - l.y;
        // With B - A = (2, 0), C - A = (1, -2) and dots at (200, 0) and (100, -200) from l, det is
        // -4 and the map comes out as a plain scaling by 100.
        const double m11 = b11 * i11 + b12 * i21, m12 = b11 * i12 + b12 * i22, m21 = b21 * i11 + b22 * i21,
                     m22 = b21 * i12 + b22 * i22;
        std::vector<vec3> pts(468);
        std::vector<float> finite;
        for (int i = 0; i < 468; ++i) {
            const double dx = c2(i).x - A.x, dy = c2(i).y - A.y;
            vec3 p(float(l.x + m11 * dx + m12 * dy), float(l.y + m21 * dx + m22 * dy), 0);
            const auto d = tryDepth().at(p.x, p.y);
            // Negated so that larger is nearer, as alignFace() gets it from the network tries too.
            // NaN marks points over background until the median is known.
            p.z = d ? -*d : std::numeric_limits<float>::quiet_NaN();
            if (d)
                finite.push_back(p.z);
            pts[std::size_t(i)] = p;
        }
        // At least 235 of the 468 points must lie on the model. The rest then take the median
        // depth, so that they don't pull the pose far off.
        if (finite.size() < 235)
            return std::nullopt;
        std::sort(finite.begin(), finite.end());
        const float med = finite[finite.size() / 2];
        for (auto& p : pts)
            if (!std::isfinite(p.z))
                p.z = med;
        if (sw.prof) {
            const float eyes = std::hypot(r.x - l.x, r.y - l.y);
            const float mouth = std::hypot((l.x + r.x) / 2 - mo.x, (l.y + r.y) / 2 - mo.y);
            std::printf("HEADFIND by dots: eyes %.0f px apart, mouth %.0f px below\n", double(eyes), double(mouth));
        }
        return pts;
    }

    // Accepts the points of a try: the model moves into the face frame and is cut below its neck.
    // False, with the record as it was, when the pose or the depth can't be had or nothing stays.
    bool accept(std::vector<vec3> pts, bool moveLips)
    {
        // The pose comes from the points as found, before moveLipsToModel() shifts some of them,
        // so moved lips can't tilt the head.
        auto pose = HeadModel::alignFace(pts);
        if (!pose)
            return false;
        const auto& rigid = rigidMeshIndices();
        std::vector<float> values;
        for (auto i : rigid)
            if (auto d = depthAt(int(i), pts))
                values.push_back(pts[i].z + *d);
        // More than half of the rigid points must lie on the model. The check also keeps the
        // median below from indexing an empty list.
        if (!(values.size() * 2 > rigid.size()))
            return false;
        std::sort(values.begin(), values.end());
        const float offset = values[values.size() / 2];
        if (sw.poseDepth) {
            auto own = pts;
            for (auto& p : own)
                if (auto d = tryDepth().at(p.x, p.y))
                    p.z = offset - *d;
            if (auto again = HeadModel::alignFace(own))
                std::printf("HEADFIND pose: tip %.1f by the tracker's depth, %.1f by the model's\n",
                            double(std::asin(std::clamp(pose->R.c[1].z, -1.0f, 1.0f)) * 57.29578f),
                            double(std::asin(std::clamp(again->R.c[1].z, -1.0f, 1.0f)) * 57.29578f));
        }
        if (moveLips)
            heads::moveLipsToModel(pts, tryDepth(), offset);

        const Pose P = *pose;
        const mat3 Rt = P.R.transposed();
        // The pose carries the face frame to the picture by turn, scale and shift, so the way back
        // takes off the shift, turns by the transpose and divides by the scale.
        auto toFace = [&](const vec3& q) {
            const vec3 d = Rt * sub(q, P.t);
            return vec3(d.x / P.s, d.y / P.s, d.z / P.s);
        };
        // Kept so that a try that leaves nothing above the cut changes nothing.
        const auto savedBase = m.basePos, savedNrm = m.baseNrm, savedJaw = m.shapeJaw, savedBlink = m.shapeBlink;
        const auto savedLm = m.faceLm;
        const auto savedRaw = m.headFromRaw;

        std::vector<vec3> lm(468);
        for (std::size_t i = 0; i < 468; ++i)
            lm[i] = toFace(pts[i]);
        // The chin in the try's turned model, for the test of what lies below it.
        const float chinTurned = (pts[152].y / 2 - oy) / k, unitTurned = P.s / (2 * k);
        std::vector<std::uint8_t> lowInTry(m.basePos.size());
        for (std::size_t i = 0; i < m.basePos.size(); ++i) {
            // The turned position has to be taken before basePos[i] is overwritten; both the low
            // test and the new position come from it.
            const vec3 q = M * m.basePos[i];
            lowInTry[i] = q.y < chinTurned - 0.1f * unitTurned;
            const vec3 s(2 * (k * q.x + ox), 2 * (k * q.y + oy), offset + 2 * k * q.z);
            m.basePos[i] = toFace(s);
            if (i < m.baseNrm.size()) {
                vec3 nn = normalized(Rt * (M * m.baseNrm[i]));
                // A missing or degenerate normal becomes +z, so the lighting never receives a zero
                // vector.
                m.baseNrm[i] = nn.x == 0 && nn.y == 0 && nn.z == 0 ? vec3(0, 0, 1) : nn;
            }
        }
        // Raw (as read) to head: (2k / s) Rt M p + Rt ((2 ox, 2 oy, offset) - t) / s.
        HeadModel::RawMap raw;
        const mat3 RM = Rt * M;
        const float f = 2 * k / P.s;
        for (int c = 0; c < 3; ++c)
            raw.m.c[c] = vec3(RM.c[c].x * f, RM.c[c].y * f, RM.c[c].z * f);
        raw.b = toFace(vec3(2 * ox, 2 * oy, offset));
        for (auto* shape : {&m.shapeJaw, &m.shapeBlink})
            for (auto& d : *shape)
                d = raw.m * d;
        m.headFromRaw = raw;
        m.faceLm = std::move(lm);

        if (!heads::cutFoundFace(m, lowInTry)) {
            m.basePos = savedBase;
            m.baseNrm = savedNrm;
            m.shapeJaw = savedJaw;
            m.shapeBlink = savedBlink;
            m.faceLm = savedLm;
            m.headFromRaw = savedRaw;
            return false;
        }
        // Copied after the cut, because the cut also moves vertices below the neck line. From here
        // isHead makes a repeated findFace() return at once.
        m.pos = m.basePos;
        m.nrm = m.baseNrm;
        m.isHead = true;
        ++m.geoStamp;
        return true;
    }

    // One complete try: render, get 468 points from the dots, the tracker or the finder, then
    // accept(). It writes foundBy before the outcome is known, so a failed try leaves its name
    // there until another try or the end of findFace() replaces it.
    bool tryFace(int quarter, bool clay, bool tracker, const HeadModel::FaceDots* dots, double soft, const mat3& turn)
    {
        render(quarter, clay, soft, turn);
        std::vector<vec3> pts;
        float presence = 1;
        if (dots) {
            auto dotted = dottedPoints(*dots);
            if (!dotted)
                return false;
            pts = std::move(*dotted);
            m.foundBy = "your dots";
        } else {
            if (!net)
                return false;
            auto found = tracker ? trackerLook(quarter, clay, soft) : finderLook();
            if (!found || found->points.size() < 468)
                return false;
            presence = found->presence;
            pts.resize(468);
            // Takes the first 468 points, leaving out any further ones, and flips z so that larger
            // is nearer, matching offset - depth in accept().
            for (std::size_t i = 0; i < 468; ++i)
                pts[i] = vec3(found->points[i].x(), found->points[i].y(), -found->points[i].z());
        }
        if (sw.prof)
            std::printf("HEADFIND quarter %d %s %s presence %.2f\n", quarter, clay ? "clay" : "picture",
                        tracker ? "tracker" : "finder", double(presence));
        if (!dots)
            m.foundBy = std::string(tracker ? "tracker" : "finder") + (clay ? ", clay" : "");
        // Lips stay as found for the dots and for the finder on the sharp picture in the model's
        // own colours. In the other tries they are moved to the rendering's profile.
        return accept(std::move(pts), !dots && (tracker || clay || soft > 0));
    }
};

// Runs the tries in a fixed order and stops at the first accepted one, which has by then changed
// the model. The finder goes before the tracker, whose single try can take 40 network runs or
// more, against two for the finder.
void HeadModel::findFace(FaceMesh* net, const ModelProgress& progress)
{
    if (!imported || isHead || basePos.empty())
        return;
    if (auto row = platform::envText("QV_MODEL_PREROT")) {
        for (const auto& r : preRotations())
            if (*row == r.name) {
                for (auto& p : basePos)
                    p = r.turn * p;
                for (auto& n : baseNrm)
                    n = r.turn * n;
                break;
            }
    }
    FaceSearch s{*this, net};
    for (const auto& p : pictures)
        s.levels.push_back(p.levels.empty() ? nullptr : &p.levels.front());

    const auto radii = softRadii();
    const auto turn = faceDots ? dotsTurn(*faceDots) : std::nullopt;
    // Must agree with the loops below: 8 finder and 8 tracker tries, 4 for each of the 5
    // pre-rotations and 4 per blur radius. The default radii make 44, or 45 with usable dots.
    // Progress runs from 0.24 to 0.70, so try 22 of 44 reports 0.47.
    const int total = 16 + 4 * int(preRotations().size() - 1) + 4 * int(radii.size()) + (turn ? 1 : 0);
    int n = 0;
    auto next = [&] {
        ++n;
        if (progress)
            progress("Looking for a face (try " + std::to_string(n) + " of " + std::to_string(total) + ")",
                     0.24 + 0.46 * double(n) / double(total));
    };
    const mat3 identity;
    // The dots' own turn already brings the face to the front, so a single quarter is enough.
    if (turn) {
        next();
        if (s.tryFace(0, false, false, &*faceDots, 0, *turn))
            return;
    }
    for (bool clay : {false, true})
        for (int q = 0; q < 4; ++q) {
            next();
            if (s.tryFace(q, clay, false, nullptr, 0, identity))
                return;
        }
    for (std::size_t r = 1; r < preRotations().size(); ++r)
        for (int q = 0; q < 4; ++q) {
            next();
            if (s.tryFace(q, false, false, nullptr, 0, preRotations()[r].turn)) {
                foundBy += std::string(", ") + preRotations()[r].name + " up";
                return;
            }
        }
    for (bool clay : {false, true})
        for (int q = 0; q < 4; ++q) {
            next();
            if (s.tryFace(q, clay, true, nullptr, 0, identity))
                return;
        }
    // Blurred tries look at the front quarter only, in both colourings and with both ways of
    // looking.
    for (double radius : radii)
        for (bool tracker : {false, true})
            for (bool clay : {false, true}) {
                next();
                if (s.tryFace(0, clay, tracker, nullptr, radius, identity)) {
                    foundBy += ", smoothed";
                    return;
                }
            }
    // Removes the name left by the last failed try.
    foundBy.clear();
}

}  // namespace facetta

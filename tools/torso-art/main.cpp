// The built-in torso packs, drawn frame by frame with QPainter:
//   "suit": a jacket with its arms drawn in, clips as stacked-alpha MPEG-4 (colour over alpha), a
//           right and a left pointing pose and the signature flex;
//   "hoodie": a hoodie whose arms the engine draws (so they point), clips as sprite sheets;
//   "sweatshirt": the same cut in mustard, drawn only when named (a content pack carries it).
// Each gets "torso_<name>.json" and "torso_<name>_thumb.jpg". Shapes only (no text), so no
// windowing system is needed.

#include "tools/clip/ClipIO.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The size of one frame, used for the drawing, the sheet cells, the stacked video and the JSON.
// The shapes are drawn with plain numbers made for this size (128 is the middle, 320 the bottom
// edge), so changing it here alone would not scale them.
constexpr int kW = 256, kH = 320;
// Goes into both the video files and the JSON, which keeps the two in step.
constexpr double kFps = 24;
constexpr double kPi = 3.14159265358979323846;

// Where the body's parts are in one frame (pack pixels, y down); angles in degrees, 90 = down.
struct Pose {
    // y points down, so a negative value lifts the body. shoulderUp works the other way: it is
    // subtracted from y, so a positive value raises.
    double bodyDy = 0;           // the whole body up or down
    double shoulderUp = 0;       // shoulders raised
    double lean = 0;             // degrees the body leans (about the waist)
    // 0 points right, 180 left and -90 up. The forearm's angle is absolute, not relative to the
    // upper arm, so turning the upper arm alone moves the elbow and leaves the forearm's direction
    // as it was. Left and right are the picture's sides.
    double la1 = 100, la2 = 95;  // left arm: upper, forearm
    double ra1 = 80, ra2 = 85;   // right arm
    double sparkle = -1;         // celebration sparkles' phase, < 0 none
};

// A smooth step from 0 to 1 that starts and ends with no speed. Input outside 0 to 1 is clamped;
// 0.25 gives 0.156 and 0.5 gives 0.5.
double ease(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Blends the angles as plain numbers, not along the shortest turn, so the number chosen for a
// target decides the way an arm swings. From 100 to 200 the left arm goes out to the side through
// 150; -160 is the same direction as 200 but would take it across the body.
Pose mix(const Pose& a, const Pose& b, double t)
{
    Pose p;
    p.bodyDy = mix(a.bodyDy, b.bodyDy, t);
    p.shoulderUp = mix(a.shoulderUp, b.shoulderUp, t);
    p.lean = mix(a.lean, b.lean, t);
    p.la1 = mix(a.la1, b.la1, t);
    p.la2 = mix(a.la2, b.la2, t);
    p.ra1 = mix(a.ra1, b.ra1, t);
    p.ra2 = mix(a.ra2, b.ra2, t);
    // Taken whole from b, because a negative value means "none" and a blend with -1 would not be a
    // phase.
    p.sparkle = b.sparkle;
    return p;
}

// The unit vector for an angle, in picture coordinates with y down.
QPointF dirOf(double degrees)
{
    const double r = degrees * kPi / 180;
    return {std::cos(r), std::sin(r)};
}

// hoodie chooses between hood, pocket and cords on one side and shirt, tie and lapels on the
// other. shirt colours the cords as well, and accent is used for the tie only.
struct Look {
    QColor cloth, clothDark, shirt, accent, skin;
    bool hoodie = false;
    bool drawArms = true;
};

// neckOf starts from this point, so it has to stay on the neck that drawFrame draws, which spans x
// 110 to 146 and y 100 to 170.
const QPointF kNeck(128, 150);  // bottom of the neck at rest

// Finds the elbow 62 pixels along a1 and the hand 56 pixels further along a2, then draws the
// sleeve and the hand over its end.
void drawArm(QPainter& p, QPointF shoulder, double a1, double a2, const Look& look)
{
    const QPointF elbow = shoulder + dirOf(a1) * 62;
    const QPointF hand = elbow + dirOf(a2) * 56;
    QPen sleeve(look.clothDark, 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(sleeve);
    QPainterPath arm(shoulder);
    arm.lineTo(elbow);
    arm.lineTo(hand);
    p.drawPath(arm);
    // The same path again, 24 wide over 30, so a dark rim of 3 pixels is left on each side. The
    // hand gets its rim in the same way, from a smaller circle moved up and left.
    sleeve.setColor(look.cloth);
    sleeve.setWidth(24);
    p.setPen(sleeve);
    p.drawPath(arm);
    p.setPen(Qt::NoPen);
    p.setBrush(look.skin.darker(115));
    p.drawEllipse(hand, 14, 14);
    p.setBrush(look.skin);
    p.drawEllipse(hand + QPointF(-2, -2), 11.5, 11.5);
}

// One frame of the body in `pose`.
QImage drawFrame(const Pose& pose, const Look& look)
{
    QImage img(kW, kH, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Read from the bottom up: the body turns about (128, 320), the middle of the bottom edge, and
    // is then moved by bodyDy. neckOf repeats this by hand, so the two must change together.
    p.translate(128, 320 + pose.bodyDy);
    p.rotate(pose.lean);
    p.translate(-128, -320);
    const double up = pose.shoulderUp;
    // Only the upper points take the lift; the hem stays where it is, so raised shoulders stretch
    // the torso. The shoulders lie 76 pixels either side of the middle.
    const QPointF ls(52, 184 - up), rs(204, 184 - up);

    // Neck.
    p.setPen(Qt::NoPen);
    p.setBrush(look.skin.darker(112));
    p.drawRoundedRect(QRectF(110, 100, 36, 70), 12, 12);
    // Drawn before the torso, which then covers the hood's lower edge. The order of drawing is the
    // only depth there is here.
    if (look.hoodie) {
        p.setBrush(look.clothDark);
        QPainterPath hood;
        hood.moveTo(70, 176 - up);
        hood.cubicTo(70, 120 - up, 186, 120 - up, 186, 176 - up);
        hood.closeSubpath();
        p.drawPath(hood);
    }
    // Torso.
    QPainterPath torso;
    torso.moveTo(64, 168 - up);
    torso.cubicTo(30, 172 - up, 30, 200 - up, 36, 230);
    // The hem lies at 322, just past the frame's bottom edge at 320, so at rest the edge cuts the
    // cloth.
    torso.lineTo(52, 322);
    torso.lineTo(204, 322);
    torso.lineTo(220, 230);
    torso.cubicTo(226, 200 - up, 226, 172 - up, 192, 168 - up);
    torso.closeSubpath();
    QLinearGradient shade(QPointF(30, 0), QPointF(226, 0));
    shade.setColorAt(0, look.clothDark);
    shade.setColorAt(0.35, look.cloth);
    shade.setColorAt(1, look.clothDark);
    p.setBrush(shade);
    p.drawPath(torso);
    if (look.hoodie) {
        p.setBrush(look.clothDark);
        p.drawRoundedRect(QRectF(84, 262, 88, 44), 14, 14);
        p.setPen(QPen(look.shirt, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(116, 172 - up), QPointF(112, 226));
        p.drawLine(QPointF(140, 172 - up), QPointF(144, 226));
        p.setPen(Qt::NoPen);
        p.setBrush(look.shirt);
        p.drawEllipse(QPointF(112, 228), 4, 4);
        p.drawEllipse(QPointF(144, 228), 4, 4);
    } else {
        // Shirt, tie and lapels.
        QPainterPath shirt;
        shirt.moveTo(100, 166 - up);
        shirt.lineTo(156, 166 - up);
        shirt.lineTo(128, 262);
        shirt.closeSubpath();
        p.setBrush(look.shirt);
        p.drawPath(shirt);
        QPainterPath tie;
        tie.moveTo(122, 172 - up);
        tie.lineTo(134, 172 - up);
        tie.lineTo(138, 236);
        tie.lineTo(128, 252);
        tie.lineTo(118, 236);
        tie.closeSubpath();
        p.setBrush(look.accent);
        p.drawPath(tie);
        p.setBrush(look.clothDark);
        // side mirrors the lapel about x = 128. Its upper corners fall at 100 and 156, the same as
        // the shirt's.
        for (int side : {-1, 1}) {
            QPainterPath lapel;
            lapel.moveTo(128 + side * 28, 166 - up);
            lapel.lineTo(128 + side * 4, 262);
            lapel.lineTo(128 + side * 38, 206);
            lapel.closeSubpath();
            p.drawPath(lapel);
        }
    }
    // Sleeves over the jacket, so that gestures across the body show.
    if (look.drawArms) {
        drawArm(p, ls, pose.la1, pose.la2, look);
        drawArm(p, rs, pose.ra1, pose.ra2, look);
    }
    if (pose.sparkle >= 0) {
        // Back to plain frame coordinates, so the sparkles circle the picture and don't lean or
        // hop with the body.
        p.resetTransform();
        for (int i = 0; i < 7; ++i) {
            const double a = i * 2 * kPi / 7 + pose.sparkle * 2;
            const QPointF c(128 + std::cos(a) * 104, 150 + std::sin(a) * 120);
            p.setBrush(QColor::fromHsv((i * 50) % 360, 200, 255));
            // The radius swings between 2 and 8 pixels, and adding i puts each sparkle at another
            // point of that swing.
            p.drawEllipse(c, 5 + 3 * std::sin(pose.sparkle * 6 + i), 5 + 3 * std::sin(pose.sparkle * 6 + i));
        }
    }
    return img;
}

using Motion = std::function<Pose(int frame, int count)>;

// motion is called for each frame from 0 to count - 1 and also gets the count, so it can place the
// frame within the clip.
struct ClipPlan {
    std::string name;
    int count;
    Motion motion;
};

// The slow sway at rest. t counts whole turns, so 0 and 1 give the same pose and clips that begin
// and end there join up. The arms move by equal and opposite angles, mirroring each other.
Pose rest(double t)
{
    Pose p;
    p.bodyDy = 2 * std::sin(2 * kPi * t);
    p.la1 = 100 + 3 * std::sin(2 * kPi * t);
    p.ra1 = 80 - 3 * std::sin(2 * kPi * t);
    return p;
}

// Goes from rest to `to`, stays, and back.
Pose gesture(int f, int n, const Pose& to)
{
    // Divides by n - 1 so that the last frame reaches exactly 1 and the clip ends at rest; max
    // keeps a clip of one frame from dividing by zero.
    const double t = double(f) / std::max(1, n - 1);
    // Rises over the first 30 % of the clip, holds, and falls over the last 30 %. In the 30-frame
    // "point" clip, frames 9 to 20 hold the full pose.
    const double w = t < 0.3 ? ease(t / 0.3) : t > 0.7 ? ease((1 - t) / 0.3) : 1.0;
    return mix(rest(t), to, w);
}

std::vector<ClipPlan> talkClips()
{
    std::vector<ClipPlan> clips;
    // Divides by n, not n - 1: the last frame, 47/48, is one step before the first, so the loop
    // doesn't show the same pose twice.
    clips.push_back({"idle", 48, [](int f, int n) { return rest(double(f) / n); }});
    clips.push_back({"explain", 36, [](int f, int n) {
                         Pose to;
                         const double t = double(f) / n;
                         to.la1 = 115;
                         // The target is worked out anew for each frame, so the gesture blends
                         // towards a moving pose. 4π makes the forearm swing twice over the clip,
                         // between 8 and 32 degrees.
                         to.la2 = 20 + 12 * std::sin(4 * kPi * t);
                         to.ra1 = 70;
                         to.ra2 = -35 + 15 * std::sin(4 * kPi * t + 1);
                         to.lean = 2 * std::sin(2 * kPi * t);
                         return gesture(f, n, to);
                     }});
    clips.push_back({"count", 36, [](int f, int n) {
                         Pose to;
                         to.ra1 = 60;
                         // Three beats over the clip, with the forearm close to straight up,
                         // between -90 and -70 degrees.
                         to.ra2 = -80 + 10 * std::sin(6 * kPi * double(f) / n);
                         to.la1 = 110;
                         to.la2 = 40;
                         return gesture(f, n, to);
                     }});
    clips.push_back({"shrug", 24, [](int f, int n) {
                         Pose to;
                         to.shoulderUp = 12;
                         // An angle is mirrored to the other arm as 180 minus itself: 115 becomes
                         // 65 and 185 becomes -5.
                         to.la1 = 115;
                         to.la2 = 185;
                         to.ra1 = 65;
                         to.ra2 = -5;
                         return gesture(f, n, to);
                     }});
    clips.push_back({"celebrate", 36, [](int f, int n) {
                         Pose to;
                         const double t = double(f) / n;
                         // The absolute sine gives three hops of up to 10 pixels, all upwards.
                         to.bodyDy = -10 * std::abs(std::sin(3 * kPi * t));
                         to.la1 = -130;
                         to.la2 = -105;
                         to.ra1 = -50;
                         to.ra2 = -75;
                         // mix takes this unblended and t is never negative, so the sparkles show
                         // in every frame, the resting ends included.
                         to.sparkle = t;
                         return gesture(f, n, to);
                     }});
    clips.push_back({"point", 30, [](int f, int n) {
                         Pose to;
                         to.ra1 = 5;
                         to.ra2 = -5;
                         to.lean = 3;
                         return gesture(f, n, to);
                     }});
    return clips;
}

// A pointing pose: raising over `up` frames and lowering over as many.
Pose pointing(int f, int up, bool left)
{
    // Folds the second half back on the first. With up = 8, frames 0 to 7 give 0 to 7 and frames 8
    // to 15 give 7 down to 0, so the full pose is held for two frames.
    const int r = f < up ? f : 2 * up - 1 - f;
    // up has to be at least 2, or this divides by zero.
    const double w = ease(double(r) / (up - 1));
    Pose to;
    if (left) {
        // 200 and 205 are the mirror images of -20 and -25 below, both pointing out and a little
        // upwards.
        to.la1 = 200;
        to.la2 = 205;
        to.lean = -4;
    } else {
        to.ra1 = -20;
        to.ra2 = -25;
        to.lean = 4;
    }
    return mix(rest(0), to, w);
}

Pose flexing(int f, int n, int hold)
{
    // The full pose falls on frame hold. With n = 30 and hold = 12 it rises over 12 steps and
    // falls over 17, reaching rest on frame 29. hold must not be 0; max covers a hold on the last
    // frame.
    const double t = f <= hold ? ease(double(f) / hold) : ease(double(n - 1 - f) / std::max(1, n - 1 - hold));
    Pose to;
    to.la1 = 185;
    to.la2 = -95;
    to.ra1 = -5;
    to.ra2 = -85;
    to.shoulderUp = 6;
    to.bodyDy = -4;
    return mix(rest(0), to, t);
}

// The neck point of a frame (pack pixels) and its tilt, following the body's lean and lift.
nlohmann::json neckOf(const Pose& pose)
{
    const double a = pose.lean * kPi / 180;
    const QPointF pivot(128, 320 + pose.bodyDy);
    // The neck follows the raised shoulders by half their lift.
    const QPointF rel = kNeck - QPointF(128, 320) + QPointF(0, -pose.shoulderUp * 0.5);
    // The same turn about the bottom middle as in drawFrame. With a lean of 4 and nothing else
    // moved, the neck goes from (128, 150) to about (139.9, 150.4).
    const QPointF at(pivot.x() + rel.x() * std::cos(a) - rel.y() * std::sin(a),
                     pivot.y() + rel.x() * std::sin(a) + rel.y() * std::cos(a));
    // An array of x, y and the tilt in radians, with the sign opposite to drawFrame's turn.
    return {at.x(), at.y(), -a};
}

// Colour over alpha, one above the other, in one picture of kW × 2kH.
void writeStacked(cliptool::ClipWriter& out, const QImage& frame)
{
    // Twice the frame's height, which has to match the size writeClip opens the writer with.
    auto buffer = platform::PixelBuffer::create(kW, 2 * kH);
    for (int y = 0; y < kH; ++y) {
        // On a little-endian machine this format lies in memory as blue, green, red, alpha, so the
        // colour bytes can be copied in order and alpha is byte 3.
        const auto* s = reinterpret_cast<const std::uint8_t*>(frame.constScanLine(y));
        std::uint8_t* c = buffer->row(y);
        std::uint8_t* m = buffer->row(kH + y);
        for (int x = 0; x < kW; ++x) {
            const int a = s[4 * x + 3];
            // Divides the premultiplied colour by alpha again, with rounding: 64 at alpha 128
            // gives (64 * 255 + 64) / 128 = 128. Fully clear pixels become black, which avoids
            // dividing by zero.
            for (int k = 0; k < 3; ++k)
                c[4 * x + k] = a ? std::uint8_t(std::min(255, (s[4 * x + k] * 255 + a / 2) / a)) : 0;
            c[4 * x + 3] = 255;
            // Alpha goes into the lower half as a grey level. Both halves are opaque themselves,
            // so the transparency travels only as picture content.
            m[4 * x + 0] = m[4 * x + 1] = m[4 * x + 2] = std::uint8_t(a);
            m[4 * x + 3] = 255;
        }
    }
    out.write(*buffer);
}

void writeThumb(const QImage& frame, const std::filesystem::path& file)
{
    // JPEG has no alpha, so the frame is laid over an opaque dark grey first.
    QImage thumb(frame.size(), QImage::Format_RGB32);
    thumb.fill(QColor(58, 58, 64));
    QPainter p(&thumb);
    p.drawImage(0, 0, frame);
    p.end();
    // Scaled from 320 to 120 high, which makes the thumbnail 96 × 120.
    if (!thumb.scaledToHeight(120, Qt::SmoothTransformation).save(QString::fromStdString(file.string()), "JPG", 90))
        throw std::runtime_error("cannot write " + file.string());
}

using Frames = std::vector<QImage>;

// Writes one clip, named base_clip, either as a stacked video or as one sprite sheet. cols matters
// for the sheet only.
void writeClip(const std::filesystem::path& dir, const std::string& base, const std::string& clip,
               const Frames& frames, bool video, int cols)
{
    if (video) {
        cliptool::ClipWriter out((dir / (base + "_" + clip + ".mp4")).string(), kW, 2 * kH, kFps);
        for (const QImage& f : frames)
            writeStacked(out, f);
        out.finish();
        return;
    }
    // Rounds up: 36 frames in 8 columns need 5 rows, and the 4 cells left over stay transparent.
    const int rows = (int(frames.size()) + cols - 1) / cols;
    QImage sheet(kW * cols, kH * rows, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter p(&sheet);
    // Frames run left to right, then down: with 8 columns, frame 10 lands in column 2 of row 1.
    for (int i = 0; i < int(frames.size()); ++i)
        p.drawImage((i % cols) * kW, (i / cols) * kH, frames[std::size_t(i)]);
    p.end();
    const auto file = dir / (base + "_" + clip + ".png");
    if (!sheet.save(QString::fromStdString(file.string()), "PNG"))
        throw std::runtime_error("cannot write " + file.string());
}

void writeJson(const std::filesystem::path& file, const nlohmann::json& j)
{
    std::ofstream out(file);
    out << j.dump(2) << "\n";
    // A file that could not be opened leaves the stream failed as well, so this one test covers
    // opening and writing.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

nlohmann::json baseMeta(int cols)
{
    nlohmann::json j;
    j["frameW"] = kW;
    j["frameH"] = kH;
    // Has to be the number of columns the sheets are written with; makeHooded passes the same
    // constant to both. The suit's clips are videos, and it passes 1.
    j["cols"] = cols;
    j["fps"] = kFps;
    j["head"] = {{"x", 128}, {"y", 62}, {"w", 72}};
    j["grab"] = {40, 216};
    // Frames 0 and 24 are where the sway of the 48-frame idle clip passes through its middle. A
    // change to that clip's length has to be carried over here.
    j["exits"] = {{"idle", {0, 24}}};
    return j;
}

Frames framesOf(int n, const std::function<Pose(int)>& motion, const Look& look)
{
    Frames f;
    for (int i = 0; i < n; ++i)
        f.push_back(drawFrame(motion(i), look));
    return f;
}

// Draws each clip and notes its frame count in meta as it goes. The JSON is written after the
// clips, so an error in one of them ends the work before a JSON that names it.
void makeSuit(const std::filesystem::path& dir)
{
    Look look{QColor(44, 58, 96),
              QColor(28, 36, 64),
              QColor(240, 240, 236),
              QColor(200, 40, 52),
              QColor(236, 188, 150),
              false,
              true};
    const std::string base = "torso_suit";
    nlohmann::json meta = baseMeta(1);
    for (const ClipPlan& c : talkClips()) {
        writeClip(dir, base, c.name,
                  framesOf(
                      c.count, [&](int f) { return c.motion(f, c.count); }, look),
                  true, 1);
        meta["clips"][c.name] = c.count;
    }
    // Used for the clip's length (2 * up = 16 frames), for the motion and for the JSON, so the
    // three agree.
    constexpr int up = 8;
    nlohmann::json poses = nlohmann::json::array();
    for (bool left : {false, true}) {
        const std::string clip = left ? "point_left" : "point_right";
        writeClip(dir, base, clip,
                  framesOf(
                      2 * up, [&](int f) { return pointing(f, up, left); }, look),
                  true, 1);
        meta["clips"][clip] = 2 * up;
        nlohmann::json neck = nlohmann::json::array();
        // Neck points are stored for the raising half only: pointing lowers through the same poses
        // in reverse.
        for (int f = 0; f < up; ++f)
            neck.push_back(neckOf(pointing(f, up, left)));
        poses.push_back({{"clip", clip}, {"up", up}, {"neck", neck}, {"angle", 0.5}, {"left", left}});
    }
    meta["poses"] = poses;
    meta["aimDrop"] = 30;
    constexpr int flexCount = 30, hold = 12;
    writeClip(dir, base, "flex",
              framesOf(
                  flexCount, [&](int f) { return flexing(f, flexCount, hold); }, look),
              true, 1);
    meta["clips"]["flex"] = flexCount;
    nlohmann::json neck = nlohmann::json::array();
    // Here each frame is stored, because the way down takes more frames than the way up and is not
    // its mirror image.
    for (int f = 0; f < flexCount; ++f)
        neck.push_back(neckOf(flexing(f, flexCount, hold)));
    meta["signature"] = {{"clip", "flex"}, {"hold", hold}, {"holdFor", 1.5}, {"neck", neck}};
    writeJson(dir / (base + ".json"), meta);
    // The thumbnail shows the frame where the flex is complete.
    writeThumb(drawFrame(flexing(hold, flexCount, hold), look), dir / (base + "_thumb.jpg"));
}

// A hooded top whose arms the engine draws, clips as sprite sheets.
void makeHooded(const std::filesystem::path& dir, const std::string& name, const Look& look)
{
    const std::string base = "torso_" + name;
    constexpr int cols = 8;
    nlohmann::json meta = baseMeta(cols);
    for (const ClipPlan& c : talkClips()) {
        writeClip(dir, base, c.name,
                  framesOf(
                      c.count, [&](int f) { return c.motion(f, c.count); }, look),
                  false, cols);
        meta["clips"][c.name] = c.count;
    }
    const auto sleeve = look.cloth, skin = look.skin;
    // Colours go in as fractions from 0 to 1, taken from the same look as the frames so that arms
    // and body match. The shoulder points sit close to those in drawFrame and have to follow if
    // the cut changes.
    meta["arms"] = {{"shoulders", {{50, 188}, {206, 188}}},
                    {"sleeve", {sleeve.redF(), sleeve.greenF(), sleeve.blueF()}},
                    {"skin", {skin.redF(), skin.greenF(), skin.blueF()}}};
    writeJson(dir / (base + ".json"), meta);
    writeThumb(drawFrame(rest(0), look), dir / (base + "_thumb.jpg"));
}

void makeHoodie(const std::filesystem::path& dir)
{
    // The closing true and false choose the hooded cut and leave the arms out of the frames.
    makeHooded(dir, "hoodie",
               {QColor(60, 150, 110), QColor(36, 102, 74), QColor(250, 250, 250), QColor(250, 250, 250),
                QColor(214, 160, 122), true, false});
}

// Not built in: the content pack of the project's own pack server carries it.
void makeSweatshirt(const std::filesystem::path& dir)
{
    makeHooded(dir, "sweatshirt",
               {QColor(222, 168, 52), QColor(170, 120, 30), QColor(90, 60, 20), QColor(90, 60, 20),
                QColor(160, 110, 80), true, false});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillora-torso-art OUT_DIR [suit|hoodie|sweatshirt ...]\n");
        return 2;
    }
    const std::map<std::string, void (*)(const std::filesystem::path&)> makers{{"suit", makeSuit},
                                                                               {"hoodie", makeHoodie},
                                                                               {"sweatshirt", makeSweatshirt}};
    // Empty when only the folder is given; the check on argc above keeps the range valid.
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty())
        names = {"suit", "hoodie"};
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        for (const auto& name : names) {
            auto maker = makers.find(name);
            if (maker == makers.end()) {
                // Names are looked up one at a time, so torsos listed before an unknown one have
                // already been written when the tool stops with 2.
                std::fprintf(stderr, "quillora-torso-art: no torso named %s\n", name.c_str());
                return 2;
            }
            maker->second(dir);
        }
    } catch (const std::exception& e) {
        // Failed writes arrive here as exceptions from the makers and end the run with 1; files
        // finished before that stay in the folder.
        std::fprintf(stderr, "quillora-torso-art: %s\n", e.what());
        return 1;
    }
    return 0;
}

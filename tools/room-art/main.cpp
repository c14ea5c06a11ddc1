// The built-in company of the room, drawn: three exercising elves, a potted plant and a walking dog
// as props, and an elf who walks through as a visitor. Each is a sprite sheet ("prop_<name>.png",
// "visitor_<name>.png") with its description and a list picture; with a second argument, one contact
// sheet of every frame for checking by eye. "--only" names the sheets to draw ("prop_dog"), among
// them the spotty dog and the red elf, which only the project's content packs carry.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double pi = 3.14159265358979323846;

double rad(double degrees)
{
    return degrees * pi / 180;
}

// From p, a limb of length l at angle a (0 points down, positive swings toward +x, the way the figure faces).
QPointF limb(QPointF p, double l, double a)
{
    return {p.x() + l * std::sin(a), p.y() + l * std::cos(a)};
}

// The knee (or elbow) between a and b for segments l1 and l2, bent toward `side` (+1: toward +x).
QPointF joint(QPointF a, QPointF b, double l1, double l2, int side)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double d = std::hypot(dx, dy);
    d = std::clamp(d, std::abs(l1 - l2) + 1e-3, l1 + l2 - 1e-3);
    const double along = (l1 * l1 - l2 * l2 + d * d) / (2 * d);
    const double h = std::sqrt(std::max(0.0, l1 * l1 - along * along));
    const double ux = dx / d, uy = dy / d;
    QPointF m(a.x() + ux * along, a.y() + uy * along);
    // Perpendicular; choose the one toward `side`.
    QPointF n(-uy, ux);
    if (n.x() * side < 0)
        n = -n;
    return m + n * h;
}

struct Palette {
    QColor skin{241, 201, 168}, tunic{42, 140, 72}, tunicDark{30, 104, 54}, hat{204, 42, 52}, trim{250, 246, 236},
        belt{70, 44, 30}, boot{64, 40, 28}, bootDark{44, 28, 20}, hair{150, 92, 40};
};

// One elf. Joints in frame pixels (y down). `kettle`: a kettlebell in the hands.
struct Elf {
    QPointF hip, neck, head;
    QPointF kneeF, ankleF, kneeB, ankleB;  // front (near) and back (far) legs
    QPointF elbowF, handF, elbowB, handB;
    double u = 1;  // unit: frame height / 360
    bool kettle = false;
};

void stroke(QPainter& p, QPointF a, QPointF b, QColor c, double w)
{
    QPen pen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(a, b);
}

void drawElf(QPainter& p, const Elf& e, const Palette& c)
{
    const double u = e.u;
    p.setRenderHint(QPainter::Antialiasing);
    // Far limbs first, a shade darker.
    auto leg = [&](QPointF knee, QPointF ankle, bool far) {
        stroke(p, e.hip, knee, far ? c.tunicDark : c.tunic, 26 * u);
        stroke(p, knee, ankle, far ? c.bootDark.lighter(150) : QColor(88, 120, 60), 20 * u);
        // Boot: a rounded toe pointing forward.
        QPainterPath boot;
        boot.addRoundedRect(QRectF(ankle.x() - 12 * u, ankle.y() - 10 * u, 36 * u, 20 * u), 9 * u, 9 * u);
        p.setPen(Qt::NoPen);
        p.setBrush(far ? c.bootDark : c.boot);
        p.drawPath(boot);
    };
    auto arm = [&](QPointF elbow, QPointF hand, bool far) {
        const QPointF shoulder = e.neck + QPointF(0, 14 * u);
        stroke(p, shoulder, elbow, far ? c.tunicDark : c.tunic, 20 * u);
        stroke(p, elbow, hand, far ? c.tunicDark : c.tunic, 17 * u);
        p.setPen(Qt::NoPen);
        p.setBrush(far ? c.skin.darker(112) : c.skin);
        p.drawEllipse(hand, 10 * u, 10 * u);
    };
    leg(e.kneeB, e.ankleB, true);
    arm(e.elbowB, e.handB, true);
    // Tunic: a rounded body from neck to hip, flared at the hem.
    {
        const QPointF d = e.hip - e.neck;
        const double len = std::hypot(d.x(), d.y());
        const double ang = std::atan2(d.x(), d.y());
        p.save();
        p.translate(e.neck);
        p.rotate(-ang * 180 / pi);
        QPainterPath body;
        body.moveTo(-22 * u, 4 * u);
        body.cubicTo(-30 * u, len * 0.5, -40 * u, len * 0.9, -42 * u, len + 14 * u);
        body.lineTo(42 * u, len + 14 * u);
        body.cubicTo(40 * u, len * 0.9, 30 * u, len * 0.5, 22 * u, 4 * u);
        body.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c.tunic);
        p.drawPath(body);
        // Hem zigzag and belt.
        QPainterPath hem;
        for (int i = 0; i <= 6; ++i)
            hem.lineTo(-42 * u + i * 14 * u, len + (i % 2 ? 24 : 14) * u);
        hem.lineTo(42 * u, len + 14 * u);
        hem.lineTo(-42 * u, len + 14 * u);
        p.drawPath(hem.translated(0, 0));
        p.setBrush(c.belt);
        p.drawRect(QRectF(-34 * u, len * 0.62, 68 * u, 10 * u));
        p.setBrush(QColor(230, 190, 60));
        p.drawRect(QRectF(-7 * u, len * 0.62 - 2 * u, 14 * u, 14 * u));
        p.restore();
    }
    leg(e.kneeF, e.ankleF, false);
    // Head: face, ear, nose, eye, cheek; a pointed hat with a pompom.
    p.setPen(Qt::NoPen);
    p.setBrush(c.skin);
    QPainterPath ear;
    ear.moveTo(e.head + QPointF(-14 * u, -6 * u));
    ear.lineTo(e.head + QPointF(-44 * u, -22 * u));
    ear.lineTo(e.head + QPointF(-12 * u, 8 * u));
    ear.closeSubpath();
    p.drawPath(ear);
    p.drawEllipse(e.head, 30 * u, 32 * u);
    p.setBrush(c.hair);
    p.drawEllipse(QRectF(e.head.x() - 32 * u, e.head.y() - 20 * u, 22 * u, 30 * u));
    p.setBrush(c.skin.darker(108));
    p.drawEllipse(e.head + QPointF(30 * u, 4 * u), 8 * u, 7 * u);
    p.setBrush(QColor(40, 30, 30));
    p.drawEllipse(e.head + QPointF(14 * u, -4 * u), 4 * u, 5 * u);
    p.setBrush(QColor(236, 140, 140, 160));
    p.drawEllipse(e.head + QPointF(12 * u, 12 * u), 8 * u, 5 * u);
    {
        QPainterPath hat;
        const QPointF h = e.head;
        hat.moveTo(h + QPointF(-34 * u, -12 * u));
        hat.cubicTo(h + QPointF(-30 * u, -60 * u), h + QPointF(-10 * u, -90 * u), h + QPointF(-58 * u, -104 * u));
        hat.cubicTo(h + QPointF(10 * u, -86 * u), h + QPointF(30 * u, -50 * u), h + QPointF(34 * u, -14 * u));
        hat.closeSubpath();
        p.setBrush(c.hat);
        p.drawPath(hat);
        p.setBrush(c.trim);
        p.drawRoundedRect(QRectF(h.x() - 37 * u, h.y() - 22 * u, 74 * u, 14 * u), 7 * u, 7 * u);
        p.drawEllipse(h + QPointF(-58 * u, -104 * u), 11 * u, 11 * u);
    }
    arm(e.elbowF, e.handF, false);
    if (e.kettle) {
        const QPointF k = (e.handF + e.handB) * 0.5 + QPointF(0, 20 * u);
        p.setBrush(QColor(40, 44, 52));
        p.drawEllipse(k, 22 * u, 20 * u);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(40, 44, 52), 6 * u));
        p.drawArc(QRectF(k.x() - 13 * u, k.y() - 34 * u, 26 * u, 26 * u), 0, 180 * 16);
    }
}

// The skeleton from a few numbers: where the hip and feet are, the torso's lean, the arms' aims.
struct ElfPose {
    double hipDrop = 0;               // the hip lowered by this many units
    double hipShift = 0;              // and moved forward
    double lean = 0;                  // torso lean forward, degrees
    QPointF footF, footB;             // ankles, units from the frame's bottom middle (y up)
    double armF = 10, armB = -10;     // upper arms, degrees from down (forward positive)
    double elbowF = 20, elbowB = 20;  // forearms bent forward by this much more
    bool kettle = false;
};

Elf rig(const ElfPose& q, double fw, double fh)
{
    Elf e;
    e.u = fh / 440;  // room above the head for the hat
    const double u = e.u;
    const QPointF base(fw / 2, fh - 14 * u);
    e.hip = base + QPointF(q.hipShift * u, -(150 - q.hipDrop) * u);
    e.neck = limb(e.hip, 98 * u, pi - rad(q.lean));
    e.head = limb(e.neck, 34 * u, pi - rad(q.lean * 0.6));
    e.ankleF = base + QPointF(q.footF.x() * u, -q.footF.y() * u);
    e.ankleB = base + QPointF(q.footB.x() * u, -q.footB.y() * u);
    e.kneeF = joint(e.hip, e.ankleF, 74 * u, 70 * u, +1);
    e.kneeB = joint(e.hip, e.ankleB, 74 * u, 70 * u, +1);
    const QPointF shoulder = e.neck + QPointF(0, 14 * u);
    e.elbowF = limb(shoulder, 48 * u, rad(q.armF));
    e.handF = limb(e.elbowF, 44 * u, rad(q.armF + q.elbowF));
    e.elbowB = limb(shoulder, 48 * u, rad(q.armB));
    e.handB = limb(e.elbowB, 44 * u, rad(q.armB + q.elbowB));
    e.kettle = q.kettle;
    return e;
}

ElfPose walkPose(int i, int n)
{
    const double f = 2 * pi * i / n;
    ElfPose q;
    q.footF = {44 * std::sin(f), std::max(0.0, 18 * std::cos(f))};
    q.footB = {-44 * std::sin(f), std::max(0.0, -18 * std::cos(f))};
    q.hipDrop = 6 * std::abs(std::sin(f));
    q.lean = 4;
    q.armF = -28 * std::sin(f);
    q.armB = 28 * std::sin(f);
    q.elbowF = q.elbowB = 30;
    return q;
}

ElfPose boxerPose(int i)
{
    ElfPose q;
    q.footF = {30, 0};
    q.footB = {-26, 0};
    q.hipDrop = 10 + 6 * std::abs(std::sin(pi * i / 4));
    q.lean = 8;
    q.armF = 70, q.elbowF = 110;  // guard: fists up by the face
    q.armB = 55, q.elbowB = 120;
    if (i == 2 || i == 3)
        q.armF = 92, q.elbowF = i == 2 ? 0 : 40;  // jab
    if (i == 6 || i == 7)
        q.armB = 88, q.elbowB = i == 6 ? 0 : 40, q.lean = 14;  // cross
    return q;
}

ElfPose squatPose(int i, int n)
{
    const double s = (1 - std::cos(2 * pi * i / n)) / 2;
    ElfPose q;
    q.footF = {18, 0};
    q.footB = {-10, 0};
    q.hipDrop = 70 * s;
    q.hipShift = -34 * s;
    q.lean = 34 * s;
    q.armF = 10 + 80 * s, q.elbowF = 0;
    q.armB = q.armF - 6, q.elbowB = 0;
    return q;
}

ElfPose kettlePose(int i, int n)
{
    const double s = std::sin(2 * pi * i / n);  // -1 low between the legs, +1 up at the chest
    const double up = (s + 1) / 2;
    ElfPose q;
    q.footF = {34, 0};
    q.footB = {-30, 0};
    q.hipDrop = 30 * (1 - up);
    q.hipShift = -24 * (1 - up);
    q.lean = 40 * (1 - up);
    q.armF = -20 + 110 * up, q.elbowF = 0;
    q.armB = q.armF - 4, q.elbowB = 0;
    q.kettle = true;
    return q;
}

// The foot spot of a frame: between the ankles, at the boots' soles, half as wide as the stance.
json feetOf(const Elf& e)
{
    const double x = (e.ankleF.x() + e.ankleB.x()) / 2 + 6 * e.u;
    const double y = std::max(e.ankleF.y(), e.ankleB.y()) + 10 * e.u;
    const double r = std::abs(e.ankleF.x() - e.ankleB.x()) / 2 + 22 * e.u;
    return {x, y, r};
}

struct Sheet {
    std::string file;  // "prop_<name>" or "visitor_<name>"
    int fw = 0, fh = 0, cols = 1, count = 1;
    double fps = 10;
    json extra = json::object();
    std::function<json(QPainter&, int)> draw;  // draws frame i, returns its feet (or null)
};

void write(const Sheet& s, const fs::path& out, std::vector<QImage>& contact)
{
    const int rows = (s.count + s.cols - 1) / s.cols;
    QImage sheet(s.fw * s.cols, s.fh * rows, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    json feet = json::array();
    QImage first;
    for (int i = 0; i < s.count; ++i) {
        QImage frame(s.fw, s.fh, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        {
            QPainter p(&frame);
            p.setRenderHint(QPainter::Antialiasing);
            feet.push_back(s.draw(p, i));
        }
        QPainter p(&sheet);
        p.drawImage((i % s.cols) * s.fw, (i / s.cols) * s.fh, frame);
        if (i == 0)
            first = frame;
        contact.push_back(frame);
    }
    sheet.save(QString::fromStdString((out / (s.file + ".png")).string()), "PNG");
    json meta = s.extra;
    meta["frameW"] = s.fw;
    meta["frameH"] = s.fh;
    meta["cols"] = s.cols;
    meta["count"] = s.count;
    meta["fps"] = s.fps;
    meta["feet"] = feet;
    std::ofstream(out / (s.file + ".json")) << meta.dump(1) << "\n";
    // The list picture: the first frame on the tiles' dark grey.
    const double k = std::min(1.0, 200.0 / std::max(s.fw, s.fh));
    QImage thumb(int(s.fw * k), int(s.fh * k), QImage::Format_RGB32);
    thumb.fill(QColor::fromRgbF(0.17f, 0.17f, 0.18f));
    {
        QPainter p(&thumb);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(thumb.rect(), first);
    }
    thumb.save(QString::fromStdString((out / (s.file + "_thumb.jpg")).string()), "JPEG", 88);
}

Sheet elfProp(const std::string& name, const std::string& title, int count, double fps,
              std::function<ElfPose(int)> pose, Palette palette = {})
{
    Sheet s;
    s.file = "prop_" + name;
    s.fw = 240, s.fh = 360, s.cols = count, s.count = count, s.fps = fps;
    s.extra = {{"title", title}, {"srcH", 560}};
    s.draw = [=](QPainter& p, int i) {
        const Elf e = rig(pose(i), 240, 360);
        drawElf(p, e, palette);
        return feetOf(e);
    };
    return s;
}

void drawPlant(QPainter& p)
{
    p.setPen(Qt::NoPen);
    // Leaves: long ellipses fanned out from the pot, two greens.
    for (int k = 0; k < 11; ++k) {
        const double a = -75 + k * 15;
        p.save();
        p.translate(120, 190);
        p.rotate(a);
        p.setBrush(k % 2 ? QColor(52, 140, 70) : QColor(76, 168, 84));
        p.drawEllipse(QRectF(-13, -150 + std::abs(a) * 0.6, 26, 130));
        p.setPen(QPen(QColor(30, 100, 50), 2));
        p.drawLine(QPointF(0, -140 + std::abs(a) * 0.6), QPointF(0, -20));
        p.setPen(Qt::NoPen);
        p.restore();
    }
    QPainterPath pot;
    pot.moveTo(62, 196);
    pot.lineTo(178, 196);
    pot.lineTo(164, 296);
    pot.lineTo(76, 296);
    pot.closeSubpath();
    p.setBrush(QColor(196, 104, 64));
    p.drawPath(pot);
    p.setBrush(QColor(170, 86, 52));
    p.drawRoundedRect(QRectF(54, 186, 132, 24), 6, 6);
}

struct Coat {
    QColor coat{150, 100, 60}, dark{112, 72, 42}, belly{214, 176, 130};
    bool spots = false;
};

// A small dog walking right: body, head, ears, tail and four legs in a trot.
json drawDog(QPainter& p, int i, int n, const Coat& c = {})
{
    const double f = 2 * pi * i / n;
    const double bob = 3 * std::abs(std::sin(f));
    const QColor coat = c.coat, dark = c.dark, belly = c.belly;
    p.setPen(Qt::NoPen);
    auto leg = [&](double x, double phase, bool far) {
        const double a = 26 * std::sin(f + phase);
        const QPointF top(x, 118 - bob);
        const QPointF knee = limb(top, 34, rad(a));
        const QPointF paw = limb(knee, 30, rad(a - std::max(0.0, 30 * std::sin(f + phase + pi / 2))));
        stroke(p, top, knee, far ? dark : coat, 16);
        stroke(p, knee, paw, far ? dark : coat, 12);
        p.setBrush(far ? dark.darker(120) : dark);
        p.drawEllipse(paw + QPointF(4, 0), 9, 6);
        return paw;
    };
    leg(92, pi, true);
    leg(188, 0, true);
    // Tail, wagging.
    stroke(p, QPointF(70, 100 - bob), QPointF(40, 70 - bob + 8 * std::sin(2 * f)), coat, 10);
    p.setBrush(coat);
    p.drawEllipse(QRectF(62, 78 - bob, 150, 62));
    p.setBrush(belly);
    p.drawEllipse(QRectF(96, 110 - bob, 90, 26));
    if (c.spots) {
        p.setBrush(dark);
        for (const QPointF s :
             {QPointF(92, 96), QPointF(124, 88), QPointF(158, 100), QPointF(186, 90), QPointF(140, 118)})
            p.drawEllipse(s - QPointF(0, bob), 9, 7);
    }
    const QPointF a = leg(100, 0, false), b = leg(196, pi, false);
    // Head and snout, ear, eye, nose.
    const QPointF h(222, 70 - bob);
    p.setBrush(coat);
    p.drawEllipse(h, 30, 28);
    p.drawEllipse(QRectF(h.x() + 8, h.y() - 2, 44, 26));
    p.setBrush(dark);
    p.drawEllipse(QRectF(h.x() - 22, h.y() - 20, 20, 40));
    p.setBrush(QColor(30, 20, 20));
    p.drawEllipse(h + QPointF(10, -8), 4, 5);
    p.drawEllipse(h + QPointF(50, 8), 7, 6);
    const double y = std::max(a.y(), b.y()) + 6;
    return {(a.x() + b.x()) / 2 + 4, y, 70};
}

Sheet walkingElf(int count, double fps, const std::string& name = "elf", const std::string& title = "Elf",
                 std::function<void(Palette&)> dress = {})
{
    // Walks through the room from left to right along the floor line: 40 % of the picture high.
    Sheet s;
    s.file = "visitor_" + name;
    s.fw = 240, s.fh = 360, s.cols = 10, s.count = count, s.fps = fps;
    json move = json::array();
    for (int i = 0; i < count; ++i)
        move.push_back(-0.08 + 1.16 * i / (count - 1));
    s.extra = {{"title", title}, {"move", move}, {"fig", {0.52, 0.42}}};
    Palette blue;
    blue.tunic = QColor(52, 96, 178), blue.tunicDark = QColor(36, 70, 136), blue.hat = QColor(236, 176, 40);
    if (dress)
        dress(blue);
    s.draw = [=](QPainter& p, int i) {
        const Elf e = rig(walkPose(i % 12, 12), 240, 360);
        drawElf(p, e, blue);
        return feetOf(e);
    };
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc), only;
    if (auto o = std::find(args.begin(), args.end(), "--only"); o != args.end()) {
        only.assign(o + 1, args.end());
        args.erase(o, args.end());
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: quillora-room-art OUT_FOLDER [CONTACT_SHEET.png] [--only NAME...]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path out = args[0];
    fs::create_directories(out);
    std::vector<QImage> contact;
    std::vector<Sheet> sheets;
    sheets.push_back(elfProp("elf_boxer", "Boxing elf", 8, 8, boxerPose));
    sheets.push_back(elfProp("elf_squats", "Squatting elf", 12, 10, [](int i) { return squatPose(i, 12); }));
    sheets.push_back(elfProp("elf_kettlebell", "Kettlebell elf", 12, 10, [](int i) { return kettlePose(i, 12); }));
    {
        Sheet plant;
        plant.file = "prop_plant";
        plant.fw = 240, plant.fh = 300, plant.count = 1, plant.fps = 1;
        plant.extra = {{"title", "Plant"}, {"srcH", 760}};
        plant.draw = [](QPainter& p, int) {
            drawPlant(p);
            return json{120, 296, 46};
        };
        sheets.push_back(plant);
    }
    {
        Sheet dog;
        dog.file = "prop_dog";
        dog.fw = 280, dog.fh = 200, dog.cols = 8, dog.count = 8, dog.fps = 10;
        dog.extra = {{"title", "Dog"}, {"walk", 0.3}, {"stride", 0.6}, {"faces", 1}, {"srcH", 640}};
        dog.draw = [](QPainter& p, int i) { return drawDog(p, i, 8); };
        sheets.push_back(dog);
    }
    sheets.push_back(walkingElf(60, 12));
    // Not built in: the content packs of the project's own pack server carry these.
    std::vector<Sheet> packOnly;
    {
        Sheet dog;
        dog.file = "prop_spotty";
        dog.fw = 280, dog.fh = 200, dog.cols = 8, dog.count = 8, dog.fps = 10;
        dog.extra = {{"title", "Spotty dog"}, {"walk", 0.4}, {"stride", 0.6}, {"faces", 1}, {"srcH", 640}};
        Coat spotty{QColor(238, 234, 226), QColor(52, 50, 54), QColor(250, 248, 244), true};
        dog.draw = [spotty](QPainter& p, int i) { return drawDog(p, i, 8, spotty); };
        packOnly.push_back(dog);
    }
    packOnly.push_back(walkingElf(60, 12, "red_elf", "Red elf", [](Palette& p) {
        p.tunic = QColor(196, 44, 52), p.tunicDark = QColor(150, 30, 38), p.hat = QColor(40, 132, 70);
    }));
    if (!only.empty()) {
        std::vector<Sheet> chosen;
        for (const auto& name : only) {
            bool found = false;
            for (const auto* list : {&sheets, &packOnly})
                for (const auto& s : *list)
                    if (s.file == name) {
                        chosen.push_back(s);
                        found = true;
                    }
            if (!found) {
                std::fprintf(stderr, "quillora-room-art: nothing named %s\n", name.c_str());
                return 2;
            }
        }
        sheets = std::move(chosen);
    }
    for (const auto& s : sheets)
        write(s, out, contact);
    if (args.size() > 1) {
        // Every frame on a checkerboard, 12 to a row, scaled to 120 pixels high.
        const int cell = 130, perRow = 12;
        const int rows = int((contact.size() + perRow - 1) / perRow);
        QImage sheet(cell * perRow, cell * rows, QImage::Format_RGB32);
        QPainter p(&sheet);
        for (int y = 0; y < sheet.height(); y += 10)
            for (int x = 0; x < sheet.width(); x += 10)
                p.fillRect(x, y, 10, 10, ((x + y) / 10) % 2 ? QColor(200, 200, 200) : QColor(236, 236, 236));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (std::size_t i = 0; i < contact.size(); ++i) {
            const QImage& f = contact[i];
            const double k = 120.0 / std::max(f.width(), f.height());
            const QRectF r(int(i % perRow) * cell + 5, int(i / perRow) * cell + 5, f.width() * k, f.height() * k);
            p.drawImage(r, f);
        }
        p.end();
        sheet.save(QString::fromStdString(args[1]));
    }
    return 0;
}

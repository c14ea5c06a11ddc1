// Contact sheet of the built-in art: bodies with their layout, seat, shoulders and cheek probes;
// every wig seated on the turvel; dressed bodies; the kitten; wigs and accessories with their
// measured lines; the scene pictures. Seating follows the body rules of the wear drawing at scale 1.
#include "facetta/wearables/Accessory.h"
#include "facetta/wearables/Assets.h"
#include "facetta/wearables/Pictures.h"
#include "tools/common/Offscreen.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

using namespace facetta;

namespace {

// Marker colours. The legend drawn in main() names them in words, so change both together.
const QColor kSeat(220, 30, 60), kEyes(20, 90, 230), kMouth(200, 0, 170), kArms(250, 140, 0), kProbe(0, 150, 60);

// A picture from the image kit with its extent origin, for placing in body coordinates.
struct Placed {
    QImage image;
    // Its x and y are used as the bottom-left corner in body coordinates with y up.
    cv::Rect extent;
};
Placed placed(const image::Img& img)
{
    return {pictureFromImg(img), img.extent};
}

// Draws into a cell: body pixel coordinates (y up, picture of height h) scaled by s, cell origin o.
// Positions go through the body's vertical scale `sy` (its layout length); worn items keep
// their own proportions.
struct Cell {
    QPainter& p;
    QPointF o;
    double s;
    double h;
    double sy = 1;
    // With o = (10, 20), s = 0.5, h = 400 and sy = 0.8, the point (100, 300) lands at (60, 60):
    // 100 below the top, times 0.5, times 0.8, is 40 under the origin.
    QPointF at(QPointF yUp) const { return {o.x() + yUp.x() * s, o.y() + (h - yUp.y()) * s * sy}; }
    // The body picture itself, squashed with the body.
    void body(const QImage& img, QPointF bottomLeft, double w, double hh) const
    {
        // Painting starts from the top-left corner, so the height is added before the flip to y
        // down.
        const QPointF tl = at({bottomLeft.x(), bottomLeft.y() + hh});
        p.drawImage(QRectF(tl, QSizeF(w * s, hh * s * sy)), img);
    }
    // A worn item of size w × hh centred at c.
    void item(const QImage& img, QPointF c, double w, double hh) const
    {
        // Only the centre goes through the vertical scale; the size uses s alone, so round glasses
        // stay round on a squashed body.
        const QPointF m = at(c);
        p.drawImage(QRectF(m.x() - w * s / 2, m.y() - hh * s / 2, w * s, hh * s), img);
    }
    void hline(double x0, double x1, double y, const QColor& c, double width = 3) const
    {
        p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at({x0, y}), at({x1, y}));
    }
    // The radius is in sheet pixels, whatever the scale. The brush is cleared afterwards so that
    // later outlines aren't filled.
    void dot(QPointF q, const QColor& c, double r = 6) const
    {
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(c);
        p.drawEllipse(at(q), r, r);
        p.setBrush(Qt::NoBrush);
    }
};

void checker(QPainter& p, const QRectF& r)
{
    p.save();
    // The clip trims the squares that run over the right and bottom edges; restore() takes it off
    // again.
    p.setClipRect(r);
    p.fillRect(r, QColor(236, 240, 245));
    for (int y = 0; y * 24 < r.height(); ++y)
        for (int x = 0; x * 24 < r.width(); ++x)
            if ((x + y) % 2)
                p.fillRect(QRectF(r.x() + x * 24, r.y() + y * 24, 24, 24), QColor(222, 228, 236));
    p.restore();
}

void label(QPainter& p, const QRectF& cell, const QString& text)
{
    p.setPen(QColor(40, 44, 60));
    // The text takes a 24-pixel strip at the foot of the cell, which is why the drawing functions
    // keep 40 pixels or more of the height free.
    p.drawText(QRectF(cell.x(), cell.bottom() - 26, cell.width(), 24), Qt::AlignCenter, text);
}

// A body with its measurements.
void drawBody(QPainter& p, const QRectF& cell, const Body& b, const QString& name)
{
    checker(p, cell);
    // The tighter of the two directions decides. In a 412×472 cell a body of 1000×1200 could take
    // 0.327 across but only 0.316 down, so 0.316 is used.
    const double s = std::min((cell.width() - 20) / (b.w * 1.2), (cell.height() - 40) / (b.h * 1.14));
    const Cell c{
        p, {cell.x() + (cell.width() - b.w * s) / 2, cell.y() + 10 + 0.02 * b.w * s}, s, b.h, b.layout.length};
    const Placed img = placed(b.image);
    c.body(img.image, {double(img.extent.x), double(img.extent.y)}, img.extent.width, img.extent.height);
    // Layout points are fractions counted from the top left; this turns them into body pixels with
    // y up. On a 1000×1200 body (0.4, 0.25) becomes (400, 900).
    const auto px = [&](QPointF f) { return QPointF(f.x() * b.w, (1 - f.y()) * b.h); };
    const QPointF eA = px(b.layout.eyeA), eB = px(b.layout.eyeB), m = px(b.layout.mouth);
    const double g = (eA.y() + eB.y()) / 2;
    // Seat: top, head width half-way up, eye width.
    c.hline(b.seat.x - b.seat.width / 2, b.seat.x + b.seat.width / 2, b.seat.top, kSeat, 4);
    c.hline(b.seat.x - b.seat.width / 2, b.seat.x + b.seat.width / 2, (g + b.seat.top) / 2, kSeat, 2);
    const double mx = (eA.x() + eB.x()) / 2;
    c.hline(mx - b.seat.eyeWidth / 2, mx + b.seat.eyeWidth / 2, g, kEyes, 2);
    // Cheek probes.
    const double d = std::hypot(eB.x() - eA.x(), eB.y() - eA.y());
    p.setPen(QPen(kProbe, 2));
    for (double side : {-1.0, 1.0}) {
        // The squares sit 0.62 eye distances to each side and below the eye line, and are 0.3
        // wide. With eyes 200 apart that is 124 out, 124 down and 60 across. These numbers are
        // written here, while the swatch comes from measureSkinTone, so keep the two in step.
        const QPointF q((eA.x() + eB.x()) / 2 + side * 0.62 * d, g - 0.62 * d);
        const double half = 0.15 * d;
        p.drawRect(QRectF(c.at({q.x() - half, q.y() + half}), c.at({q.x() + half, q.y() - half})));
    }
    // No swatch is drawn when no tone could be measured.
    if (const auto tone = measureSkinTone(b.image, false, eA, eB)) {
        p.setBrush(QColor::fromRgbF((*tone)[0], (*tone)[1], (*tone)[2]));
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(QRectF(cell.right() - 46, cell.y() + 8, 38, 38));
        p.setBrush(Qt::NoBrush);
    }
    c.dot(eA, kEyes, 7);
    c.dot(eB, kEyes, 7);
    c.dot(m, kMouth, 7);
    if (b.arms) {
        c.dot(b.arms->left, kArms, 6);
        c.dot(b.arms->right, kArms, 6);
    }
    label(p, cell, name);
}

// What one body wears; an empty wig or a null id leaves that item off.
struct Dress {
    std::optional<Wig> wig;
    const char* hat = nullptr;
    const char* glasses = nullptr;
    const char* beard = nullptr;
};

// A body dressed by the body seating rules (new wig fit; hat, glasses and beard on the body's
// eyes, mouth and seat), without the wearer's face.
void drawDressed(QPainter& p, const QRectF& cell, const Assets& a, const Body& b, const Dress& dress,
                 const QString& name)
{
    checker(p, cell);
    p.save();
    // Keeps hair and hats that reach past the cell from painting over its neighbours.
    p.setClipRect(cell);
    // The wider margins than in drawBody, with the body starting 0.55 of its height down, leave
    // room for hats and hair.
    const double s = std::min((cell.width() - 20) / (b.w * 1.6), (cell.height() - 40) / (b.h * 1.7));
    const Cell c{p, {cell.x() + (cell.width() - b.w * s) / 2, cell.y() + 0.55 * b.h * s}, s, b.h, b.layout.length};
    const Placed img = placed(b.image);
    c.body(img.image, {double(img.extent.x), double(img.extent.y)}, img.extent.width, img.extent.height);
    const auto px = [&](QPointF f) { return QPointF(f.x() * b.w, (1 - f.y()) * b.h); };
    const QPointF eA = px(b.layout.eyeA), eB = px(b.layout.eyeB), mouth = px(b.layout.mouth);
    // Heights in the face frame (body y times its length) and back.
    const double sy = b.layout.length;
    // Item sizes don't shrink with the body, so heights are added up in the squashed frame and
    // divided back before Cell::at multiplies by the length again. At length 0.8 a height of 500
    // is 400; an item 50 above it is at 450, which goes back as 562.5.
    const auto back = [sy](double yF) { return yF / sy; };
    const double eyeLine = (eA.y() + eB.y()) / 2 * sy, d = std::hypot(eB.x() - eA.x(), eB.y() - eA.y());
    const double seatTop = b.seat.top * sy, mouthY = mouth.y() * sy;
    const double eyeX = (eA.x() + eB.x()) / 2;
    const auto drawItem = [&](const image::Img& pic, double w, double cx, double cy) {
        // Item sizes are in body pixels across; positions follow the squashed body.
        const double ht = pic.height() * w / pic.width();
        c.item(pictureFromImg(pic), {cx, cy}, w, ht);
        return ht;
    };
    // Asks `centre` for the width, the centre x and a function giving the centre y. That last one
    // is a function because the height is known only once the width has been applied to the
    // picture's proportions. An id without a picture draws nothing.
    const auto drawAcc = [&](const char* id, auto&& centre) {
        if (!id || !a.accessory(id))
            return;
        const image::Img& pic = *a.accessory(id);
        const AccessorySeat seat = AccessoryLibrary::find(id)->seat;
        const auto [w, cx, cyOf] = centre(seat);
        drawItem(pic, w, cx, back(cyOf(pic.height() * w / pic.width())));
    };
    // Beard, then wig, then glasses, then hat.
    drawAcc(dress.beard, [&](const AccessorySeat& seat) {
        const double w = seat.width * d;
        // seat.y is how far down the picture the mouth line lies. At 0.3 and a height of 200 the
        // centre goes 40 below the mouth, which puts the mouth 60 under the picture's top.
        return std::make_tuple(w, mouth.x(), std::function<double(double)>([&, seat](double ht) {
                                   return mouthY + (seat.y - 0.5) * ht;
                               }));
    });
    // Filled in only when a wig is drawn. The hat reads both, so the wig has to be handled first.
    std::optional<double> wigTop, wigW;
    if (const WigPicture* wigPicture = dress.wig ? a.wig(*dress.wig) : nullptr) {
        const image::Img& pic = wigPicture->image;
        const WigShape& shape = wigPicture->shape;
        const double unit = b.seat.width, eyeSpan = b.seat.eyeWidth;
        if (shape.open) {
            // Sizes the wig so that its opening spans 0.92 of the eye width: an eye width of 300
            // and an opening of 0.6 of the picture give 460.
            const double W = 0.92 * eyeSpan / *shape.open;
            // Shifts the picture so that the opening, not the picture, is centred on the seat.
            // With openX at 0.55 the picture's centre moves left by 0.05 of its width.
            const double x = b.seat.x + (0.5 - shape.openX) * W;
            // The higher of two tops wins: the one that puts the fringe at its distance above the
            // eyes, and the least rise above the seat. With the eyes at 500, a fringe distance of
            // 60 and 0.2 × 460 of hair above the fringe, the first is 652; if the seat asks for
            // 660, the wig goes there.
            const double top = std::max(eyeLine +
                                            wigFringeSwitch() * wigFringeFactor(*dress.wig).value_or(1) * eyeSpan +
                                            shape.fringe * W,
                                        seatTop + wigTopSwitch() * unit);
            const double H = pic.height() * W / pic.width();
            drawItem(pic, W, x, back(top - H / 2));
            wigTop = top;
            wigW = W;
        }
    }
    drawAcc(dress.glasses, [&](const AccessorySeat& seat) {
        const double w = seat.width * d;
        // The same rule as for the beard, with the eye line in place of the mouth: at seat.y 0.5
        // the picture is centred on the eyes, and at 0.4 its centre drops by a tenth of its
        // height.
        return std::make_tuple(w, eyeX, std::function<double(double)>([&, seat](double ht) {
                                   return eyeLine - (0.5 - seat.y) * ht;
                               }));
    });
    drawAcc(dress.hat, [&](const AccessorySeat& seat) {
        // A broad wig widens the hat: with a head of 400 and a wig of 600 the unit is 480.
        const double U = wigW ? std::max(b.seat.width, 0.8 * *wigW) : b.seat.width;
        // The hat sinks 0.05 units into the top of the hair, but never sits lower than the seat.
        const double line = wigTop ? std::max(seatTop, *wigTop - 0.05 * U) : seatTop;
        // The picture's bottom edge ends up seat.y units under the line. The function captures by
        // value because `U` and `line` are gone by the time drawAcc calls it.
        return std::make_tuple(seat.width * U, eyeX,
                               std::function<double(double)>([=](double ht) { return line - seat.y * U + ht / 2; }));
    });
    p.restore();
    label(p, cell, name);
}

void drawWig(QPainter& p, const QRectF& cell, const image::Img& pic, const WigShape& shape, const QString& name)
{
    checker(p, cell);
    const double s = std::min((cell.width() - 20) / pic.width(), (cell.height() - 40) / pic.height());
    const QPointF o(cell.x() + (cell.width() - pic.width() * s) / 2, cell.y() + 8);
    p.drawImage(QRectF(o, QSizeF(pic.width() * s, pic.height() * s)), pictureFromImg(pic));
    const double W = pic.width() * s;
    // The fringe is a share of the picture's width, not its height, just as drawDressed uses it.
    const double fy = o.y() + shape.fringe * W;
    p.setPen(QPen(kSeat, 3));
    p.drawLine(QPointF(o.x() + 0.4 * W, fy), QPointF(o.x() + 0.6 * W, fy));
    if (shape.open) {
        p.setPen(QPen(kEyes, 3));
        const double cx = o.x() + shape.openX * W, half = *shape.open * W / 2;
        // Drawn a little under the fringe line so that the two don't cover each other.
        p.drawLine(QPointF(cx - half, fy + 0.06 * W), QPointF(cx + half, fy + 0.06 * W));
    }
    label(p, cell, name);
}

void drawAccessory(QPainter& p, const QRectF& cell, const std::string& id, const image::Img& pic)
{
    checker(p, cell);
    const double s = std::min((cell.width() - 24) / pic.width(), (cell.height() - 44) / pic.height());
    const QPointF o(cell.x() + (cell.width() - pic.width() * s) / 2, cell.y() + 10);
    const double w = pic.width() * s, h = pic.height() * s;
    p.drawImage(QRectF(o, QSizeF(w, h)), pictureFromImg(pic));
    const AccessorySeat seat = AccessoryLibrary::find(id)->seat;
    // The id's prefix decides which lines are drawn; other kinds, such as hats, get only the
    // picture and title.
    if (id.rfind("glasses_", 0) == 0) {
        p.setPen(QPen(kEyes, 2));
        p.drawLine(QPointF(o.x(), o.y() + seat.y * h), QPointF(o.x() + w, o.y() + seat.y * h));
        for (double side : {-1.0, 1.0}) {
            // seat.width is the picture's width in eye distances, so each eye lies half a distance
            // from the middle. A picture 300 wide with a seat width of 2 gets its marks 75 to
            // either side.
            const QPointF eye(o.x() + w / 2 + side * 0.5 / seat.width * w, o.y() + seat.y * h);
            p.setBrush(kEyes);
            p.drawEllipse(eye, 5, 5);
            p.setBrush(Qt::NoBrush);
        }
    } else if (id.rfind("beard_", 0) == 0) {
        p.setPen(QPen(kMouth, 2));
        // A mouth line below the picture's bottom edge is not drawn, and a split of 0 means no jaw
        // line.
        if (seat.y <= 1)
            p.drawLine(QPointF(o.x(), o.y() + seat.y * h), QPointF(o.x() + w, o.y() + seat.y * h));
        if (seat.split > 0) {
            p.setPen(QPen(kSeat, 2, Qt::DashLine));
            p.drawLine(QPointF(o.x(), o.y() + seat.split * h), QPointF(o.x() + w, o.y() + seat.split * h));
        }
    }
    label(p, cell, QString::fromStdString(AccessoryLibrary::find(id)->title));
}

}  // namespace

int main(int argc, char** argv)
{
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("contact-sheet.png");
    const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2])
                                                  : std::filesystem::path(QUILLORA_ART_DIR);

    Assets a;
    try {
        a = Assets::load(folder);
    } catch (const AssetError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    const int cols = 6;
    const double cw = 420, ch = 480;
    // The scene pictures, read as the Scenes tab reads them (JPEG made from the art at build time).
    std::vector<std::filesystem::path> scenes;
    // With an error code, a folder that can't be opened gives no entries instead of an exception,
    // and the sheet simply has no scenes.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("scene_") && e.path().extension() == ".jpg")
            scenes.push_back(e.path());
    }
    // Folder order is not defined, so sorting keeps the sheet the same from run to run.
    std::sort(scenes.begin(), scenes.end());
    const double sceneH = 330;
    // Rounds up, three pictures to a row: 7 pictures need 3 rows.
    const int sceneRows = int(scenes.size() + 2) / 3;  // two columns each
    // The fixed part reserves two rows of bodies, two rows in each wig block and four rows of
    // accessories, six to a row. That fits 12 wigs and 24 accessories; for more, raise these
    // numbers and the matching steps of y below.
    QImage sheet(int(cols * cw), int(ch * 2 + 380 * 2 + 330 * 2 + 260 * 4 + sceneH * sceneRows),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font = p.font();
    font.setPixelSize(18);
    p.setFont(font);
    // Leaves 4 pixels free on every side: column 1 of the first row starts at (424, 4) and
    // measures 412×472.
    const auto cell = [&](int col, double y, double h) { return QRectF(col * cw + 4, y + 4, cw - 8, h - 8); };

    double y = 0;
    // Bodies and the kitten.
    drawBody(p, cell(0, y, ch), a.turvel(), "turvel");
    drawBody(p, cell(1, y, ch), a.orange(), "orange");
    drawBody(p, cell(2, y, ch), a.banana(), "banana");
    drawBody(p, cell(3, y, ch), a.broccoli(), "broccoli");
    {
        const QRectF k = cell(4, y, ch);
        checker(p, k);
        const double s = std::min((k.width() - 20) / a.kittenW(), (k.height() - 40) / a.kittenH());
        const QPointF o(k.x() + (k.width() - a.kittenW() * s) / 2, k.y() + 10);
        p.drawImage(QRectF(o, QSizeF(a.kittenW() * s, a.kittenH() * s)), pictureFromImg(a.kittenFace()));
        p.setPen(QPen(kEyes, 2));
        const double W = a.kittenW() * s, H = a.kittenH() * s;
        // The eye and mouth marks are fractions of the face picture written out here, so another
        // picture needs new numbers. Both radii follow the width.
        p.drawEllipse(QPointF(o.x() + 0.365 * W, o.y() + 0.63 * H), 0.066 * W, 0.056 * W);
        p.drawEllipse(QPointF(o.x() + 0.694 * W, o.y() + 0.625 * H), 0.066 * W, 0.056 * W);
        p.setPen(QPen(kMouth, 3));
        p.drawLine(QPointF(o.x() + (0.545 - 0.065) * W, o.y() + 0.875 * H),
                   QPointF(o.x() + (0.545 + 0.065) * W, o.y() + 0.875 * H));
        label(p, k, "lost kitten");
    }
    {
        const QRectF k = cell(5, y, ch);
        p.setPen(QColor(40, 44, 60));
        p.drawText(k.adjusted(10, 10, -10, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   "red: wig seat (top, head width)\nblue: eyes, eye width, lens centres, opening\n"
                   "magenta: mouth / mouth line\norange: shoulders\ngreen: cheek probes (tone swatch top right)\n"
                   "dashed: beard jaw line");
    }
    y += ch;
    // Dressed bodies.
    drawDressed(p, cell(0, y, ch), a, a.turvel(), {Wig::swept, "hat_tophat", "glasses_round", nullptr},
                "turvel dressed");
    drawDressed(p, cell(1, y, ch), a, a.orange(), {Wig::afro, nullptr, "glasses_star", nullptr}, "orange, afro");
    drawDressed(p, cell(2, y, ch), a, a.banana(), {Wig::bob, "hat_party", "glasses_cateye", nullptr}, "banana, bob");
    drawDressed(p, cell(3, y, ch), a, a.broccoli(), {std::nullopt, "hat_cowboy", "glasses_aviator", "beard_full"},
                "broccoli");
    drawDressed(p, cell(4, y, ch), a, a.turvel(), {std::nullopt, "hat_santa", nullptr, "beard_santa"},
                "turvel, santa");
    drawDressed(p, cell(5, y, ch), a, a.orange(), {Wig::quiffa, "hat_crown", "glasses_black", "beard_handlebar"},
                "orange, quiffa");
    y += ch;
    // Every wig on the turvel.
    int i = 0;
    for (Wig wig : allCases<Wig>()) {
        // Wigs without a picture are passed over before the counter moves, so they leave no gap.
        // The eighth one drawn, i = 7, goes to column 1 of the second row.
        if (!a.wig(wig))
            continue;
        drawDressed(p, cell(i % cols, y + (i / cols) * 380, 380), a, a.turvel(), {wig, nullptr, nullptr, nullptr},
                    QString::fromUtf8(title(wig).data(), int(title(wig).size())));
        ++i;
    }
    y += 380 * 2;
    i = 0;
    for (Wig wig : allCases<Wig>()) {
        const WigPicture* pic = a.wig(wig);
        if (!pic)
            continue;
        drawWig(p, cell(i % cols, y + (i / cols) * 330, 330), pic->image, pic->shape,
                QString::fromUtf8(textValue(wig).data(), int(textValue(wig).size())));
        ++i;
    }
    y += 330 * 2;
    i = 0;
    for (const std::string& id : AccessoryLibrary::ids()) {
        if (const image::Img* pic = a.accessory(id))
            drawAccessory(p, cell(i % cols, y + (i / cols) * 260, 260), id, *pic);
        // Counts every id, so an accessory without a picture leaves its cell empty.
        ++i;
    }
    y += 260 * 4;
    // The scenes' pictures, two columns each.
    for (std::size_t k = 0; k < scenes.size(); ++k) {
        // Each scene takes two columns: k = 4 starts at column 2 in the second row, and the cell
        // is widened by one column.
        const QRectF c = cell(int(k % 3) * 2, y + double(k / 3) * sceneH, sceneH).adjusted(0, 0, cw, 0);
        const QImage picture(QString::fromStdString(scenes[k].string()));
        // One unreadable scene ends the run before the sheet is saved.
        if (picture.isNull()) {
            std::fprintf(stderr, "Can't read the scene picture %s.\n", scenes[k].c_str());
            return 1;
        }
        const QSizeF fit = QSizeF(picture.size()).scaled(c.size() - QSizeF(20, 40), Qt::KeepAspectRatio);
        p.drawImage(QRectF(QPointF(c.x() + (c.width() - fit.width()) / 2, c.y() + 10), fit), picture);
        label(p, c, QString::fromStdString(scenes[k].stem().string()));
    }
    p.end();
    if (!sheet.save(out)) {
        std::fprintf(stderr, "could not write %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s\n", out.toLocal8Bit().constData());
    return 0;
}

#include "facetta/wearables/Assets.h"

#include "facetta/image/Colour.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/PictureFile.h"
#include "facetta/wearables/Accessory.h"
#include "facetta/wearables/Pictures.h"
#include "platform/Env.h"

#include <QImage>
#include <QString>

#include <bit>
#include <cmath>
#include <cstring>

namespace facetta {

AssetError::AssetError(const std::string& file, const std::filesystem::path& folder)
    : std::runtime_error("missing asset " + file + " in " + folder.string())
{
}

namespace {

BodyLayout makeLayout(QPointF center, QPointF eyeA, QPointF eyeB, QPointF mouth, double faceW, double featureK,
                      double length, bool wigAtForehead)
{
    BodyLayout l;
    l.center = center;
    l.eyeA = eyeA;
    l.eyeB = eyeB;
    l.mouth = mouth;
    l.faceW = faceW;
    l.featureK = featureK;
    l.shadow = true;
    l.length = length;
    l.wigAtForehead = wigAtForehead;
    return l;
}

struct BuiltInBody {
    const char* file;
    const BodyLayout& layout;
    double armsAt;  // the layout's mouth height
};

}  // namespace

const BodyLayout& turvelLayout()
{
    static const BodyLayout l = makeLayout({0.5, 0.5}, {0.3, 0.38}, {0.7, 0.38}, {0.5, 0.64}, 4.0 / 7.0, 1.4, 1.0,
                                           false);
    return l;
}
const BodyLayout& orangeLayout()
{
    static const BodyLayout l = makeLayout({0.5, 0.5}, {0.33, 0.42}, {0.67, 0.42}, {0.5, 0.68}, 10.0 / 21.0, 1.4, 1.0,
                                           false);
    return l;
}
const BodyLayout& bananaLayout()
{
    static const BodyLayout l = makeLayout({0.33, 0.44}, {0.25, 0.37}, {0.53, 0.37}, {0.39, 0.535}, 0.5, 1.2, 0.8,
                                           true);
    return l;
}
const BodyLayout& broccoliLayout()
{
    static const BodyLayout l = makeLayout({0.515, 0.6}, {0.41, 0.53}, {0.62, 0.53}, {0.515, 0.68}, 0.3, 1.2, 1.0,
                                           false);
    return l;
}

std::optional<WigOldFit> wigOldFit(Wig wig)
{
    static const std::map<Wig, WigOldFit> table{
        {Wig::swept, {1.12, -0.21}},  {Wig::spiky, {1.18, -0.21}},  {Wig::bob, {1.5, -0.29}},
        {Wig::wavy, {1.75, -0.3}},    {Wig::pixie, {1.3, -0.28}},   {Wig::afro, {2.25, -0.3}},
        {Wig::mullet, {1.65, -0.36}}, {Wig::quiffa, {1.17, -0.39}}, {Wig::bowl, {1.34, -0.25}},
    };
    const auto it = table.find(wig);
    return it == table.end() ? std::nullopt : std::optional<WigOldFit>(it->second);
}

std::optional<double> wigFringeFactor(Wig wig)
{
    static const std::map<Wig, double> table{
        {Wig::swept, 2.0}, {Wig::spiky, 2.0},  {Wig::bob, 1.0},    {Wig::wavy, 1.6}, {Wig::pixie, 2.0},
        {Wig::afro, 1.5},  {Wig::mullet, 1.0}, {Wig::quiffa, 1.8}, {Wig::bowl, 1.0},
    };
    const auto it = table.find(wig);
    return it == table.end() ? std::nullopt : std::optional<double>(it->second);
}

double wigFringeSwitch()
{
    static const double v = platform::envNumber("QV_WIGFRINGE", 0.2);
    return v;
}
double wigFringeFaceSwitch()
{
    static const double v = platform::envNumber("QV_WIGFRINGE_FACE", 0.5);
    return v;
}
double wigTopSwitch()
{
    static const double v = platform::envNumber("QV_WIGTOP", 0.1);
    return v;
}
double wigFaceWidthSwitch()
{
    static const double v = platform::envNumber("QV_WIGFACEW", 1.9);
    return v;
}

QImage Assets::picture(const std::string& name, const std::filesystem::path& folder)
{
    std::string problem;
    const auto img = image::readPicture(folder / name, &problem);
    if (!img)
        throw AssetError(name, folder);
    // The image kit's BGRA bytes are Qt's premultiplied ARGB words on a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    QImage out(img->width(), img->height(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        throw AssetError(name, folder);
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(out.scanLine(y), img->px.ptr(y), std::size_t(out.width()) * 4);
    return out;
}

image::Img Assets::addShadow(const image::Img& picture, bool shadow)
{
    if (!shadow || picture.empty())
        return picture;
    const double w = picture.width();
    image::ColorMatrix black;
    black.r = {0, 0, 0, 0};
    black.g = {0, 0, 0, 0};
    black.b = {0, 0, 0, 0};
    black.a = {0, 0, 0, 0.4f};
    image::Img silhouette;
    image::colorMatrix(picture, silhouette, black);

    // The blur spreads past the picture: give it clear room of 0.1 width on every side first.
    const int grow = static_cast<int>(std::lround(0.1 * w));
    const cv::Rect room(picture.extent.x - grow, picture.extent.y - grow, picture.extent.width + 2 * grow,
                        picture.extent.height + 2 * grow);
    image::Img padded;
    image::sourceOver(silhouette, image::Img::clear(room), padded);
    image::Img blurred;
    image::gaussianBlur(padded, blurred, 0.03 * w);
    const image::Img lowered = image::translated(blurred, 0, -static_cast<int>(std::lround(0.02 * w)));

    image::Img out;
    image::sourceOver(picture, lowered, out);
    return out;
}

std::optional<double> Assets::wigOpening(const QImage& picture)
{
    const cv::Mat alpha = alphaPlane(picture);
    const int w = alpha.cols, h = alpha.rows;
    if (w <= 0 || h <= 0)
        return std::nullopt;
    const auto solid = [&](int x, int row) { return alpha.at<std::uint8_t>(row, x) > 128; };
    const int c = w / 2;
    int row = 0;
    while (row < h && !solid(c, row))
        ++row;
    while (row < h && solid(c, row))
        ++row;
    if (row >= h)
        return std::nullopt;
    int widest = -1;
    for (int r = row; r < std::min(row + h / 5, h); ++r) {
        int l = c;
        while (l >= 0 && !solid(l, r))
            --l;
        int rr = c;
        while (rr < w && !solid(rr, r))
            ++rr;
        if (l >= 0 && rr < w)
            widest = std::max(widest, rr - l);
    }
    if (widest < 0)
        return std::nullopt;
    return static_cast<double>(widest) / w;
}

Assets Assets::load(const std::filesystem::path& folder)
{
    Assets out;
    const BuiltInBody bodies[] = {
        {"turvel.png", turvelLayout(), 0.64},
        {"orange.png", orangeLayout(), 0.68},
        {"banana.png", bananaLayout(), 0.535},
        {"broccoli.png", broccoliLayout(), 0.68},
    };
    Body* targets[] = {&out.turvel, &out.orange, &out.banana, &out.broccoli};
    for (int i = 0; i < 4; ++i) {
        const BuiltInBody& spec = bodies[i];
        const QImage pic = picture(spec.file, folder);
        Body body;
        body.layout = spec.layout;
        if (spec.layout.wigAtForehead) {
            // As high above its eyes, in face widths, as the wig sits on the turvel.
            const Body& t = out.turvel;
            const double aboveEyes = (t.seat.top - 0.62 * t.h) / (4.0 / 7.0 * t.w);
            body.seat = WigSeat::measure(pic, spec.layout, aboveEyes, false);
        } else {
            body.seat = WigSeat::measure(pic, spec.layout, 0, true);
        }
        body.image = addShadow(imgFromPicture(pic), true);
        body.w = pic.width();
        body.h = pic.height();
        body.arms = ArmSpots::find(pic, spec.armsAt);
        *targets[i] = std::move(body);
    }

    const QImage kitten = picture("kitten_face.png", folder);
    out.kittenFace = imgFromPicture(kitten);
    out.kittenW = kitten.width();
    out.kittenH = kitten.height();

    for (Wig wig : allCases<Wig>()) {
        if (wig == Wig::none || wig == Wig::bald)
            continue;
        const QImage pic = picture("wig_" + std::string(textValue(wig)) + ".png", folder);
        out.wigs[wig] = imgFromPicture(pic);
        if (const auto opening = wigOpening(pic))
            out.wigOpenings[wig] = *opening;
        out.wigShapes[wig] = WigShape::measure(pic);
    }

    for (const std::string& id : AccessoryLibrary::ids()) {
        try {
            out.accessories[id] = trimToOpaque(picture("acc_" + id + ".png", folder));
        } catch (const AssetError&) {
            // An item without a picture is simply never drawn.
        }
    }

    out.url = folder;
    return out;
}

}  // namespace facetta

/*
 * Reads the built-in picture files into memory up front, then decodes and measures each one when
 * it is first asked for and keeps the result. load() fills a Store with the file bytes and creates
 * the slots for wigs and accessories; after that only the contents of the Once slots change, so
 * threads look things up without a lock. Copies of Assets share one Store. prepare() runs the same
 * getters ahead of time, on a pool thread or the caller's own. The layouts, the wig fit tables and
 * the environment switches stand apart from the Store as fixed values.
 */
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

#include <QThreadPool>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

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
    // Only recorded here: measureBody() bakes the shadow into the picture without looking at this
    // flag.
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

// A style without a row gives none, so a new style that has a picture needs a row here and in
// wigFringeFactor() to get its own numbers.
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
    // The conversion can fail after a good read. Both cases throw the same error, so a returned
    // picture is never null.
    QImage out = pictureFromImg(*img);
    if (out.isNull())
        throw AssetError(name, folder);
    return out;
}

image::Img Assets::addShadow(const image::Img& picture, bool shadow)
{
    if (!shadow || picture.empty())
        return picture;
    // All shadow measures scale with the width. For a picture 500 wide the room is 50 on each
    // side, the blur 15 and the drop 10.
    const double w = picture.width();
    // The zero rows turn every colour black and the last row keeps 0.4 of the alpha, so the
    // silhouette follows the picture's own soft edges.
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
    // The origin is at the bottom left, so a negative y moves the shadow down.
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
    // Walks down the centre column: first past the clear rows above the wig, then through the
    // solid crown. `row` ends on the first clear row below the crown. A column that is clear
    // throughout, or solid down to the last row, runs to `h` and gives none.
    const int c = w / 2;
    int row = 0;
    while (row < h && !solid(c, row))
        ++row;
    while (row < h && solid(c, row))
        ++row;
    if (row >= h)
        return std::nullopt;
    int widest = -1;
    // Looks at a fifth of the picture's height from there, cut off at the bottom edge. A picture
    // under 5 rows high has no rows to look at and gives none.
    for (int r = row; r < std::min(row + h / 5, h); ++r) {
        int l = c;
        while (l >= 0 && !solid(l, r))
            --l;
        int rr = c;
        while (rr < w && !solid(rr, r))
            ++rr;
        // A row counts only when hair closes it on both sides; one that is open to the picture's
        // edge says nothing about the face opening. With hair at columns 40 and 160 of a picture
        // 200 wide the gap is 120, which gives 0.6.
        if (l >= 0 && rr < w)
            widest = std::max(widest, rr - l);
    }
    if (widest < 0)
        return std::nullopt;
    return static_cast<double>(widest) / w;
}

namespace {

// A value made once, by whichever thread asks first; the others wait for it.
template <class T>
class Once {
public:
    // The value is never replaced, so the reference stays valid as long as this object. When
    // `make` throws, the flag stays unset and the next caller tries again. `make` must not ask the
    // same Once for its value, since it would wait for itself.
    template <class Make>
    const T& get(Make&& make)
    {
        std::call_once(once_, [&] {
            value_.emplace(make());
            // Stored after the value is in place. The release pairs with the acquire in made(), so
            // a thread that reads true also sees the finished value.
            made_.store(true, std::memory_order_release);
        });
        return *value_;
    }
    bool made() const { return made_.load(std::memory_order_acquire); }

private:
    std::once_flag once_;
    std::optional<T> value_;
    std::atomic<bool> made_{false};
};

// The order is a contract: body() takes these indices, the getters pass 0 to 3, prepare() lists
// its effects in the same order, and turvelShape() measures entry 0 as the turvel.
const BuiltInBody builtInBodies[] = {
    {"turvel.png", turvelLayout(), 0.64},
    {"orange.png", orangeLayout(), 0.68},
    {"banana.png", bananaLayout(), 0.535},
    {"broccoli.png", broccoliLayout(), 0.68},
};

std::string wigFile(Wig wig)
{
    return "wig_" + std::string(textValue(wig)) + ".png";
}

// Decides which styles load() insists on having a file for, and which get a slot in Store::wigs.
bool hasPicture(Wig wig)
{
    return wig != Wig::none && wig != Wig::bald;
}

}  // namespace

struct Assets::Store {
    std::filesystem::path folder;
    // Kept for the store's whole life, because a first request, and with it the decoding, can come
    // at any time.
    std::map<std::string, std::vector<std::uint8_t>> files;  // as read, by file name
    double kittenW = 0, kittenH = 0;

    std::array<Once<Body>, 4> bodies;
    // Kept apart from bodies[0] so that measuring a wig or the banana does not bake the turvel's
    // shadow. When both are asked for, the turvel is decoded twice.
    Once<Body> turvelShape;
    Once<image::Img> kitten;
    // Keys are added by load() only. A style without a key has no picture.
    std::map<Wig, Once<WigPicture>> wigs;
    std::map<std::string, Once<image::Img>> accessories;  // by catalogue id

    // Null when the file's pixels do not decode after all.
    QImage decode(const std::string& name) const
    {
        // Uses find() and not operator[], which would insert a missing name and change the map
        // under other threads.
        const auto file = files.find(name);
        if (file == files.end())
            return {};
        const auto img = image::decodePicture(file->second, name);
        return img ? pictureFromImg(*img) : QImage();
    }

    // The body's measurements; its picture too when `withPicture`.
    Body measureBody(int i, bool withPicture)
    {
        const BuiltInBody& spec = builtInBodies[i];
        const QImage pic = decode(spec.file);
        Body body;
        // Set before the picture is checked, so a body that failed to decode still carries its
        // layout while its sizes show that it is empty.
        body.layout = spec.layout;
        if (pic.isNull())
            return body;
        // This may run inside the Once of another body and then waits on turvelShape. That cannot
        // turn into a circle as long as the turvel's own layout keeps wigAtForehead off.
        if (spec.layout.wigAtForehead) {
            // As high above its eyes, in face widths, as the wig sits on the turvel.
            const Body& t = turvelShape.get([this] { return measureBody(0, false); });
            // Both constants repeat turvelLayout() and must change with it: its eyes lie 0.38 from
            // the top, so 0.62 of the height from the bottom, and its face is 4/7 of the width.
            // With w = 700, h = 1000 and seat.top = 820 this gives (820 - 620) / 400 = 0.5. A
            // turvel that did not decode has w = 0 and gives 0 instead of a division by zero.
            const double aboveEyes = t.w > 0 ? (t.seat.top - 0.62 * t.h) / (4.0 / 7.0 * t.w) : 0;
            body.seat = WigSeat::measure(pic, spec.layout, aboveEyes, false);
        } else {
            body.seat = WigSeat::measure(pic, spec.layout, 0, true);
        }
        if (withPicture)
            body.image = addShadow(imgFromPicture(pic), true);
        // The size of the picture itself, not of body.image, which has the shadow's room around it
        // and is not made at all without `withPicture`.
        body.w = pic.width();
        body.h = pic.height();
        body.arms = ArmSpots::find(pic, spec.armsAt);
        return body;
    }

    const Body& body(int i)
    {
        return bodies[std::size_t(i)].get([this, i] { return measureBody(i, true); });
    }

    const WigPicture* wig(Wig style)
    {
        const auto it = wigs.find(style);
        if (it == wigs.end())
            return nullptr;
        // A picture that does not decode is stored as an empty one. It is therefore not tried
        // again, and each later call gives null as well.
        const WigPicture& made = it->second.get([&] {
            WigPicture w;
            const QImage pic = decode(wigFile(style));
            if (pic.isNull())
                return w;
            w.image = imgFromPicture(pic);
            w.opening = wigOpening(pic);
            w.shape = WigShape::measure(pic);
            return w;
        });
        return made.image.empty() ? nullptr : &made;
    }

    const image::Img* accessory(const std::string& id)
    {
        const auto it = accessories.find(id);
        if (it == accessories.end())
            return nullptr;
        // Trimmed once, inside the Once, so the seat numbers always apply to the visible part and
        // not to the file's clear margins.
        const image::Img& made = it->second.get([&] {
            const QImage pic = decode("acc_" + id + ".png");
            return pic.isNull() ? image::Img() : trimToOpaque(pic);
        });
        return made.empty() ? nullptr : &made;
    }
};

// An empty store and not a null pointer, so the getters need no check: bodies come out without a
// picture, wigs and accessories as null, and the kitten's size as 0.
Assets::Assets()
    : store_(std::make_shared<Store>())
{
}

Assets Assets::load(const std::filesystem::path& folder)
{
    Assets out;
    out.url = folder;
    Store& store = *out.store_;
    store.folder = folder;
    // The file's bytes once its header is sound; none otherwise.
    const auto readFile = [&](const std::string& name) -> std::optional<image::PictureHeader> {
        auto bytes = image::readPictureFile(folder / name, name);
        if (!bytes)
            return std::nullopt;
        const auto header = image::pictureHeader(*bytes);
        if (!header || header->width <= 0 || header->height <= 0)
            return std::nullopt;
        // The header has to be taken before this line, because the move empties `bytes`.
        store.files[name] = std::move(*bytes);
        return header;
    };
    for (const BuiltInBody& spec : builtInBodies)
        if (!readFile(spec.file))
            throw AssetError(spec.file, folder);
    const auto kitten = readFile("kitten_face.png");
    if (!kitten)
        throw AssetError("kitten_face.png", folder);
    // Taken from the header so that kittenW() and kittenH() never cause a decode.
    store.kittenW = kitten->width;
    store.kittenH = kitten->height;
    for (Wig wig : allCases<Wig>()) {
        if (!hasPicture(wig))
            continue;
        if (!readFile(wigFile(wig)))
            throw AssetError(wigFile(wig), folder);
        // Builds the empty slot in place, as a Once can be neither copied nor moved. All slots
        // must exist before load() returns, since lookups from several threads rely on the map's
        // keys staying as they are.
        store.wigs.try_emplace(wig);
    }
    for (const std::string& id : AccessoryLibrary::ids())
        if (readFile("acc_" + id + ".png"))
            store.accessories.try_emplace(id);
    // An item without a picture is simply never drawn.
    return out;
}

const Body& Assets::turvel() const
{
    return store_->body(0);
}
const Body& Assets::orange() const
{
    return store_->body(1);
}
const Body& Assets::banana() const
{
    return store_->body(2);
}
const Body& Assets::broccoli() const
{
    return store_->body(3);
}
const Body& Assets::turvelShape() const
{
    return store_->turvelShape.get([this] { return store_->measureBody(0, false); });
}
const image::Img& Assets::kittenFace() const
{
    return store_->kitten.get([this] {
        const QImage pic = store_->decode("kitten_face.png");
        return pic.isNull() ? image::Img() : imgFromPicture(pic);
    });
}
double Assets::kittenW() const
{
    return store_->kittenW;
}
double Assets::kittenH() const
{
    return store_->kittenH;
}
const WigPicture* Assets::wig(Wig wig) const
{
    return store_->wig(wig);
}
const image::Img* Assets::accessory(const std::string& id) const
{
    return store_->accessory(id);
}
std::vector<std::string> Assets::accessoryIds() const
{
    // Comes out in the map's order, sorted by id, and not in catalogue order: "beard_full" stands
    // before "hat_tophat".
    std::vector<std::string> ids;
    for (const auto& [id, picture] : store_->accessories)
        ids.push_back(id);
    return ids;
}

void Assets::prepare(Effect effect, Wig wig, const std::vector<std::string>& accessories, bool here) const
{
    const Store& s = *store_;
    const Effect bodies[] = {Effect::turvel, Effect::orange, Effect::banana, Effect::broccoli};
    // made() only filters out finished work. A picture that another thread is still decoding is
    // asked for again here, and its Once makes the second request wait and share the result.
    int body = -1;
    for (int i = 0; i < 4; ++i)
        if (effect == bodies[i] && !s.bodies[std::size_t(i)].made())
            body = i;
    // Googly eyes are drawn on the turvel.
    if (effect == Effect::googly && !s.bodies[0].made())
        body = 0;
    const bool kitten = effect == Effect::lostKitten && !s.kitten.made();
    const auto w = s.wigs.find(wig);
    // `none` and `bald` have no slot, so they never ask for work.
    const bool wigToo = w != s.wigs.end() && !w->second.made();
    std::vector<std::string> items;
    for (const std::string& id : accessories)
        if (const auto it = s.accessories.find(id); it != s.accessories.end() && !it->second.made())
            items.push_back(id);
    // With everything decoded already, a repeated call costs only these lookups and starts no job.
    if (body < 0 && !kitten && !wigToo && items.empty())
        return;
    // The job holds its own copy of the Assets, and so a share of the Store, which keeps the
    // pictures alive when the caller's object goes away before the worker is done. The ids are
    // copied for the same reason.
    auto decode = [self = *this, body, kitten, wigToo, wig, items] {
        if (body >= 0)
            self.store_->body(body);
        if (kitten)
            self.kittenFace();
        if (wigToo) {
            // The wig fits measure against the turvel's shape, so a frame that draws the wig would
            // otherwise still wait for that decode.
            self.turvelShape();
            self.wig(wig);
        }
        for (const std::string& id : items)
            self.accessory(id);
    };
    if (here)
        decode();
    else
        QThreadPool::globalInstance()->start(std::move(decode));
}

int Assets::decodedCount() const
{
    const Store& s = *store_;
    // The turvel can count twice, once for its shape and once as a body. A picture that failed to
    // decode counts too, since its slot is filled with an empty result.
    int n = s.turvelShape.made() + s.kitten.made();
    for (const auto& b : s.bodies)
        n += b.made();
    for (const auto& [wig, picture] : s.wigs)
        n += picture.made();
    for (const auto& [id, picture] : s.accessories)
        n += picture.made();
    return n;
}

}  // namespace facetta

#pragma once
// The built-in pictures of the face-filter library: four still bodies, the lost-kitten face, one
// picture per wig style and one per catalogue accessory. `load` reads their files and checks their
// headers; each picture is decoded and measured from the bytes kept in memory the first time it is
// asked for (about 3 MB of files against 84 MB of decoded pictures, most of which a session never
// draws), and kept from then on. `prepare` decodes on a worker what new choices are about to draw,
// so the frame queue seldom waits for it. Copies share the pictures. Any thread.

#include "facetta/core/FaceChoices.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Body.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QImage;

namespace facetta {

// A built-in picture that cannot be read: domain "Facetta", code 1; what() is the description
// "missing asset <file> in <folder>".
class AssetError : public std::runtime_error {
public:
    AssetError(const std::string& file, const std::filesystem::path& folder);
    static constexpr const char* domain = "Facetta";
    static constexpr int code = 1;
};

// A wig style's picture and what is measured on it.
struct WigPicture {
    image::Img image;
    std::optional<double> opening;  // none for a wig without an opening
    WigShape shape;
};

class Assets {
public:
    // No pictures: nothing is drawn.
    Assets();
    // Reads every file and checks its header; throws AssetError for a missing or unreadable body,
    // kitten or wig picture. Accessory pictures that are missing or unreadable are skipped.
    static Assets load(const std::filesystem::path& folder);

    // The built-in bodies, each with its baked shadow. A picture whose header was sound but whose
    // pixels do not decode gives an empty body (no picture, no size).
    const Body& turvel() const;
    const Body& orange() const;
    const Body& banana() const;
    const Body& broccoli() const;
    // The turvel's size and seat without its picture: what the wig fits measure against.
    const Body& turvelShape() const;
    const image::Img& kittenFace() const;
    double kittenW() const;  // from the file's header, without decoding it
    double kittenH() const;
    // None for `none` and `bald`, which have no picture.
    const WigPicture* wig(Wig wig) const;
    // By catalogue id, trimmed to its opaque part; none for an item without a picture.
    const image::Img* accessory(const std::string& id) const;
    // The catalogue ids that have a picture.
    std::vector<std::string> accessoryIds() const;

    // Starts decoding on a worker what the effect, the wig and the worn items (catalogue ids) draw,
    // when some of it is not decoded yet. A frame that needs a picture meanwhile waits for it.
    // `here`: decodes it on this thread before returning instead (before the first frame).
    void prepare(Effect effect, Wig wig, const std::vector<std::string>& accessories, bool here = false) const;
    // How many pictures are decoded so far.
    int decodedCount() const;

    std::filesystem::path url;

    // The first picture of the named file in the folder; throws AssetError when there is none.
    static QImage picture(const std::string& name, const std::filesystem::path& folder);

    // The picture over a soft drop shadow (40 % black, blurred by 0.03 of its width, moved down by
    // 0.02 of its width, kept within 0.1 of its width around it); unchanged when `shadow` is off.
    static image::Img addShadow(const image::Img& picture, bool shadow);

    // The widest face opening under a wig's crown at its centre column, a fraction of its width.
    static std::optional<double> wigOpening(const QImage& picture);

private:
    struct Store;
    std::shared_ptr<Store> store_;
};

// The four built-in layouts.
const BodyLayout& turvelLayout();
const BodyLayout& orangeLayout();
const BodyLayout& bananaLayout();
const BodyLayout& broccoliLayout();

// The old fit of a wig style: its picture width in turvel seat widths, and its lift in turvel
// picture heights (always negative).
struct WigOldFit {
    double width = 0;
    double lift = 0;
};
// None for `none` and `bald`, which have no picture.
std::optional<WigOldFit> wigOldFit(Wig wig);
// Multiplies the gap between the eye line and the fringe in the new fit; none for `none` and
// `bald` (callers use 1 then).
std::optional<double> wigFringeFactor(Wig wig);

// Tuning switches, each read once from the environment on first use.
double wigFringeSwitch();      // QV_WIGFRINGE, default 0.2 (bodies)
double wigFringeFaceSwitch();  // QV_WIGFRINGE_FACE, default 0.5 (faces)
double wigTopSwitch();         // QV_WIGTOP, default 0.1
double wigFaceWidthSwitch();   // QV_WIGFACEW, default 1.9

}  // namespace facetta

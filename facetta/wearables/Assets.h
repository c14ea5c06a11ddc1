#pragma once
// The built-in pictures of the face-filter library: four still bodies, the lost-kitten face, one
// picture per wig style and one per catalogue accessory, read and measured once when the engine
// is made. Immutable afterwards; read from the frame queue.

#include "facetta/core/FaceChoices.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Body.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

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

struct Assets {
    Body turvel, orange, banana, broccoli;
    image::Img kittenFace;
    double kittenW = 0, kittenH = 0;
    std::map<Wig, image::Img> wigs;
    std::map<Wig, double> wigOpenings;  // no entry for a wig without an opening
    std::map<Wig, WigShape> wigShapes;
    std::map<std::string, image::Img> accessories;  // by catalogue id, trimmed
    std::filesystem::path url;

    // Reads and measures everything; throws AssetError for a missing or unreadable body, kitten or
    // wig picture (nothing of the partial load survives). Accessory pictures that are missing or
    // unreadable are skipped.
    static Assets load(const std::filesystem::path& folder);

    // The first picture of the named file in the folder; throws AssetError when there is none.
    static QImage picture(const std::string& name, const std::filesystem::path& folder);

    // The picture over a soft drop shadow (40 % black, blurred by 0.03 of its width, moved down by
    // 0.02 of its width, kept within 0.1 of its width around it); unchanged when `shadow` is off.
    static image::Img addShadow(const image::Img& picture, bool shadow);

    // The widest face opening under a wig's crown at its centre column, a fraction of its width.
    static std::optional<double> wigOpening(const QImage& picture);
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

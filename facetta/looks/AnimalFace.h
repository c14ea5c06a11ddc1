#pragma once
// Animal faces: the description of a drawn animal (or character) face, the pictures that go with it,
// and the listing and loading of the faces in a folder.
//
// A face named N is the description "face_N.json" plus the main picture "face_N.png" and optional
// state pictures, sheets and a brows layer beside them. Coordinates in a description are fractions
// of the main picture (x from the left, y from the top); sizes marked "× W" are fractions of its width.
//
// Listing and loading run on a background queue; a loaded face is never changed afterwards and may be
// shared with the frame queue.

#include "facetta/image/Img.h"
#include "facetta/wearables/Body.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace facetta {

// Why a face could not be loaded; what() is a sentence the user can read after
// "Couldn't open that face: ".
class AnimalFaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Numbers = std::vector<double>;
using Points = std::vector<Numbers>;

// The description, decoded strictly: a required key that is missing, or any key of the wrong JSON
// type, fails; an optional key that is absent or null is none. List lengths are not checked here:
// each drawing feature checks the lengths it needs.
struct AnimalSpec {
    Points eyes;        // the two eye centres, the smaller x first
    Numbers eyeR;       // eye radii × W
    Numbers mouth;      // mouth centre; its y is the mouth line
    double mouthW = 0;  // × W, the drawn open mouth of the simple jaw drop
    double jaw = 0;     // × W, the jaw drop at a fully open mouth
    double spacing = 0;
    double down = 0;
    std::optional<std::string> title;
    std::optional<Numbers> lid;  // [lift, shade]
    std::optional<Points> brows;
    std::optional<Numbers> browR;
    std::optional<Numbers> mouthWarp;    // [a, b, c]
    std::optional<Numbers> mouthFrames;  // [count, columns, x, y, w, h]
    std::optional<Numbers> flexFrames;   // [count, columns, top, height, width, margin]
    std::optional<Numbers> mouthBox;     // [cx, cy, rx, ry]
    std::optional<Numbers> eyeBox;       // [rx, ry]
    std::optional<Numbers> wideBox;      // [cx, cy, rx, ry]
    std::optional<Numbers> loud;
    std::optional<Numbers> wideEye;  // [rx, ry]
    std::optional<Points> fries;

    bool operator==(const AnimalSpec&) const = default;

    // Throws AnimalFaceError naming the key for a missing required key or a value of the wrong type.
    static AnimalSpec decode(const nlohmann::json& value);
    // The built-in lost kitten, made once (thread-safe).
    static const AnimalSpec& lostKitten();
};

// What loading refuses beyond the decoding: eyes, mouth and eye radii that are too short or not
// finite, eyes not left then right, a spacing that is not positive, values the drawing divides by or
// scales with that are not finite. None when the description can be drawn; otherwise the clause
// that says which value is wrong.
std::optional<std::string> animalSpecProblem(const AnimalSpec& spec);

// The state pictures a face may have, in the order they are read.
inline constexpr const char* animalStates[] = {"half", "open", "shut", "wide", "plain"};

class AnimalFace {
public:
    std::string name;
    AnimalSpec spec;
    image::Img image;  // the main picture, extent (0, 0, W, H)
    double W = 0, H = 0;
    std::map<std::string, image::Img> states;  // only those exactly W × H
    std::optional<image::Img> browsLayer, mouthSheet, flexSheet;
    cv::Rect browsBounds;  // where the brows layer has any pixels (picture coordinates)
    WigSeat seat;

    bool hasState(const std::string& s) const { return states.count(s) != 0; }

    // The face names of a folder: "face_N.json" files whose "face_N.png" is there too, sorted by
    // code point. A folder that cannot be read lists nothing.
    static std::vector<std::string> list(const std::filesystem::path& folder);
    // Reads and measures one face; throws AnimalFaceError with a sentence when the name is not a
    // plain file-name part, the description cannot be read or decoded or drawn, or the main picture
    // cannot be read. Optional pictures that are missing, unreadable or of the wrong size are left out.
    static std::shared_ptr<AnimalFace> init(const std::string& name, const std::filesystem::path& folder);
};

// A name that may stand between "face_" and ".json" in a file name: not empty, no path separator,
// no "..", no NUL.
bool isAnimalFaceName(const std::string& name);
// The face name in a file name "face_N.json", or none (the one place names are cut from file names).
std::optional<std::string> animalNameFromFile(const std::string& fileName);

}  // namespace facetta

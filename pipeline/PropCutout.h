#pragma once
// The picture work of prop import: cutting one thing out of a flat, strongly coloured background.
// Plain byte buffers, no state; failures are PropImport::Failure with a sentence for the user.
//
// Source buffers are BGRA, not premultiplied, rows packed. Cut frames are RGBA, not premultiplied,
// with colour bled under the clear pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline::PropImport {

// Every expected failure of a prop import; what() is the sentence.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Source {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

// The keying: the key channel (0 blue, 1 green, 2 red), the two others in index order, and how far
// the background's key channel stands above the others.
struct Key {
    int key = 1;
    int other1 = 0, other2 = 2;
    float strength = 1;
};

// Keyed with `key`, or the source's own alpha.
struct Mode {
    bool ownAlpha = false;
    Key key;
};

// Smallest and largest kept column and row; empty at first.
struct Box {
    int minX = 0, maxX = -1, minY = 0, maxY = -1;
    static Box empty(int width, int height) { return {width, -1, height, -1}; }
};

struct Crop {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    int frameW = 0, frameH = 0;
    bool edge = false;  // the thing touches the picture's edge
};

struct CutFrame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<double, 3> feet{0, 0, 0};  // mean column and row of the lowest solid band, its width
};

bool hasOwnAlpha(const Source& s);
Key estimateBackground(const Source& s);
std::uint8_t median(std::vector<std::uint8_t> values);
double keyAlpha(const std::uint8_t* bgra, const Mode& mode);
// False (box unchanged) for a buffer of another size than the first.
bool frameBounds(const Source& s, int width, int height, const Mode& mode, Box& box);
Crop cropBox(const Box& box, int width, int height);
std::optional<CutFrame> cutFrame(const Source& s, int width, int height, const Crop& crop, const Mode& mode);
std::vector<float> softenMask(const std::vector<float>& alpha, int width, int height);
void bleedColour(CutFrame& frame);
double loopDifference(const Source& a, const Source& b);

}  // namespace pipeline::PropImport

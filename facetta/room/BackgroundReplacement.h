#pragma once
// The background stage: puts the person in front of a new room. Given the working picture and the
// person mask, it fits and tightens the mask, cuts it down to floating heads when a body or the
// floating head is shown, builds the room (a chosen picture with slide zoom, the empty-room plate,
// a room learned from the frames, or the frame itself, optionally blurred), lays props and the
// visitor over the room, softens the person's edge with the room's colours and blends the person
// over the room. Sizes are tuned for a 1080-pixel-high picture and scale with the height.
//
// Masks are worked on as one-channel pictures (CV_8UC1, rows top first) aligned with the working
// picture; the mask handed in may be any size (it is scaled to the picture). Pictures larger than
// about 1080p (a 4K camera) have their mask work done at a reduced size, the size the frame jobs
// analyse them at: fitting, tightening, the cut and the edge band are made there exactly as for a
// 1080p picture, a blurred room at that size too, and only the final blend runs at full size,
// scaling those layers up as it reads them. Such a picture's edge is the reduced picture's edge
// scaled up. A person before their own room blurred has the mask work done at half size from
// above 960 pixels on: the mask brings no more than 512 columns of its own, the blur keeps no detail
// of the room, and the work at full size cost a 1080p frame about half its processor time.
// Frame queue only. Scratch pictures are kept from frame to frame, so steady frames allocate nothing.

#include "facetta/image/Geometry.h"
#include "facetta/image/Img.h"
#include "facetta/people/Person.h"

#include <QPointF>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace facetta {

// Who keeps a body when bodies or the floating head are shown (the engine gathers it from its
// effect, tagging and tracked faces).
struct CutPeople {
    bool headArt = false;  // an effect is set, or head wear is shown without one
    bool mainOff = false;
    std::optional<Placement> me;  // the wearer's placement
    struct Tagged {
        QPointF point;  // the person's placement centre, or the tag's anchor
        double size = 0;
        double roll = 0;
    };
    std::vector<Tagged> tagged;
    struct Seen {
        QPointF center;
        double faceW = 0;
    };
    std::vector<Seen> faces;  // the tracked faces of the frame
    // The wearer's own face among them (its centre), however far the placement has run ahead of it.
    std::optional<QPointF> meSeen;
};

// The engine settings the stage reads each frame.
struct RoomSettings {
    const image::Img* background = nullptr;  // the chosen background picture
    bool blurBackground = false;
    const image::Img* plate = nullptr;  // the empty-room picture
    bool bodyless = false;              // floating head
    bool torso = false;                 // a body pack is shown
    bool headRides = false;             // the body pack's pose carries the wearer's head elsewhere
    double maskTighten = 0.35;
    double edgeBlend = 0.5;
    double headMaskScale = 1.0;
    double slideZoom = 1.0;
    QPointF slideCentre{0.5, 0.5};          // y from the top
    const image::Img* maskFrame = nullptr;  // half-size copy of the mask's frame
    bool subjectApart = false;
    bool mirrorBackgroundForPreview = false;
    CutPeople people;
    // Where the picture is made instead of the stage's own: a picture of the same extent that the
    // stage does not keep (the frame's output). Its pixels are overwritten, none of them read.
    image::Img* into = nullptr;
    // Room extras, drawn in order over the room behind the person; a layer of none draws nothing.
    std::vector<std::function<std::optional<image::Img>(const cv::Rect& extent)>> extras;
};

// The transform that shows S aspect-filled in D (centred, cut on the longer side).
image::Affine aspectFillTransform(const cv::Rect2d& S, const cv::Rect2d& D);

class BackgroundStage {
public:
    // Pictures whose longer side exceeds this have their mask work done at a reduced size.
    static constexpr int maskWorkLongestSide = 1920;
    // With their own room blurred (no picture, no body), pictures whose longer side exceeds this
    // work at half size at least.
    static constexpr int blurredMaskWorkLongestSide = 960;
    // How many times smaller the mask work of a picture this size runs: 1 up to
    // `maskWorkLongestSide`, else the smallest whole factor that brings the picture within it (at
    // least 2 for a blurred own room over `blurredMaskWorkLongestSide`).
    static int maskWorkFactor(cv::Size picture, bool blurredOwnRoom = false);
    // The size the mask work of a picture this size runs at.
    static cv::Size maskWorkSize(cv::Size picture, bool blurredOwnRoom = false);
    // Whether the room is the picture itself, blurred.
    static bool blursOwnRoom(const RoomSettings& settings);

    // The person over the room (over clear when subjectApart is on; the room is then in
    // `subjectFill`). `image` is the working picture, `mask` the person mask in use.
    image::Img replaceBackground(const image::Img& image, const image::Img& mask,
                                 const std::optional<Placement>& placement, bool maskIsNew,
                                 const RoomSettings& settings);
    // The same with the mask work at `work`: the picture's own size, or the picture's size divided by
    // a whole factor (as `maskWorkSize` gives it).
    image::Img replaceBackground(const image::Img& image, const image::Img& mask,
                                 const std::optional<Placement>& placement, bool maskIsNew,
                                 const RoomSettings& settings, cv::Size work);

    // The room layer of the last run when the person is drawn apart, and its mirrored copy for the
    // preview (when a background picture is shown mirrored).
    std::optional<image::Img> subjectFill, subjectFillFlipped;

    // The mask (scaled to `extent`) multiplied by one soft head ellipse at the placement.
    static image::Img headMask(const image::Img& mask, const cv::Rect& extent, const Placement& placement,
                               double headMaskScale);
    // The tightened mask: `mask` eroded by a disc of `radius` (none under 0.5), through `lut`, and
    // blurred by `sigma` (none under 0.3) with edges clamped, as the three steps over the whole mask
    // give it. In one pass of bands that work only on the columns between a band's first and last
    // pixel that is not 0 (where the table keeps 0 at 0): the room around a person is left alone.
    static void tightenGrey(const cv::Mat& mask, float radius, const std::uint8_t (&lut)[256], double sigma,
                            cv::Mat& out);
    // Grey forms, on masks aligned with a picture of `height` rows.
    static void headMaskGrey(const cv::Mat& mask, const Placement& placement, double headMaskScale, cv::Mat& out);
    void bodyCutMask(const cv::Mat& mask, const std::optional<Placement>& placement, const RoomSettings& settings,
                     cv::Mat& out);

    // The slide zoom: eases the shown zoom and centre one step and gives the transform for R.
    image::Affine slideTransform(const cv::Rect2d& R, double slideZoom, QPointF slideCentre);
    double slideZoomShown = 1.0;
    QPointF slideCentreShown{0.5, 0.5};

    // The learned room. `m0` is the fitted mask at any size; `picture` the working picture's size
    // (the mask's own size when empty), whose half size the room is learned at.
    void learnRoom(const image::Img& frame, const cv::Mat& m0, cv::Size picture = {});
    void roomFill(const image::Img& image, const cv::Mat& mask, image::Img& out);
    void resetRoom();
    const std::optional<image::Img>& roomAcc() const { return roomAcc_; }
    const std::optional<cv::Mat>& seenAcc() const { return seenAcc_; }
    int recentFreeCount() const { return recentCount_; }

    // Every pixel takes the average colour of the room around it, weighted by how free it is. The
    // mask may be smaller than the image (it is scaled up to it).
    static void fillHoles(const image::Img& image, const cv::Mat& mask, image::Img& out);

private:
    std::optional<image::Img> roomAcc_;
    std::optional<cv::Mat> seenAcc_;
    std::array<cv::Mat, 3> recentFree_;  // oldest first
    int recentCount_ = 0;

    // Against a picture, the tight mask's soft rim gives way where the frame has the old room's own
    // colour, so no light (or dark) halo of the old room is left round the person.
    void pullRimOffRoom(const image::Img& image, cv::Mat& mask, double s, double strength);
    void measureRimColours(double s);
    void choosePersonShares(double s, double strength);
    void applyPersonShares(const image::Img& image, cv::Mat& mask, cv::Size small);

    // The room layer: a full-size picture, or (a blurred room of a reduced picture) a picture at the
    // mask work size that the composite scales up.
    struct RoomLayer {
        const image::Img* full = nullptr;
        const image::Img* small = nullptr;
        const image::Img* quarter = nullptr;  // a blurred room's own quarter-work-size picture, when made
        // A blurred room at half the work size, in place of `small` until something needs that whole
        // (the doubled composite doubles only the rows and columns it reads).
        const image::Img* half = nullptr;
    };

    // The steps of replaceBackground, on the mask work size.
    void fitMask(const image::Img& mask, cv::Size work);
    void tightenMask(const image::Img& image, const RoomSettings& st, double s);
    const cv::Mat& cutMask(const std::optional<Placement>& placement, const RoomSettings& st, const cv::Rect& E);
    RoomLayer roomLayer(const image::Img& image, const RoomSettings& st, bool maskIsNew, cv::Size work);
    const image::Img& fullRoom(RoomLayer& room, const cv::Rect& E);
    void smallRoom(RoomLayer& room);
    void blurRoom(const image::Img& source, cv::Size work, RoomLayer& room);
    void addRoomExtras(const RoomSettings& st, const cv::Rect& E, RoomLayer& room);
    bool makeEdgeBand(const cv::Mat& mc, RoomLayer& room, double e, double s, bool reduced);
    void composite(const image::Img& image, RoomLayer& room, const cv::Mat& mc, bool edge, bool softLazy,
                   const RoomSettings& st);

    // The final mix with the edge blend into `result_` (see replaceBackground), at full size.
    void compositeEdgeBlend(const image::Img& image, const image::Img& base, const cv::Mat& mask, const cv::Mat& band,
                            const image::Img* soft, bool softLazy);
    // The same for a picture twice the mask work size: mask, band, soft room and (when `baseSmall`)
    // the room are at the work size and scaled up row by row where the mix reads them. The soft room
    // and the room may instead come at half the work size (`softHalf`, `baseHalf`): only their parts
    // the mix reads are doubled to the work size.
    void compositeDoubled(const image::Img& image, const image::Img* baseFull, const image::Img* baseSmall,
                          const cv::Mat& mask, const cv::Mat* band, const image::Img* soft, const cv::Mat* softHalf,
                          const cv::Mat* baseHalf);

    // Scratch, reused from frame to frame.
    cv::Mat maskGrey_, m0_, mt_, tmp_, mc_, cutPic_, white_, ellipse_, band_, bandSmall_, tmpSmall_, learnScratch_[6];
    cv::Mat maskFull_, bandFull_, bandHalf_, softHalf_;
    bool softFromHalf_ = false;  // the soft room is in softHalf_ only, at half the work size
    cv::Mat rimImage_, rimMask_, rimCore_, rimPerson_, rimRoom_, rimConf_;
    struct Column {
        int i0, i1;
        float f;
    };
    std::vector<Column> rimColumns_;  // each picture column's two small columns and weight
    image::Img room_, roomBlur_, mirrored_, softSmall_, softBlur_, soft_, person_, result_, filled_, accBig_, clear_;
    image::Img reduced_, blurHalf_, reducedQuarter_, roomQuarter_, roomFull_, softFull_, extras_;
};

// result = mix(base, person, mask), person = mix(image, soft room, band), over columns [x0, x1) of
// one row (`soft` from x0; it may be null where no pixel of the span is neither plain room nor
// plain person). Mask and band weigh 0..255; the sums are within one level of exact.
void compositeRoomSpan(const std::uint8_t* image, const std::uint8_t* soft, const std::uint8_t* base,
                       const std::uint8_t* band, const std::uint8_t* mask, std::uint8_t* out, int x0, int x1);

}  // namespace facetta

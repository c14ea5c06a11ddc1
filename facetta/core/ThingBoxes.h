#pragma once
// The adjustable pieces of a frame and where they landed.
//
// Every drawing stage notes the box of each adjustable piece it drew (`NotedBoxes`, picture pixels,
// origin bottom-left); after the frame the render turns the list into `ThingBox` values in view
// fractions for hit tests, outlines, selection and the adjust figure.
// `Thing` and `ThingBox` are plain values (any thread); a `NotedBoxes` belongs to the frame queue.

#include "facetta/core/FaceChoices.h"

#include <QRectF>

#include <cstddef>
#include <vector>

namespace facetta {

// What an on-screen box or a gesture acts on.
class Thing {
public:
    // Declaration order is the case number used for hashing.
    enum class Case { face = 0, wear = 1, torso = 2, visitor = 3, prop = 4, you = 5 };

    static Thing face() { return Thing(Case::face); }
    static Thing wear(AccessoryKind kind)
    {
        Thing t(Case::wear);
        t.kind_ = kind;
        return t;
    }
    static Thing torso() { return Thing(Case::torso); }
    static Thing visitor() { return Thing(Case::visitor); }
    static Thing prop(int index)
    {
        Thing t(Case::prop);
        t.prop_ = index;
        return t;
    }
    static Thing you() { return Thing(Case::you); }

    Case which() const { return case_; }
    // The payloads; meaningful only for their own case.
    AccessoryKind wearKind() const { return kind_; }
    int propIndex() const { return prop_; }

    // Same case, and the same kind for `wear`, the same index for `prop`.
    bool operator==(const Thing& other) const;

    // First the case number, then the kind's text value for `wear` or the index for `prop`.
    std::size_t hash() const noexcept;

private:
    explicit Thing(Case c)
        : case_(c)
    {
    }

    Case case_ = Case::face;
    AccessoryKind kind_ = AccessoryKind::wig;
    int prop_ = 0;
};

// A thing with where it was drawn in the last frame, as published to the pipeline.
struct ThingBox {
    Thing thing = Thing::face();
    QRectF rect;      // fractions of the view (0..1), origin top-left, clipped to the view
    double unit = 0;  // the piece's reference length (its fit offsets' unit), fraction of the view width
    double roll = 0;  // the piece's turn in radians, as the drawing stage gave it
};

// One entry of the engine's `noted` list.
struct NotedBox {
    Thing thing = Thing::face();
    QRectF rect;      // picture pixels, origin bottom-left
    double unit = 0;  // picture pixels
    double roll = 0;
    bool mine = false;  // belongs to the user's own figure: moved with it when the figure moves
};

// The boxes noted during the current frame, at most one per thing, in the order last noted.
// Frame queue only.
class NotedBoxes {
public:
    // Gate switches: the frame process turns them on around the passes whose boxes count.
    bool noting = false;
    bool notingBoxes = false;

    // Record where a piece was drawn. Kept when `noting` or `notingBoxes` is on, or always for a prop,
    // the torso and the visitor. A rect that is empty or not finite is ignored. A thing noted again
    // replaces its earlier entry and moves to the end.
    void note(const Thing& thing, const QRectF& rect, double unit, double roll, bool mine);

    // Remove every `you` entry, keeping the order of the others.
    void dropYouBoxes();

    // Start of a frame: empty the list, keeping its storage.
    void clear() { entries_.clear(); }

    const std::vector<NotedBox>& entries() const { return entries_; }
    std::vector<NotedBox>& entries() { return entries_; }  // the figure move shifts `mine` entries

private:
    std::vector<NotedBox> entries_;
};

}  // namespace facetta

template <>
struct std::hash<facetta::Thing> {
    std::size_t operator()(const facetta::Thing& t) const noexcept { return t.hash(); }
};

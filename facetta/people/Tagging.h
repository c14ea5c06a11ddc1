#pragma once
// Who wears the face: the wearer the engine keeps following from frame to frame, up to three tagged
// people who wear the same face art, and the bystanders known not to be the wearer; plus the point
// operations with which the user tags, untags and chooses people by clicking on the preview.
//
// The engine owns one `Tagging` and hands each call a `PeopleView` of the engine fields it reads
// (the wearer's `Person`, the last tracking result, the picture and view sizes, the clock, ...).
// Threads: everything runs on the frame queue, except `peopleBoxes()`, which the main thread reads;
// the box list is swapped and read under `peopleLock` only.
//
// Points of the point operations are fractions of the view (x from the left, y from the top);
// positions and distances are picture pixels (origin bottom-left). "Near" means strictly closer.

#include "facetta/faces/Face.h"
#include "facetta/people/Person.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace facetta {

// The answer of the tagging operations.
enum class TagResult {
    added,    // the person now wears the face
    removed,  // the person no longer wears it
    you,      // the point is on the user, who wears it already
    full,     // the limit of tagged people is reached
    noFace,   // no face under the point
};

// What lies under a point of the preview.
enum class PersonHit { me, tagged, other, none };

// One person's box for the preview's assign mode.
struct PersonBox {
    QRectF rect;      // fractions of the view, origin top-left
    bool on = false;  // this person wears the face now
    bool operator==(const PersonBox&) const = default;
};

// A person tagged to wear the face too.
struct Tagged {
    QPointF anchor;   // where the person's face was last seen
    double size = 0;  // that face's width
    bool isPet = false;
    Person person;  // smoothing of this person's face
};

// A face known not to be the wearer.
struct Bystander {
    QPointF c;
    double size = 0;
    int unseen = 0;  // full tracking results in a row without it
};

// The engine fields the people operations read (and, for `me` and `mainOff`, change), lent for one call.
struct PeopleView {
    Person& me;                          // the wearer's smoothing
    bool& mainOff;                       // the user's own filter is switched off
    const std::vector<Face>& lastFaces;  // faces of the last tracking result
    // Full results since each of lastFaces was seen: a face held after they lost it stays clickable
    // but gets no box, as it may stand where nobody is now. None: all are seen now.
    const std::vector<int>* faceAges = nullptr;
    QSizeF src{1920, 1080};  // picture size
    QSizeF dst{1920, 1080};  // view size
    double holdSeconds = 1.5;
    double now = 0;            // the engine clock now
    double measuredClock = 0;  // engine clock of the current frame's faces
    std::int64_t frameIndex = 0;
    bool debug = false;
};

class Tagging {
public:
    // The most people that can be tagged at once.
    static constexpr int maxTagged = 3;

    std::vector<Tagged> tagged;
    std::optional<QPointF> wearerAt;  // picture position of the wearer's face
    std::vector<Bystander> bystanders;

    // A point of the view (fractions, y from the top) in picture pixels (y up); the picture fills
    // the view and is cropped, never letterboxed.
    static QPointF pictureFromView(double x, double y, QSizeF src, QSizeF dst);

    // --- point operations
    PersonHit personAt(const PeopleView& v, double x, double y) const;
    // Tag the untagged face at the point, or untag the tagged person there.
    TagResult toggleTag(PeopleView& v, double x, double y);
    // A click in assign mode; on the user it switches the user's own filter.
    TagResult toggleAt(PeopleView& v, double x, double y);
    // A click that never switches the user's own filter off.
    TagResult tagAt(PeopleView& v, double x, double y);
    // Give (on) or take away (off) the face for the person at the point.
    TagResult setTagAt(PeopleView& v, bool on, double x, double y);
    // Make the (non-pet) face at the point the wearer. False when there is none.
    bool chooseWearer(PeopleView& v, double x, double y);
    void untagAll() { tagged.clear(); }
    void resetWearer();
    int taggedCount() const { return int(tagged.size()); }

    // --- per frame, on a new tracking result
    // Tagged people take their faces first; returns the faces left over.
    std::vector<Face> followTagged(const PeopleView& v, std::vector<Face> faces);
    // The wearer's face among `faces` (or none); `full` says the result came from a full detection,
    // the only kind that brings the bystanders up to date.
    std::optional<Face> pickWearer(const PeopleView& v, const std::vector<Face>& faces, bool full);
    // The tagged people that currently have a placement.
    std::vector<const Tagged*> drawnTagged() const;
    // Whether `face` overlaps one of `faces` (centres closer than the larger face width).
    static bool overlapsAny(const std::vector<Face>& faces, const Face& face);

    // --- assign-mode boxes
    // Every frame while the preview shows people; `filterOn`: the user's filter draws anything at all.
    void updatePeopleBoxes(const PeopleView& v, bool filterOn);
    // The current boxes. Any thread.
    std::vector<PersonBox> peopleBoxes() const;

private:
    int nearTagged(QPointF p) const;  // index of the first tagged person near p, or -1

    mutable std::mutex peopleLock;
    std::vector<PersonBox> peopleBoxes_;  // guarded by peopleLock
};

}  // namespace facetta

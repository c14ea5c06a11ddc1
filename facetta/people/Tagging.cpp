/*
 * Decides which face in the picture is the wearer and which are tagged people, and follows them
 * between frames by position and size alone. Points given in view coordinates are turned into
 * picture pixels and matched against the tagged people, then the wearer, then the last faces.
 * followTagged() takes the faces of tagged people out of a detection's list, and pickWearer()
 * chooses the wearer from the list it is given, using `bystanders` to avoid taking someone else.
 * updatePeopleBoxes() maps faces back to the view and leaves the finished boxes for peopleBoxes()
 * under a lock.
 */
#include "facetta/people/Tagging.h"

#include "facetta/core/EngineSwitches.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace facetta {

namespace {

double dist(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Index of the item nearest `p` among those `accept` lets through; on a tie the earlier wins.
template <class Items, class Pos, class Accept>
int nearestIndex(const Items& items, QPointF p, Pos pos, Accept accept)
{
    int best = -1;
    double bestD = std::numeric_limits<double>::infinity();
    for (int i = 0; i < int(items.size()); ++i) {
        if (!accept(items[std::size_t(i)]))
            continue;
        const double d = dist(pos(items[std::size_t(i)]), p);
        // The test for no best yet takes the first accepted item whatever its distance, so -1
        // means that nothing was accepted.
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    return best;
}

QPointF placementCentre(const Placement& p)
{
    return {p.cx, p.cy};
}

QPointF currentPosition(const Tagged& t)
{
    // The placement is gone once a loss outlasts the hold; the anchor then still tells where the
    // person was last seen.
    return t.person.placement ? placementCentre(*t.person.placement) : t.anchor;
}

// A face and a bystander are the same person when their centres are this close.
bool nearBystander(const Bystander& b, const Face& f)
{
    // Widths of 100 and 60 give a reach of 150 px; the floor of 40 keeps it at 60 px or more for
    // tiny faces.
    return dist(b.c, f.center) < std::max(40.0, std::max(b.size, f.faceW)) * 1.5;
}

// Whole numbers as the console lines print them: the fraction cut off.
std::string whole(double v)
{
    // Converting a value outside the range of long long is undefined, so huge and non-finite
    // values are printed as doubles. Others lose their fraction: -3.7 gives -3.
    if (!std::isfinite(v) || std::abs(v) >= 9.0e18)
        return std::to_string(v);
    return std::to_string(static_cast<long long>(v));
}

// A double in its shortest exact form, always with a fraction part ("100.0", "12.5").
std::string shortest(double v)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // The conversion writes 100.0 as "100", which gets its ".0" here; a text with an exponent is
    // left alone.
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// Joins texts by appending (no temporaries prepended to).
template <class... Parts>
std::string cat(const Parts&... parts)
{
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

std::string point(QPointF p)
{
    return cat("(", shortest(p.x()), ", ", shortest(p.y()), ")");
}

std::string quotedList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += cat("\"", items[i], "\"");
    }
    out += "]";
    return out;
}

void consoleLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

QPointF Tagging::pictureFromView(double x, double y, QSizeF src, QSizeF dst)
{
    // The picture fills the view and its overhang is cropped evenly, so the larger ratio wins. A
    // 1600x800 picture in a 400x400 view has scale 0.5 and is drawn 800 wide, 200 hidden on each
    // side: x = 0 maps to column 400 and x = 1 to 1200. View y runs upwards, so y = 0.25 maps to
    // row 600. Both picture sides must be above zero.
    const double s = std::max(dst.width() / src.width(), dst.height() / src.height());
    return {(x * dst.width() - (dst.width() - src.width() * s) / 2) / s,
            ((1 - y) * dst.height() - (dst.height() - src.height() * s) / 2) / s};
}

int Tagging::nearTagged(QPointF p) const
{
    for (int i = 0; i < int(tagged.size()); ++i) {
        const Tagged& t = tagged[std::size_t(i)];
        // The first match in list order wins, even if a later tagged person is nearer.
        if (dist(currentPosition(t), p) < 0.9 * t.size)
            return i;
    }
    return -1;
}

PersonHit Tagging::personAt(const PeopleView& v, double x, double y) const
{
    const QPointF p = pictureFromView(x, y, v.src, v.dst);
    // The last faces can also hold the tagged people and the wearer, so those two are tested
    // first; otherwise they would be reported as `other`.
    if (nearTagged(p) >= 0)
        return PersonHit::tagged;
    if (v.me.placement && dist(placementCentre(*v.me.placement), p) < 0.9 * v.me.placement->size)
        return PersonHit::me;
    for (const Face& f : v.lastFaces)
        if (dist(f.center, p) < 0.9 * f.faceW)
            return PersonHit::other;
    return PersonHit::none;
}

TagResult Tagging::toggleTag(PeopleView& v, double x, double y)
{
    const QPointF p = pictureFromView(x, y, v.src, v.dst);
    // Removal comes before the limit is checked, so a full list can still be untagged.
    if (const int i = nearTagged(p); i >= 0) {
        tagged.erase(tagged.begin() + i);
        return TagResult::removed;
    }
    if (v.me.placement && dist(placementCentre(*v.me.placement), p) < 0.9 * v.me.placement->size)
        return TagResult::you;

    const int chosen = nearestIndex(
        v.lastFaces, p, [](const Face& f) { return f.center; },
        [&](const Face& f) { return dist(f.center, p) < 0.9 * f.faceW; });
    if (chosen < 0) {
        if (v.debug) {
            std::string line = cat("noFace at ", point(p), " [");
            for (std::size_t i = 0; i < v.lastFaces.size(); ++i) {
                if (i)
                    line += ", ";
                line += cat("(", point(v.lastFaces[i].center), ", ", shortest(v.lastFaces[i].faceW), ")");
            }
            line += "]";
            consoleLine(line);
        }
        return TagResult::noFace;
    }
    if (int(tagged.size()) >= maxTagged)
        return TagResult::full;

    const Face& f = v.lastFaces[std::size_t(chosen)];
    Tagged t;
    t.anchor = f.center;
    t.size = f.faceW;
    t.isPet = f.isPet;
    // Feeding the face in at once gives the new person a placement, so drawnTagged() includes them
    // without waiting for the next detection.
    t.person.update(f, v.now);
    tagged.push_back(std::move(t));
    return TagResult::added;
}

TagResult Tagging::toggleAt(PeopleView& v, double x, double y)
{
    switch (personAt(v, x, y)) {
    // toggleTag() repeats the same tests in the same order, so it removes the tagged person or
    // tries to add the other face.
    case PersonHit::tagged:
    case PersonHit::other: return toggleTag(v, x, y);
    case PersonHit::none: return TagResult::noFace;
    // The wearer is never put in `tagged`; mainOff is their switch, and the result tells its new
    // state.
    case PersonHit::me: v.mainOff = !v.mainOff; return v.mainOff ? TagResult::removed : TagResult::added;
    }
    return TagResult::noFace;
}

TagResult Tagging::tagAt(PeopleView& v, double x, double y)
{
    // Only a wearer who is switched off is handled here. One who is on goes through toggleTag()
    // and comes back as `you`.
    if (v.mainOff && personAt(v, x, y) == PersonHit::me) {
        v.mainOff = false;
        return TagResult::added;
    }
    return toggleTag(v, x, y);
}

TagResult Tagging::setTagAt(PeopleView& v, bool on, double x, double y)
{
    switch (personAt(v, x, y)) {
    // Asking for the state a person already has changes nothing and still reports that state, so
    // repeating a call does not flip it back.
    case PersonHit::tagged: return on ? TagResult::added : toggleTag(v, x, y);
    case PersonHit::other: return on ? toggleTag(v, x, y) : TagResult::removed;
    case PersonHit::none: return TagResult::noFace;
    case PersonHit::me: v.mainOff = !on; return on ? TagResult::added : TagResult::removed;
    }
    return TagResult::noFace;
}

bool Tagging::chooseWearer(PeopleView& v, double x, double y)
{
    const QPointF p = pictureFromView(x, y, v.src, v.dst);
    const int chosen = nearestIndex(
        v.lastFaces, p, [](const Face& f) { return f.center; },
        [&](const Face& f) { return !f.isPet && dist(f.center, p) < 0.9 * f.faceW; });
    if (chosen < 0)
        return false;
    const Face f = v.lastFaces[std::size_t(chosen)];

    // Choosing another person makes the old wearer a bystander, so it is not picked again.
    if (wearerAt && dist(*wearerAt, f.center) >= std::max(40.0, f.faceW) * 1.5) {
        const double size = v.me.lastFace ? v.me.lastFace->faceW : f.faceW;
        bystanders.push_back(Bystander{*wearerAt, size, 0});
    }
    // The chosen person may be on record as a bystander. Left there, they would be passed over by
    // pickWearer() when it searches without a placement, which is the state resetPlacement()
    // leaves below.
    std::erase_if(bystanders, [&](const Bystander& b) {
        return dist(b.c, f.center) < std::max(40.0, std::max(f.faceW, b.size)) * 1.5;
    });
    // The new wearer cannot also be tagged.
    std::erase_if(tagged, [&](const Tagged& t) { return dist(t.anchor, f.center) < std::max(40.0, t.size) * 1.2; });

    wearerAt = f.center;
    v.mainOff = false;
    // With fresh filters the first sample passes unchanged, so the placement starts on the new
    // face instead of gliding over from the old one.
    v.me.resetPlacement();
    return true;
}

void Tagging::resetWearer()
{
    wearerAt.reset();
    bystanders.clear();
}

std::vector<Face> Tagging::followTagged(const PeopleView& v, std::vector<Face> faces)
{
    for (Tagged& t : tagged) {
        // A width of 100 searches within 120 px of the last raw centre; widths under 40 search
        // within 48 px.
        const double radius = std::max(40.0, t.size) * 1.2;
        const int i = nearestIndex(
            faces, t.anchor, [](const Face& f) { return f.center; },
            [&](const Face& f) { return dist(f.center, t.anchor) < radius; });
        if (i >= 0) {
            const Face f = faces[std::size_t(i)];
            // A claimed face leaves the list, so no second tagged person can take it and the
            // caller gets only the unclaimed ones. Earlier tags choose first.
            faces.erase(faces.begin() + i);
            t.person.update(f, v.measuredClock);
            t.anchor = f.center;
            t.size = f.faceW;
        } else {
            // Anchor and size stay as they were and the entry stays in the list, so the person is
            // picked up again when a face appears near the old place.
            t.person.markLost(v.measuredClock, v.holdSeconds);
        }
    }
    return faces;
}

std::optional<Face> Tagging::pickWearer(const PeopleView& v, const std::vector<Face>& faces, bool full)
{
    std::vector<Face> people;
    for (const Face& f : faces)
        if (!f.isPet)
            people.push_back(f);
    const auto centre = [](const Face& f) { return f.center; };

    std::optional<Face> wearer;
    // With no known position, the first non-pet face in the list's order becomes the wearer.
    if (!wearerAt) {
        if (!people.empty())
            wearer = people.front();
    } else {
        const double radius = v.me.lastFace ? std::max(40.0, v.me.lastFace->faceW) * 1.5 : 60.0;
        // While a placement is held, the nearest face within the radius is taken even if it stands
        // near a bystander. The check for an empty list keeps the index below from being -1.
        if (v.me.placement && !people.empty()) {
            const int i = nearestIndex(people, *wearerAt, centre, [](const Face&) { return true; });
            if (dist(people[std::size_t(i)].center, *wearerAt) < radius)
                wearer = people[std::size_t(i)];
        }
        if (!wearer) {
            // Anyone not standing on a known bystander, however far from where the wearer was.
            const int i = nearestIndex(people, *wearerAt, centre, [&](const Face& f) {
                return std::none_of(bystanders.begin(), bystanders.end(),
                                    [&](const Bystander& b) { return nearBystander(b, f); });
            });
            if (i >= 0)
                wearer = people[std::size_t(i)];
        }
    }
    // Without a wearer the old position is kept, and the next search starts from there.
    if (wearer)
        wearerAt = wearer->center;

    if (EngineSwitches::wearerLog()) {
        std::vector<std::string> peopleText, byText;
        for (const Face& f : people)
            peopleText.push_back(cat(whole(f.center.x()), ",", whole(f.center.y()), " w", whole(f.faceW)));
        for (const Bystander& b : bystanders)
            byText.push_back(
                cat(whole(b.c.x()), ",", whole(b.c.y()), " w", whole(b.size), " u", std::to_string(b.unseen)));
        consoleLine(cat("wearer ", std::to_string(v.frameIndex), full ? " full" : " part", " people ",
                        quotedList(peopleText), " mine ", wearer ? whole(wearer->center.x()) : std::string("none"),
                        " at ", wearerAt ? whole(wearerAt->x()) : std::string("-"), " placed ",
                        v.me.placement ? "true" : "false", " by ", quotedList(byText)));
    }

    // Only a full detection sees everybody, so only it keeps the bystanders up to date.
    if (full) {
        // Runs parallel to `bystanders`, so each entry added below must be added here too. It lets
        // a bystander be claimed by one face only.
        std::vector<bool> matched(bystanders.size(), false);
        for (const Face& f : people) {
            // The wearer is a copy of an entry in `people`, so comparing the centres exactly finds
            // it.
            if (wearer && f.center == wearer->center)
                continue;
            int best = -1;
            double bestD = 0;
            for (std::size_t i = 0; i < bystanders.size(); ++i) {
                if (matched[i] || !nearBystander(bystanders[i], f))
                    continue;
                const double d = dist(bystanders[i].c, f.center);
                if (best < 0 || d < bestD) {
                    best = int(i);
                    bestD = d;
                }
            }
            if (best >= 0) {
                bystanders[std::size_t(best)] = Bystander{f.center, f.faceW, 0};
                matched[std::size_t(best)] = true;
            } else if (wearer) {
                // Without a wearer, an unmatched face could be the wearer's own; recording it
                // would make the search above pass over it.
                bystanders.push_back(Bystander{f.center, f.faceW, 0});
                matched.push_back(true);
            }
        }
        std::vector<Bystander> kept;
        kept.reserve(bystanders.size());
        for (std::size_t i = 0; i < bystanders.size(); ++i) {
            Bystander b = bystanders[i];
            if (!matched[i])
                b.unseen += 1;
            // A match sets the count back to 0, so a bystander is dropped at the 46th full
            // detection in a row without them. Partial detections do not count.
            if (b.unseen <= 45)
                kept.push_back(b);
        }
        bystanders = std::move(kept);
    }
    return wearer;
}

std::vector<const Tagged*> Tagging::drawnTagged() const
{
    // The pointers lead into `tagged`, so they must not be used after a person is added or
    // removed.
    std::vector<const Tagged*> out;
    for (const Tagged& t : tagged)
        if (t.person.placement)
            out.push_back(&t);
    return out;
}

bool Tagging::overlapsAny(const std::vector<Face>& faces, const Face& face)
{
    // The larger width is the limit: faces 100 and 60 wide overlap when their centres are less
    // than 100 px apart.
    return std::any_of(faces.begin(), faces.end(),
                       [&](const Face& f) { return dist(f.center, face.center) < std::max(f.faceW, face.faceW); });
}

void Tagging::updatePeopleBoxes(const PeopleView& v, bool filterOn)
{
    const QSizeF src = v.src, dst = v.dst;
    const double s = std::max(dst.width() / src.width(), dst.height() / src.height());
    std::vector<PersonBox> boxes;
    boxes.reserve(v.lastFaces.size());
    for (std::size_t i = 0; i < v.lastFaces.size(); ++i) {
        const Face& f = v.lastFaces[i];
        // Faces without an age entry count as seen.
        if (v.faceAges && i < v.faceAges->size() && (*v.faceAges)[i] > 0)
            continue;  // held, not seen
        bool on = false;
        if (filterOn) {
            const bool taggedHere = std::any_of(tagged.begin(), tagged.end(), [&](const Tagged& t) {
                return dist(t.anchor, f.center) < 0.9 * t.size;
            });
            // Faces carry no identity, so a face counts as tagged or as the wearer by lying within
            // 0.9 of that person's width.
            on = taggedHere ||
                 (v.me.lastFace && dist(v.me.lastFace->center, f.center) < 0.9 * v.me.lastFace->faceW && !v.mainOff);
        }
        // This reverses pictureFromView(). In a 400x400 view of a 1600x800 picture, a face 100
        // wide at (800, 400) gets a side of 75, or 0.1875 of the view, with x and y both 0.40625;
        // y is the lower edge because view y runs upwards.
        const double side = f.faceW * 1.5 * s;
        const double x = (f.center.x() * s + (dst.width() - src.width() * s) / 2 - side / 2) / dst.width();
        const double y = 1 - (f.center.y() * s + (dst.height() - src.height() * s) / 2 + side / 2) / dst.height();
        boxes.push_back(PersonBox{QRectF(x, y, side / dst.width(), side / dst.height()), on});
    }
    // The boxes are built before locking, so a reader waits only for the swap. The old list is
    // freed after the lock is released, as `boxes` was declared first.
    std::lock_guard lock(peopleLock);
    peopleBoxes_.swap(boxes);
}

std::vector<PersonBox> Tagging::peopleBoxes() const
{
    std::lock_guard lock(peopleLock);
    // The copy is made under the lock, so the caller's list is unaffected by later updates.
    return peopleBoxes_;
}

}  // namespace facetta

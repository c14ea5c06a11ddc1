/*
 * Gives an adjustable piece its identity and keeps the frame's list of drawn boxes by it.
 * `operator==` and `hash` read the same fields, so equal things hash alike and a `Thing` can key a
 * hash container. `NotedBoxes::note` relies on that equality to find the entry a new box replaces.
 */
#include "facetta/core/ThingBoxes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

namespace facetta {

namespace {

// Folds one hash into another; the seed's shifted copies make the order of the calls count.
std::size_t combine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

bool finiteRect(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

}  // namespace

bool Thing::operator==(const Thing& other) const
{
    if (case_ != other.case_)
        return false;
    switch (case_) {
    case Case::wear: return kind_ == other.kind_;
    case Case::prop: return prop_ == other.prop_;
    default: return true;
    }
}

std::size_t Thing::hash() const noexcept
{
    std::size_t h = std::hash<int>{}(static_cast<int>(case_));
    if (case_ == Case::wear)
        h = combine(h, std::hash<std::string_view>{}(textValue(kind_)));
    if (case_ == Case::prop)
        h = combine(h, std::hash<int>{}(prop_));
    return h;
}

void NotedBoxes::note(const Thing& thing, const QRectF& rect, double unit, double roll, bool mine)
{
    const auto which = thing.which();
    const bool always = which == Thing::Case::prop || which == Thing::Case::torso || which == Thing::Case::visitor;
    if (!noting && !notingBoxes && !always)
        return;
    // Only a real, finite box can be hit or outlined.
    if (!finiteRect(rect) || rect.width() <= 0 || rect.height() <= 0)
        return;
    // Erasing before adding keeps one entry per thing and puts the piece drawn last at the end.
    std::erase_if(entries_, [&](const NotedBox& e) { return e.thing == thing; });
    entries_.push_back(NotedBox{thing, rect, unit, roll, mine});
}

void NotedBoxes::dropYouBoxes()
{
    std::erase_if(entries_, [](const NotedBox& e) { return e.thing.which() == Thing::Case::you; });
}

}  // namespace facetta

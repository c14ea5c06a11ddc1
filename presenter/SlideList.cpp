/*
 * Keeps the slide order, the slide-only marks and the switches in memory and writes each change to
 * the store under its own key. The constructor loads them once, and later reads use the members.
 * The free functions at the end hold no state: they decide what showing a slide or resuming a
 * video should do.
 */
#include "presenter/SlideList.h"

#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

namespace presenter {

namespace {
constexpr const char* slidesKey = "presenterSlides";
constexpr const char* slideOnlyKey = "slideOnlyBackgrounds";
constexpr const char* loopKey = "slideLoop";
constexpr const char* advanceKey = "slideAdvance";
constexpr const char* armsKey = "presenterArms";
}  // namespace

SlideList::SlideList(platform::Defaults& store)
    : store_(store)
{
    slides_ = store_.stringArray(slidesKey).value_or(std::vector<std::string>{});
    const auto only = store_.stringArray(slideOnlyKey).value_or(std::vector<std::string>{});
    slideOnly_ = {only.begin(), only.end()};
    loop_ = store_.boolValue(loopKey).value_or(false);
    advance_ = store_.boolValue(advanceKey).value_or(false);
    arms_ = store_.boolValue(armsKey).value_or(true);
}

bool SlideList::contains(const std::string& id) const
{
    return std::find(slides_.begin(), slides_.end(), id) != slides_.end();
}

bool SlideList::add(const std::string& id)
{
    if (contains(id))
        return false;
    slides_.push_back(id);
    storeSlides();
    return true;
}

bool SlideList::remove(const std::string& id, const std::string& shownId)
{
    if (id == shownId)
        return false;  // the live slide stays
    std::erase(slides_, id);
    storeSlides();
    // The slide-only mark stays set here; forget() clears it once the background itself is gone.
    return slideOnly_.contains(id);
}

void SlideList::move(const std::string& dragged, const std::string& target)
{
    if (dragged == target)
        return;
    const auto d = std::find(slides_.begin(), slides_.end(), dragged);
    const auto t = std::find(slides_.begin(), slides_.end(), target);
    if (d == slides_.end() || t == slides_.end())
        return;
    // The target's index is taken before the erase, which shifts later items down by one. With a,
    // b, c, dragging a onto c gives j = 2 and b, c, a; dragging c onto a gives j = 0 and c, a, b.
    const auto j = t - slides_.begin();
    slides_.erase(d);
    slides_.insert(slides_.begin() + j, dragged);
    storeSlides();
}

void SlideList::markSlideOnly(const std::string& id)
{
    // The store is written only when the id is new to the set.
    if (slideOnly_.insert(id).second)
        storeSlideOnly();
}

void SlideList::forget(const std::string& id)
{
    slideOnly_.erase(id);
    storeSlideOnly();
    std::erase(slides_, id);
    storeSlides();
}

void SlideList::setLoop(bool on)
{
    loop_ = on;
    store_.set(loopKey, on);
}

void SlideList::setAdvance(bool on)
{
    advance_ = on;
    store_.set(advanceKey, on);
}

void SlideList::setArms(bool on)
{
    arms_ = on;
    store_.set(armsKey, on);
}

SlideList::VideoEnd SlideList::videoEnded(bool presenter, std::optional<int> slide, int count) const
{
    if (!presenter)
        return {VideoEnd::Kind::restart};
    // Only the end of a video moves on, and never past the last slide.
    if (slide && advance_ && *slide + 1 < count)
        return {VideoEnd::Kind::showSlide, *slide + 1};
    // Advance wins over loop until the last slide: with count 3, slide 1 leads to slide 2, while
    // slide 2 restarts or pauses.
    return {loop_ ? VideoEnd::Kind::restart : VideoEnd::Kind::pause};
}

void SlideList::storeSlides()
{
    store_.set(slidesKey, slides_);
}

void SlideList::storeSlideOnly()
{
    store_.set(slideOnlyKey, std::vector<std::string>(slideOnly_.begin(), slideOnly_.end()));
}

ShowSlide showSlide(int index, const std::vector<std::string>& shownIds, const std::string& selectedBackground,
                    bool videoPlayerRuns)
{
    // The negative test comes first, since a negative index cast to size_t would become huge.
    if (index < 0 || std::size_t(index) >= shownIds.size())
        return {ShowSlide::Kind::nothing, {}};
    const std::string& id = shownIds[std::size_t(index)];
    if (id == selectedBackground && videoPlayerRuns)
        return {ShowSlide::Kind::restartVideo, {}};
    return {ShowSlide::Kind::select, id};
}

bool playFromStart(double duration, double position)
{
    // An unknown (NaN) or infinite duration never counts as ended. With a duration of 10, any
    // position from 9.95 on does.
    return std::isfinite(duration) && position >= duration - 0.05;
}

}  // namespace presenter

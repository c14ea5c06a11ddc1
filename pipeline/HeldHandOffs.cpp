#include "pipeline/HeldHandOffs.h"

#include <cstddef>

namespace pipeline {

void HeldHandOffs::addSettings(Work settings, Work also)
{
    held_.push_back({std::move(settings), true});
    if (also)
        held_.push_back({std::move(also), false});
}

void HeldHandOffs::add(Work work)
{
    held_.push_back({std::move(work), false});
}

HeldHandOffs::Work HeldHandOffs::release()
{
    if (depth_ == 0 || --depth_ > 0 || held_.empty())
        return {};
    // The settings as they stood at the last settings hand-off, in its place; the earlier ones are
    // steps on the way.
    std::size_t last = held_.size();
    for (std::size_t i = 0; i < held_.size(); ++i)
        if (held_[i].settings)
            last = i;
    std::vector<Work> block;
    for (std::size_t i = 0; i < held_.size(); ++i)
        if (!held_[i].settings || i == last)
            block.push_back(std::move(held_[i].work));
    held_.clear();
    return [block = std::move(block)](facetta::FilterEngine& e) {
        for (const auto& work : block)
            work(e);
    };
}

}  // namespace pipeline

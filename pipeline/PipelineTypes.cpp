/*
 * Stores published values and signals the change afterwards; an equal frame cost stays silent,
 * while import progress is announced every time.
 */
#include "pipeline/PipelineTypes.h"

namespace pipeline {

void FrameStats::setMs(double ms)
{
    if (ms_ == ms)
        return;
    ms_ = ms;
    emit msChanged();
}

void ImportProgress::set(QString text, double fraction, std::optional<QDateTime> since)
{
    text_ = std::move(text);
    fraction_ = fraction;
    since_ = std::move(since);
    emit changed();
}

}  // namespace pipeline

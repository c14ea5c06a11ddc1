// People tagging: Assign mode, plain clicks on people, and taking the filter off everyone else. Each
// click sends one job to the frame queue, which asks the engine and reads every value the reply needs;
// one reply on the main thread publishes them and words the status line.
#include "pipeline/FilterState.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace pipeline {

using facetta::PersonHit;
using facetta::TagResult;

namespace {

// Shared on purpose: tagPersonAt shows this sentence, and letPickFirstGo compares the status line
// with it to know whether it still stands.
const char* const pickFirst = "Pick a filter first, then click someone's face to give it to them too.";

// Tagged people wear what the wearer wears on the head: a face, a 3D head, a wig or worn items.
bool somethingToGive(const FilterState& s)
{
    // Each value read here needs its change signal in letPickFirstGo, or the hint would stay after
    // such a pick. A torso, visitor or prop alone does not count.
    if (s.effect() != facetta::Effect::none || s.wig() != facetta::Wig::none || !s.model().empty())
        return true;
    for (auto kind : {facetta::AccessoryKind::hat, facetta::AccessoryKind::glasses, facetta::AccessoryKind::beard})
        if (s.wornItem(kind))
            return true;
    return false;
}

}  // namespace

void FilterState::setPeopleMode(bool on)
{
    // Set before the signal and before applyPeopleMode, which both reads it and relies on
    // assignStatus reading it.
    peopleMode_ = on;
    emit peopleModeChanged();
    applyPeopleMode();
}

void FilterState::applyPeopleMode()
{
    settings().showPeople = peopleMode_;
    push("showPeople");
    // Read before anything new is said; the steps below compare it with Assign's last sentence.
    const QString shown = host_.statusText ? host_.statusText() : QString();
    if (peopleMode_) {
        // Only text that is not Assign's own is remembered. If this runs twice while the mode is
        // on, the second run finds Assign's sentence showing and keeps the earlier text.
        if (!assignSaid_ || shown != *assignSaid_)
            statusBeforeAssign_ = shown;
        assignStatus(effect_ == facetta::Effect::none
                         ? "Pick a face first, then click the people who should wear it."
                         : "Click a person to put the filter on them or take it off. Green = wearing it.");
        return;
    }
    // Assign's own sentences speak of its boxes, which are gone now: what stood before comes back,
    // unless something else has spoken since.
    if (assignSaid_ && shown == *assignSaid_)
        status(statusBeforeAssign_);
    assignSaid_.reset();
    statusBeforeAssign_.clear();
}

void FilterState::assignStatus(const QString& text)
{
    status(text);
    // Recorded only while the mode is on. A reply that arrives after it ended still shows its
    // text, but is not taken for a sentence to be replaced later.
    if (peopleMode_)
        assignSaid_ = text;
}

void FilterState::endAssignMode()
{
    if (!peopleMode_)
        return;
    // Stamped before the mode changes, so whatever reacts to peopleModeChanged already finds the
    // new time.
    assignEndedAt_ = now();
    setPeopleMode(false);
    if (host_.peopleModeEnded)
        host_.peopleModeEnded(false);
}

void FilterState::tagReply(int code, int count, bool off, bool assign)
{
    // The counts are published before the status line is set, and each signal goes out only on a
    // real change.
    if (count != taggedCount_) {
        taggedCount_ = count;
        emit taggedCountChanged();
    }
    if (off != mainOff_) {
        mainOff_ = off;
        emit mainOffChanged();
    }
    const QString limit = QString::number(PeopleEngine::maxTagged);
    // One more than the tag limit, because Assign's sentence counts the wearer too, while the
    // plain one counts only tagged people.
    const QString plus = QString::number(PeopleEngine::maxTagged + 1);
    // Indexed by code: 0 on, 1 off, 2 the wearer, 3 limit reached, 4 no face. Code 3 needs a
    // number in its text and is handled first, so the null entry is never read.
    static const char* assignLines[] = {"On. Click them again to take it off.", "Off for that person.", "That's you.",
                                        nullptr, "No face there. Click inside a box."};
    static const char* plainLines[] = {"Tagged: they wear your filter too. Click their face again to undo.",
                                       "Untagged.", "That's you. Click someone else's face to give them your filter.",
                                       nullptr, "No face there. Click right on someone's face."};
    if (code == 3 && assign)
        assignStatus(plus + " people can wear it at once. Take it off someone first.");
    else if (code == 3)
        status("Up to " + limit + " people can be tagged. Click one of them to untag them first.");
    else if (code >= 0 && code <= 4 && assign)
        assignStatus(assignLines[code]);
    else if (code >= 0 && code <= 4)
        status(plainLines[code]);
}

void FilterState::assignPersonAt(double x, double y)
{
    if (!host_.hasSource || !host_.hasSource() || !host_.toPeople)
        return;
    // The reply runs later, when this object may be gone. The pointer is tested on the main thread
    // just before use, and the engine jobs themselves touch no member.
    QPointer<FilterState> self(this);
    auto reply = [self](std::function<void(FilterState&)> apply) {
        QMetaObject::invokeMethod(
            qApp,
            [self, apply = std::move(apply)] {
                if (self)
                    apply(*self);
            },
            Qt::QueuedConnection);
    };
    // Without an effect, a click chooses who the wearer is instead of tagging. The effect is read
    // here on the main thread, not inside the job.
    if (effect_ == facetta::Effect::none) {
        host_.toPeople([x, y, reply](PeopleEngine& e) {
            const bool found = e.chooseWearer(x, y);
            const int count = e.taggedCount();
            reply([found, count](FilterState& s) {
                if (count != s.taggedCount_) {
                    s.taggedCount_ = count;
                    emit s.taggedCountChanged();
                }
                // Choosing a wearer also publishes the filter as on for them again.
                if (s.mainOff_) {
                    s.mainOff_ = false;
                    emit s.mainOffChanged();
                }
                s.assignStatus(found ? "That person wears it now." : "No face there. Click inside a box.");
            });
        });
        return;
    }
    host_.toPeople([x, y, reply](PeopleEngine& e) {
        int code = 4;
        switch (e.personAt(x, y)) {
        case PersonHit::tagged:
        // The result is used directly as the code, so the order of TagResult must match the lines
        // in tagReply.
        case PersonHit::other: code = int(e.toggleTag(x, y)); break;
        // In Assign mode a click on the wearer switches their own filter: off gives code 1, back
        // on gives code 0. Tagged people are not touched.
        case PersonHit::me: {
            const bool off = !e.mainOff();
            e.setMainOff(off);
            code = off ? 1 : 0;
            break;
        }
        case PersonHit::none: break;
        }
        // Read after the change and within the same job, so the reply carries the state this click
        // left behind.
        const int count = e.taggedCount();
        const bool off = e.mainOff();
        reply([code, count, off](FilterState& s) { s.tagReply(code, count, off, true); });
    });
}

void FilterState::tagPersonAt(double x, double y)
{
    if (!host_.hasSource || !host_.hasSource())
        return;
    if (!somethingToGive(*this)) {
        status(pickFirst);
        letPickFirstGo();
        return;
    }
    if (!host_.toPeople)
        return;
    QPointer<FilterState> self(this);
    host_.toPeople([x, y, self](PeopleEngine& e) {
        int code;
        // Unlike Assign mode, a plain click never takes the filter off the wearer. It only gives
        // it back when it was off; every other click goes to toggleTag.
        if (!e.mainOff()) {
            code = int(e.toggleTag(x, y));
        } else if (e.personAt(x, y) == PersonHit::me) {
            e.setMainOff(false);
            code = 0;
        } else {
            code = int(e.toggleTag(x, y));
        }
        const int count = e.taggedCount();
        const bool off = e.mainOff();
        QMetaObject::invokeMethod(
            qApp,
            [self, code, count, off] {
                if (self)
                    self->tagReply(code, count, off, false);
            },
            Qt::QueuedConnection);
    });
}

// The sentence stands until something is picked that can be given, then goes unless another took its place.
void FilterState::letPickFirstGo()
{
    // One watcher at a time, found by its name, so repeated clicks without a pick do not pile up
    // connections.
    if (findChild<QObject*>(QStringLiteral("pickFirstWatch"), Qt::FindDirectChildrenOnly))
        return;
    auto* watch = new QObject(this);
    watch->setObjectName(QStringLiteral("pickFirstWatch"));
    auto picked = [this, watch] {
        if (!somethingToGive(*this))
            return;
        if (host_.statusText && host_.statusText() == QLatin1String(pickFirst))
            status(QString());
        // deleteLater leaves the object alive for a while. Without its name it no longer blocks a
        // new watcher, and the disconnect stops further signals from running picked again.
        watch->setObjectName(QString());
        disconnect(this, nullptr, watch, nullptr);
        watch->deleteLater();
    };
    // The watcher is the context of these connections, which is what lets picked drop all four
    // with one disconnect.
    for (auto changed : {&FilterState::effectChanged, &FilterState::wigChanged, &FilterState::wornChanged,
                         &FilterState::modelChanged})
        connect(this, changed, watch, picked);
}

void FilterState::untagAll()
{
    if (host_.toPeople)
        host_.toPeople([](PeopleEngine& e) { e.untagAll(); });
    // The count goes to zero at once, without waiting for a reply from the engine; mainOff_ stays
    // as it is.
    if (taggedCount_ != 0) {
        taggedCount_ = 0;
        emit taggedCountChanged();
    }
}

}  // namespace pipeline

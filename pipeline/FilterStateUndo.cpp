// Fit snapshots, undo and redo. Main thread.
#include "pipeline/FilterState.h"

#include "pipeline/StoredDictionary.h"
#include "platform/Defaults.h"

namespace pipeline {

// Parameters are kept only for rows flagged inUndo, and the accessory fits are read from the store
// rather than from a member. The undo and redo steps and the equality checks in this file all use
// this snapshot, so state left out of it is not brought back.
FilterState::FitSnapshot FilterState::fitSnapshot() const
{
    FitSnapshot s;
    s.effect = effect_;
    s.face = selectedFace_;
    s.torso = torso_;
    s.visitor = visitor_;
    s.shape = shape_;
    s.photoFace = fit({PieceKind::photoFace});
    s.acc = stored::numberListsIn(store(), "accessoryFits");
    s.torsoFit = torsoFit_;
    s.visitorFit = visitorFit_;
    s.subject = subject_;
    s.props = props_;
    s.wig = std::string(facetta::textValue(wig_));
    s.worn = worn_;
    s.modelFits = modelFits_;
    for (const auto& row : parameters())
        if (row.has(inUndo))
            s.params[row.id] = value(row.id);
    s.removed = false;
    return s;
}

// Call it before the change: the snapshot taken here is the state undo() returns to. Pass removed
// when the change takes pieces away, so that undoing it may put them back.
void FilterState::markUndo(bool coalesce, bool removed)
{
    const double t = now();
    // A coalesced call still moves lastMark_, so the window slides: calls at 0, 0.5 and 1.0 s
    // leave one step, the state at 0.
    if (coalesce && t - lastMark_ < 0.7) {
        lastMark_ = t;
        return;
    }
    FitSnapshot s = fitSnapshot();
    s.removed = removed;
    if (undoStack_.empty() || !(undoStack_.back() == s)) {
        // The front is the oldest step and goes first; undo() takes from the back.
        if (undoStack_.size() >= undoLimit)
            undoStack_.erase(undoStack_.begin());
        undoStack_.push_back(std::move(s));
    }
    // The redo steps led on from a state that the coming change leaves behind.
    redoStack_.clear();
    refreshUndoState();
    lastMark_ = t;
}

void FilterState::undo()
{
    const FitSnapshot present = fitSnapshot();
    // A step equal to the present would change nothing, so such steps are dropped until one
    // differs.
    while (!undoStack_.empty() && undoStack_.back() == present)
        undoStack_.pop_back();
    if (undoStack_.empty()) {
        refreshUndoState();
        return;
    }
    FitSnapshot step = std::move(undoStack_.back());
    undoStack_.pop_back();
    redoStack_.push_back(present);
    applyFitSnapshot(step);
    status("Undone.");
}

void FilterState::redo()
{
    if (redoStack_.empty())
        return;
    FitSnapshot step = std::move(redoStack_.back());
    redoStack_.pop_back();
    // Pushed directly, since markUndo() would clear the redo steps still left.
    undoStack_.push_back(fitSnapshot());
    applyFitSnapshot(step);
    status("Redone.");
}

void FilterState::refreshUndoState()
{
    bool undoable = false;
    if (!undoStack_.empty()) {
        const FitSnapshot present = fitSnapshot();
        // The whole stack is searched, not just its back, because undo() skips steps equal to the
        // present.
        for (const auto& s : undoStack_)
            if (!(s == present)) {
                undoable = true;
                break;
            }
    }
    if (undoable != canUndo_) {
        canUndo_ = undoable;
        emit canUndoChanged();
    }
    const bool redoable = !redoStack_.empty();
    if (redoable != canRedo_) {
        canRedo_ = redoable;
        emit canRedoChanged();
    }
}

void FilterState::applyFitSnapshot(const FitSnapshot& step)
{
    asOne("undo", [&] { applyFitSteps(step); });
    // Must follow the steps, as it compares the stack with the state they leave.
    refreshUndoState();
}

void FilterState::applyFitSteps(const FitSnapshot& step)
{
    // What a Delete took away comes back, but only into an empty place.
    if (step.removed) {
        // Pieces return before the fits below, whose checks then find the same torso or visitor in
        // place and restore its fit too.
        if (torso_ == "none" && step.torso != "none")
            setTorso(step.torso);
        if (visitor_ == "none" && step.visitor != "none")
            setVisitor(step.visitor);
        if (wig_ == facetta::Wig::none)
            if (auto w = facetta::fromText<facetta::Wig>(step.wig); w && *w != facetta::Wig::none)
                setWig(*w);
        for (const auto& [kind, item] : step.worn)
            if (!worn_.count(kind)) {
                auto worn = worn_;
                worn[kind] = item;
                setWorn(std::move(worn));
            }
    }
    // A fit goes back only while the piece it was made for is still selected.
    if (step.effect == effect_)
        setFit({PieceKind::shape}, step.shape);
    // The size comes from the current shape_, not from the snapshot's photoFace.
    if (step.face == selectedFace_)
        setFit({PieceKind::photoFace}, {shape_.size, step.photoFace.x, step.photoFace.y, step.photoFace.tilt});
    stored::writeNumberLists(store(), "accessoryFits", step.acc);
    restoreAccessoryFit();
    if (step.torso == torso_)
        setFit({PieceKind::torso}, step.torsoFit);
    if (step.visitor == visitor_)
        setFit({PieceKind::visitor}, step.visitorFit);
    setFit({PieceKind::you}, step.subject);
    if (!(step.props == props_))
        setProps(step.props);
    apply(ParamChanges(step.params.begin(), step.params.end()));
    // Only models still listed: a removed model's fit stays forgotten.
    for (const auto& [name, fit] : step.modelFits)
        if (auto now = modelFits_.find(name); now != modelFits_.end() && !(now->second == fit))
            setModelFit(name, fit);
}

}  // namespace pipeline

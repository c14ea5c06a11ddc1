/*
 * Keeps the whole state of the three fakes in public fields, so a test arranges it directly and
 * reads it back afterwards. The host answers reads from those fields; a write changes them and
 * then emits changed(), so a listener finds the new state in place. Timers wait in the clock until
 * advance() or fire() reaches them, and their work may ask for further timers. The keyring is a
 * map with two switches for failure.
 */
#pragma once
// Stand-ins for what the phone remote takes from the application and the system: a scripted model, a
// stepped clock and a keyring in memory. For the remote's tests and its benchmark.

#include "remote/RemoteControl.h"

#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace remotetest {

// Choices such as scenes, faces and effects also leave an entry in calls. The fits, the shape
// face, the photo's eyes and mouth and the main switch only change the field and emit changed().
class FakeHost : public remote::RemoteHost {
public:
    facetta::Effect effect_ = facetta::Effect::turvel;
    std::optional<std::string> face_, animal_, scene_;
    remote::RemoteFields f;
    // One value for each row of the parameter table, starting at its fallback. Lookups use the
    // number of the Param as the index, so the rows must stand in the order of the enum.
    std::vector<pipeline::ParamValue> params = [] {
        std::vector<pipeline::ParamValue> out;
        for (const auto& row : pipeline::parameters())
            out.push_back(row.fallback);
        return out;
    }();
    std::vector<remote::RemoteScene> scenes_;
    std::map<std::string, QImage> sceneThumbs_;
    std::vector<remote::RemoteFace> faces_;
    std::vector<std::string> animals_;
    std::map<std::string, QImage> animalThumbs_;
    std::map<facetta::Effect, QImage> effectThumbs_;
    bool glamourStyle_ = false;
    bool mirrored_ = true;
    // When false, addFace() still notes the call but then reports failure.
    bool addFaceWorks = true;
    std::vector<std::string> calls;  // writes, in order, as "what:value"

    facetta::Effect effect() const override { return effect_; }
    std::optional<std::string> selectedFace() const override { return face_; }
    std::optional<std::string> selectedAnimal() const override { return animal_; }
    std::optional<std::string> activeScene() const override { return scene_; }
    remote::RemoteFields fields() const override { return f; }
    pipeline::ParamValue parameter(pipeline::Param p) const override { return params[std::size_t(p)]; }
    // Writable access for a test's own setup: it neither notes a call nor emits changed().
    pipeline::ParamValue& value(pipeline::Param p) { return params[std::size_t(p)]; }
    bool flag(pipeline::Param p) const { return pipeline::asFlag(params[std::size_t(p)]); }
    std::vector<remote::RemoteScene> scenes() const override { return scenes_; }
    std::map<std::string, QImage> sceneThumbs() const override { return sceneThumbs_; }
    std::vector<remote::RemoteFace> faces() const override { return faces_; }
    std::vector<std::string> animalNames() const override { return animals_; }
    std::map<std::string, QImage> animalThumbs() const override { return animalThumbs_; }
    std::map<facetta::Effect, QImage> effectThumbs() const override { return effectThumbs_; }
    bool glamourStyleAvailable() const override { return glamourStyle_; }
    bool previewMirrored() const override { return mirrored_; }

    void note(std::string what) { calls.push_back(std::move(what)); }
    void touched() { emit changed(); }
    void applyScene(const std::string& id) override { scene_ = id, note("scene:" + id), touched(); }
    // Picking a face also switches the effect to custom, and picking an animal below switches it
    // to animal, so one write changes two fields.
    void selectFace(const std::string& id) override
    {
        face_ = id, effect_ = facetta::Effect::custom, note("face:" + id), touched();
    }
    void selectAnimal(const std::string& id) override
    {
        animal_ = id, effect_ = facetta::Effect::animal, note("animal:" + id), touched();
    }
    // The chosen face and animal stay as they were; only the effect changes.
    void setEffect(facetta::Effect e) override
    {
        effect_ = e, note("effect:" + std::string(facetta::textValue(e))), touched();
    }
    // A switch is noted as "id:on" or "id:off".
    void setParameter(pipeline::Param p, pipeline::ParamValue v) override
    {
        // A parameter without a phone control has no remote row, and only toggles are noted. Any
        // parameter is still stored and signalled.
        const auto* remote = pipeline::parameterRow(p).remote;
        if (remote && remote->kind == pipeline::PhoneControl::toggle)
            note(std::string(remote->id) + (pipeline::asFlag(v) ? ":on" : ":off"));
        // Moves v away, so the note above has to read it first.
        value(p) = std::move(v);
        touched();
    }
    // Face, animal and parameters keep their values; only the effect and the scene are reset.
    void allFiltersOff() override
    {
        effect_ = facetta::Effect::none, scene_ = "builtin.none", note("clear"), touched();
    }
    void setFit(pipeline::PieceRef piece, pipeline::Fit fit) override
    {
        (piece.kind == pipeline::PieceKind::photoFace ? f.photoFace : f.shape) = fit;
        // Also runs for a fit of the photo face: its size then becomes the shape's size, while the
        // rest of the shape's fit stays.
        f.shape.size = fit.size;  // shared, as in the filter state
        touched();
    }
    void setShapeFace(facetta::ShapeFace m) override { f.shapeFace = m, touched(); }
    void setPhotoEyes(bool on) override { f.photoEyes = on, touched(); }
    void setPhotoMouth(bool on) override { f.photoMouth = on, touched(); }
    // Stored the other way round: on = true clears mainOff.
    void setMainOn(bool on) override { f.mainOff = !on, touched(); }
    // The picture is read into the thumbnail during the call, so its file may go as soon as this
    // returns. The new face is put first. Its id comes from the count before the insert: with one
    // face present it is "face-2".
    bool addFace(const std::filesystem::path& picture) override
    {
        note("addFace");
        if (!addFaceWorks || !std::filesystem::exists(picture))
            return false;
        QImage thumb(QString::fromStdString(picture.string()));
        faces_.insert(faces_.begin(), {"face-" + std::to_string(faces_.size() + 1), thumb});
        touched();
        return true;
    }
    // An unknown id removes nothing but is still noted and signalled.
    void deleteFace(const std::string& id) override
    {
        std::erase_if(faces_, [&](const remote::RemoteFace& face) { return face.id == id; });
        note("deleteFace:" + id);
        touched();
    }
};

// Time moves only when the test says; timers due by then run in order.
class SteppedClock : public remote::RemoteClock {
public:
    double t = 800'000'000;
    // delay is kept beside due because fire() looks a timer up by the delay it was asked for.
    struct Timer {
        double due, delay;
        // Becomes null when the guarded object is destroyed; the timer is then dropped without
        // running its work.
        QPointer<QObject> guard;
        std::function<void()> work;
    };
    std::vector<Timer> timers;
    // Unlike timers, this list keeps its entries after they have run.
    std::vector<double> delays;  // every delay asked for, in order

    double wall = 0;  // extra wall time: the calendar moved, timers did not
    // Only this reading follows wall. Timers and monotonic() go by t, so a test can shift the
    // calendar without making a timer due.
    double now() const override { return t + wall; }
    double monotonic() const override { return t; }
    void after(double seconds, QObject* guard, std::function<void()> work) override
    {
        timers.push_back({t + seconds, seconds, guard, std::move(work)});
        delays.push_back(seconds);
    }
    // The end is fixed at the start, and the earliest timer is looked up anew in each round, since
    // work may add more. With advance(10), a timer of 4 s that asks for itself again runs at 4 and
    // at 8, and the time ends at 10.
    void advance(double seconds)
    {
        const double end = t + seconds;
        for (;;) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            // A timer due exactly at the end still runs.
            if (next == timers.end() || next->due > end)
                break;
            // Taken out of the vector before it runs: its work may call after(), which can move
            // the elements and leave next dangling.
            Timer timer = std::move(*next);
            timers.erase(next);
            // A timer that was already overdue must not turn the time back.
            t = std::max(t, timer.due);
            if (timer.guard)
                timer.work();
        }
        t = end;
    }
    // Runs the earliest timer whose delay is `delay`, moving time to it.
    bool fire(double delay)
    {
        // Delays are compared exactly, so pass the same value that was asked for. Timers stand in
        // the order they were added, so the first match is the earliest due of that delay.
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& x) { return x.delay == delay; });
        if (it == timers.end())
            return false;
        // Other timers due by then run as well. When no timer matches, the time doesn't move.
        advance(it->due - t);
        return true;
    }
};

// With running off, both reads and writes answer noKeyring. failWrites refuses writes alone and
// leaves the stored items readable.
class MemoryKeyring : public remote::RemoteKeyring {
public:
    std::map<std::string, std::string> items;
    bool running = true;
    bool failWrites = false;
    std::optional<std::string> read(const std::string& item, Status* status) override
    {
        if (status)
            *status = running ? Status::ok : Status::noKeyring;
        // A missing item gives no value but status ok, so a caller can tell it from a keyring that
        // isn't there.
        if (!running || !items.count(item))
            return std::nullopt;
        return items[item];
    }
    Status write(const std::string& item, const std::string& value) override
    {
        if (!running)
            return Status::noKeyring;
        if (failWrites)
            return Status::failed;
        // An empty value deletes the item, so a later read finds nothing rather than an empty
        // text.
        if (value.empty())
            items.erase(item);
        else
            items[item] = value;
        return Status::ok;
    }
};

}  // namespace remotetest

/*
 * Silences the sound server's real microphones and later puts back the state they had. Muting
 * lists the sources, writes each one's earlier state to the store, sets the mute flag, falls back
 * to zero volume when the flag does not hold, and sorts the sources by outcome. Restoring reads
 * the stored entries, writes them back and drops those that read back as they were. Each operation
 * opens its own server connection, whose callbacks run on a loop thread and wake the waiting
 * caller. The store must be written before a source is touched, because it is the sole record of
 * the earlier state.
 */
#include "outputs/away/MicMute.h"

#include "platform/Defaults.h"
#include "platform/JsonReader.h"
#include "platform/Log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace outputs::MicMute {

namespace {

constexpr const char* savedKey = "micMuteSaved";
constexpr const char* ownMicPrefix = "QuilloraMicrophone";
// Highest volume read back that still counts as silent. With the server's normal volume at 65536,
// raw values up to 65 pass and 66 does not.
constexpr float mutedVolume = 0.001f;

// A source as the server lists it.
struct Source {
    std::uint32_t index = PA_INVALID_INDEX;
    // uid holds the server's source name, which the calls and the stored entries use; name holds
    // the description shown to people, or the source name when there is none.
    std::string uid, name;
    bool mute = false;
    pa_cvolume volume{};
};

// What a callback fills in, and the loop it wakes.
template <class T>
struct Call {
    pa_threaded_mainloop* loop;
    // Value-initialised, so a call that never gets an answer yields an empty collection or false.
    T out{};
};

void wake(pa_threaded_mainloop* loop)
{
    // This runs on the loop's own thread, which must not block, so the 0 asks the signal not to
    // wait until the woken caller has taken notice.
    pa_threaded_mainloop_signal(loop, 0);
}

// Whether a source is a real microphone: not a monitor, not our own, nothing the server marks virtual.
bool realMicrophone(const pa_source_info& info)
{
    // The null check has to come before the prefix test, which builds a string from the name.
    if (info.monitor_of_sink != PA_INVALID_INDEX || !info.name)
        return false;
    if (std::string(info.name).rfind(ownMicPrefix, 0) == 0)
        return false;
    if (const char* cls = pa_proplist_gets(info.proplist, "media.class"))
        if (std::string(cls).find("Virtual") != std::string::npos)
            return false;
    return true;
}

// One connection to the sound server on a threaded main loop; every call waits for its answer.
class Pulse {
public:
    Pulse()
    {
        // An early return leaves ready_ false, which turns later calls into no-ops; the destructor
        // then frees just what was created.
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillora");
        if (!context_)
            return;
        pa_context_set_state_callback(
            context_, [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        if (pa_threaded_mainloop_start(loop_) < 0)
            return;
        started_ = true;
        // The state is tested under the lock before the first wait, so a connection that became
        // ready before this point is not missed. The state callback wakes the wait at each change,
        // and a failed or ended connection leaves the loop with ready_ still false.
        pa_threaded_mainloop_lock(loop_);
        while (true) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    ~Pulse()
    {
        // The loop thread may be using the context, so disconnecting needs the lock. Stopping
        // joins that thread and must happen after the unlock, or the two would wait for each
        // other. The context goes before the loop whose API it uses.
        if (started_) {
            pa_threaded_mainloop_lock(loop_);
            pa_context_disconnect(context_);
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (context_)
            pa_context_unref(context_);
        if (loop_)
            pa_threaded_mainloop_free(loop_);
    }

    Pulse(const Pulse&) = delete;
    Pulse& operator=(const Pulse&) = delete;

    bool ready() const { return ready_; }

    std::vector<Source> sources()
    {
        // The Call lives on this stack frame and the callback writes into it through a pointer,
        // which is why run waits before the result is read.
        Call<std::vector<Source>> call{loop_};
        run(call, [&] {
            return pa_context_get_source_info_list(
                context_,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    auto* c = static_cast<Call<std::vector<Source>>*>(data);
                    // The server calls back once per source and then once more with eol set:
                    // positive at the end of the list, negative on an error. Both must wake the
                    // caller, so an error gives whatever was gathered until then.
                    if (eol || !info) {
                        wake(c->loop);
                        return;
                    }
                    if (!realMicrophone(*info))
                        return;
                    // The strings behind info last only for the duration of the callback, so they
                    // are copied here.
                    c->out.push_back({info->index, info->name, info->description ? info->description : info->name,
                                      info->mute != 0, info->volume});
                },
                &call);
        });
        return call.out;
    }

    std::optional<Source> source(const std::string& uid)
    {
        // Lists the sources afresh on each call, so the result shows the server's present state
        // and can serve to check a write.
        for (Source& s : sources())
            if (s.uid == uid)
                return s;
        return std::nullopt;
    }

    // The sources some program records from.
    std::set<std::uint32_t> recorded()
    {
        Call<std::set<std::uint32_t>> call{loop_};
        run(call, [&] {
            return pa_context_get_source_output_info_list(
                context_,
                [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                    auto* c = static_cast<Call<std::set<std::uint32_t>>*>(data);
                    if (eol || !info) {
                        wake(c->loop);
                        return;
                    }
                    // Recording streams name their source by index, not by uid. The set folds
                    // several programs on one microphone into one entry.
                    c->out.insert(info->source);
                },
                &call);
        });
        return call.out;
    }

    bool setMute(const std::string& uid, bool on)
    {
        Call<bool> call{loop_};
        run(call, [&] { return pa_context_set_source_mute_by_name(context_, uid.c_str(), on, &answered, &call); });
        // True means that the server accepted the request, not that the device is now silent;
        // muteAll reads the source back for that.
        return call.out;
    }

    bool setVolume(const std::string& uid, const pa_cvolume& volume)
    {
        Call<bool> call{loop_};
        run(call,
            [&] { return pa_context_set_source_volume_by_name(context_, uid.c_str(), &volume, &answered, &call); });
        return call.out;
    }

private:
    static void answered(pa_context*, int ok, void* data)
    {
        auto* c = static_cast<Call<bool>*>(data);
        c->out = ok != 0;
        wake(c->loop);
    }

    // Starts an operation under the loop's lock and waits until it is done or the connection failed.
    template <class T, class Start>
    void run(Call<T>&, Start start)
    {
        if (!ready_)
            return;
        pa_threaded_mainloop_lock(loop_);
        if (pa_operation* op = start()) {
            // Waiting releases the lock so that the callbacks can run. Connection state changes
            // signal the same loop, so a wake-up alone does not prove the operation done and both
            // conditions are tested again.
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
                   PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
};

float toScalar(pa_volume_t v)
{
    // A ratio to the server's normal volume: 65536 gives 1.0 and 32768 gives 0.5. Amplified
    // sources give more than 1.
    return float(double(v) / double(PA_VOLUME_NORM));
}

pa_volume_t fromScalar(float v)
{
    // Negative values become 0, and values above 1 are kept up to the server's maximum, so an
    // amplified level survives a save and restore: 1.5 becomes 98304.
    return pa_volume_t(std::clamp(std::lround(double(v) * PA_VOLUME_NORM), 0L, long(PA_VOLUME_MAX)));
}

// The volume of an element: 0 the whole source (its loudest channel), 1 and 2 its first two channels.
std::optional<float> volumeOf(const Source& s, std::uint32_t element)
{
    if (element == 0)
        return s.volume.channels > 0 ? std::optional(toScalar(pa_cvolume_max(&s.volume))) : std::nullopt;
    // A mono source has elements 0 and 1 but no 2; a missing element gives none, so muteAll
    // neither saves nor writes it.
    if (element <= s.volume.channels && element <= 2)
        return toScalar(s.volume.values[element - 1]);
    return std::nullopt;
}

// `volume` with one element set: element 0 sets every channel.
pa_cvolume withElement(pa_cvolume volume, std::uint32_t element, float value)
{
    // Works on a copy and leaves the other channels as passed in. The server takes the volumes of
    // all channels at once, so the caller should pass a freshly read volume.
    if (element == 0)
        pa_cvolume_set(&volume, volume.channels, fromScalar(value));
    else if (element <= volume.channels)
        volume.values[element - 1] = fromScalar(value);
    return volume;
}

std::vector<Saved>::iterator findSaved(std::vector<Saved>& saved, const std::string& uid)
{
    return std::find_if(saved.begin(), saved.end(), [&](const Saved& s) { return s.uid == uid; });
}

void keep(std::vector<Saved>& saved, Saved entry)
{
    // Replaces an earlier entry of the same source, which invalidates iterators from findSaved. An
    // entry with neither a mute state nor volumes only removes the old one, since there would be
    // nothing to restore.
    std::erase_if(saved, [&](const Saved& s) { return s.uid == entry.uid; });
    if (entry.mute || !entry.volumes.empty())
        saved.push_back(std::move(entry));
}

}  // namespace

std::string encodeSaved(const std::vector<Saved>& saved)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Saved& s : saved) {
        // Volumes are a flat list of element and value in turn: element 0 at 0.5 and element 1 at
        // 0.25 become [0, 0.5, 1, 0.25].
        nlohmann::json volumes = nlohmann::json::array();
        for (const auto& [element, value] : s.volumes) {
            volumes.push_back(element);
            volumes.push_back(value);
        }
        nlohmann::json entry{{"uid", s.uid}, {"volumes", volumes}};
        // Left out when the mute flag was not changed, so that restore leaves the flag alone.
        if (s.mute)
            entry["mute"] = *s.mute;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

std::vector<Saved> decodeSaved(const std::string& bytes)
{
    const auto json = platform::parseJson(bytes);
    if (!json || !json->is_array())
        return {};
    std::vector<Saved> saved;
    for (const auto& entry : *json) {
        // One malformed entry discards the whole list, here and in the checks below, so no partly
        // read state is applied. An odd number of volume items cannot form pairs.
        if (!entry.is_object() || !entry.contains("uid") || !entry["uid"].is_string() || !entry.contains("volumes") ||
            !entry["volumes"].is_array() || entry["volumes"].size() % 2 != 0)
            return {};
        Saved s;
        s.uid = entry["uid"].get<std::string>();
        if (entry.contains("mute")) {
            if (!entry["mute"].is_number_unsigned())
                return {};
            s.mute = entry["mute"].get<std::uint32_t>();
        }
        const auto& v = entry["volumes"];
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
            if (!v[i].is_number_unsigned() || !v[i + 1].is_number() || !std::isfinite(v[i + 1].get<double>()))
                return {};
            s.volumes[v[i].get<std::uint32_t>()] = v[i + 1].get<float>();
        }
        saved.push_back(std::move(s));
    }
    return saved;
}

std::vector<Saved> loadSaved(const platform::Defaults& store)
{
    const auto bytes = store.data(savedKey);
    if (!bytes)
        return {};
    return decodeSaved(std::string(bytes->begin(), bytes->end()));
}

void storeSaved(platform::Defaults& store, const std::vector<Saved>& saved)
{
    if (saved.empty()) {
        // An empty list is stored as no key at all, which loadSaved reads back as empty.
        store.remove(savedKey);
    } else {
        const std::string text = encodeSaved(saved);
        store.set(savedKey, platform::Defaults::Bytes(text.begin(), text.end()));
    }
    // On the disk before any microphone changes: a killed app leaves what the next start restores.
    store.sync();
}

std::vector<Device> inputDevices()
{
    Pulse pulse;
    std::vector<Device> devices;
    // Without a server the list is empty, just as on a machine with no microphone.
    for (const Source& s : pulse.sources())
        devices.push_back({s.uid, s.name});
    return devices;
}

Result muteAll(platform::Defaults& store)
{
    Result result;
    Pulse pulse;
    if (!pulse.ready()) {
        result.reached = false;
        platform::log(platform::Category::audio, platform::Level::warning,
                      "microphones: no sound server answered; nothing was muted");
        return result;
    }
    std::vector<Saved> saved = loadSaved(store);
    const auto sources = pulse.sources();
    // Taken once, before anything is muted; it later separates microphones in use from idle ones.
    const auto used = pulse.recorded();
    for (const Source& s : sources) {
        auto known = findSaved(saved, s.uid);
        // An entry left by an earlier muteAll wins over the present state, which may already be
        // the muted one. If the first run saved mute 0, a second run sees the source muted but
        // still keeps 0. The entry is copied because keep below invalidates the iterator.
        Saved entry = known != saved.end() ? *known : Saved{s.uid, std::nullopt, {}};
        const bool isKnown = known != saved.end();

        // Every element's volume is read before any is written: on this server the whole source's
        // volume moves its channels too.
        std::map<std::uint32_t, float> old;
        for (std::uint32_t element : {0u, 1u, 2u})
            if (auto v = volumeOf(s, element))
                old[element] = *v;

        // The state before is stored before anything changes, so that a crash or a kill mid-way
        // still finds it at the next start.
        Saved before = entry;
        if (!before.mute)
            before.mute = s.mute ? 1u : 0u;
        // emplace does not overwrite, so volumes saved by an earlier run stay.
        for (const auto& [element, value] : old)
            before.volumes.emplace(element, value);
        keep(saved, before);
        storeSaved(store, saved);

        bool muted = false;
        if (pulse.setMute(s.uid, true)) {
            // Recorded as soon as the server accepts the flag, even if the read-back then shows no
            // mute, so that restore undoes the write.
            if (!entry.mute)
                entry.mute = s.mute ? 1u : 0u;
            auto now = pulse.source(s.uid);
            muted = now && now->mute;
        }
        if (!muted) {
            bool wrote = false, failed = false, allSilent = true;
            for (const auto& [element, value] : old) {
                // Read again for each element because a write sends all channels. For channels at
                // 0.8 and 0.6, writing element 1 from the first reading would send 0 and 0.6,
                // raising the second channel that element 0 had just silenced.
                auto current = pulse.source(s.uid);
                if (!current || !pulse.setVolume(s.uid, withElement(current->volume, element, 0.0f))) {
                    failed = true;
                    continue;
                }
                wrote = true;
                if (!(isKnown && entry.volumes.contains(element)))
                    entry.volumes.emplace(element, value);
                auto after = pulse.source(s.uid);
                // A source or element that can't be read back counts as full volume, so it is
                // never reported as muted.
                const float back = after ? volumeOf(*after, element).value_or(1.0f) : 1.0f;
                if (back > mutedVolume)
                    allSilent = false;
            }
            // wrote is needed because allSilent starts true: a source without readable volumes
            // would otherwise pass as muted.
            muted = wrote && !failed && allSilent;
        }
        // Narrows the precautionary record to what was really changed. It reaches the disk with
        // the next source's store or the final one.
        keep(saved, entry);
        if (muted)
            result.muted.push_back(s.name);
        else if (used.contains(s.index))
            result.live.push_back(s.name);
        else
            result.idle.push_back(s.name);
    }
    storeSaved(store, saved);
    return result;
}

int restore(platform::Defaults& store)
{
    std::vector<Saved> saved = loadSaved(store);
    if (saved.empty())
        return 0;
    Pulse pulse;
    if (!pulse.ready())
        return 0;  // entries stay for a later call
    std::vector<Saved> kept;
    int restored = 0;
    for (const Saved& entry : saved) {
        auto present = pulse.source(entry.uid);
        if (!present) {
            // A microphone that is absent now, such as an unplugged one, keeps its entry until it
            // can be restored.
            kept.push_back(entry);
            continue;
        }
        // The whole source first, then its channels: writing the whole moves every channel.
        for (const auto& [element, value] : entry.volumes) {
            // Read afresh each time so that a channel's write carries along the values just
            // restored.
            if (auto current = pulse.source(entry.uid))
                pulse.setVolume(entry.uid, withElement(current->volume, element, value));
        }
        if (entry.mute)
            pulse.setMute(entry.uid, *entry.mute != 0);
        // Done only when it reads back as it was; otherwise the entry waits for the next call.
        bool back = false;
        if (auto now = pulse.source(entry.uid)) {
            back = !entry.mute || now->mute == (*entry.mute != 0);
            for (const auto& [element, value] : entry.volumes) {
                auto v = volumeOf(*now, element);
                // The tolerance allows for devices that round to their own steps: a saved 0.5
                // accepts 0.495 but not 0.48.
                if (!v || std::fabs(*v - value) > 0.01f)
                    back = false;
            }
        }
        if (back)
            ++restored;
        else
            kept.push_back(entry);
    }
    // Only entries still to be restored remain; when none do, the key is removed.
    storeSaved(store, kept);
    return restored;
}

}  // namespace outputs::MicMute

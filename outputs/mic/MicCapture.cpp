/*
 * Lists the sound server's microphones and captures one of them as mono float blocks through
 * PipeWire. A survey runs a private main loop on the caller's thread, blocking it, and collects
 * node names, sources and the default input. openMicrophone chooses from that result and returns a
 * capture object that is not yet recording. After start, the stream's process callback copies each
 * block and hands it to the handler with the time of its first sample, until stop closes the
 * stream.
 */
#include "outputs/mic/MicCapture.h"

#include "platform/HostClock.h"
#include "platform/Log.h"
#include "platform/PipeWireStream.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cstring>
#include <pthread.h>
#include <vector>

namespace outputs {

namespace {

void logAudio(const std::string& text)
{
    platform::log(platform::Category::audio, platform::Level::warning, text);
}

// The sound server's microphones and its default input, read in two round trips.
struct Survey {
    struct Node {
        std::uint32_t id;
        std::string name;
        std::string description;
    };
    std::vector<Node> sources;
    std::string defaultSource;
    std::vector<std::string> nodeNames;  // every node, whatever its class

    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* metadata = nullptr;
    spa_hook registryListener{};
    spa_hook coreListener{};
    spa_hook metadataListener{};
    // Number of the latest sync request; done() compares against it to tell which trip has ended.
    int pendingSync = -1;

    // Called while the loop runs, once for each object the registry announces. The strings are
    // copied because the properties last only for the call.
    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props)
    {
        auto* self = static_cast<Survey*>(data);
        if (props == nullptr)
            return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            // Recorded before the class filter, so nodes of other classes, or with none, are in
            // nodeNames too.
            if (const char* nodeName = spa_dict_lookup(props, PW_KEY_NODE_NAME))
                self->nodeNames.emplace_back(nodeName);
            const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
            // Microphones, and virtual sources a user may have set up (echo cancel, loopbacks).
            if (mediaClass == nullptr || (std::strcmp(mediaClass, "Audio/Source") != 0 &&
                                          std::strcmp(mediaClass, "Audio/Source/Virtual") != 0))
                return;
            const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
            const char* nick = spa_dict_lookup(props, PW_KEY_NODE_NICK);
            if (name == nullptr)
                return;
            self->sources.push_back({id, name, description ? description : nick ? nick : name});
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && self->metadata == nullptr) {
            const char* metaName = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            if (metaName == nullptr || std::strcmp(metaName, "default") != 0)
                return;
            // Binding during the first trip is what makes the properties arrive in the second.
            self->metadata = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            // Static because the listener keeps a pointer to this table after the function
            // returns.
            static const pw_metadata_events events = [] {
                pw_metadata_events e{};
                e.version = PW_VERSION_METADATA_EVENTS;
                e.property = &Survey::property;
                return e;
            }();
            if (self->metadata)
                pw_metadata_add_listener(self->metadata, &self->metadataListener, &events, self);
        }
    }

    // Receives one metadata entry at a time and keeps only the default input. A null value means
    // the entry was removed and leaves defaultSource as it is.
    static int property(void* data, std::uint32_t, const char* key, const char*, const char* value)
    {
        auto* self = static_cast<Survey*>(data);
        if (key == nullptr || value == nullptr || std::strcmp(key, "default.audio.source") != 0)
            return 0;
        // The value is JSON: {"name":"<node name>"}.
        spa_json it[2];
        spa_json_init(&it[0], value, std::strlen(value));
        if (spa_json_enter_object(&it[0], &it[1]) <= 0)
            return 0;
        char k[64];
        // Each pass reads a key, then either takes its value or skips it, so that the next string
        // read is a key again. For {"x":1,"name":"mic"} it reads x, skips 1, reads name and stores
        // mic.
        while (spa_json_get_string(&it[1], k, sizeof k) > 0) {
            char v[512];
            if (std::strcmp(k, "name") == 0 && spa_json_get_string(&it[1], v, sizeof v) > 0) {
                self->defaultSource = v;
                break;
            }
            const char* skip;
            if (spa_json_next(&it[1], &skip) <= 0)
                break;
        }
        return 0;
    }

    // Ends the current trip. The sequence check keeps an answer to another request from ending it
    // early.
    static void done(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<Survey*>(data);
        if (id == PW_ID_CORE && seq == self->pendingSync)
            pw_main_loop_quit(self->loop);
    }

    // Leaves the loop on a core error, as the awaited answer may then not come. Errors on other
    // objects are ignored.
    static void error(void* data, std::uint32_t id, int, int, const char*)
    {
        auto* self = static_cast<Survey*>(data);
        if (id == PW_ID_CORE)
            pw_main_loop_quit(self->loop);
    }

    // Fills the lists and returns true once a connection was made, even if nothing was found;
    // false means that the loop, the context or the connection failed.
    bool run()
    {
        platform::pipeWireInit();
        loop = pw_main_loop_new(nullptr);
        if (!loop)
            return false;
        bool ok = false;
        pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
        if (context) {
            core = pw_context_connect(context, nullptr, 0);
            if (core) {
                static const pw_core_events coreEvents = [] {
                    pw_core_events e{};
                    e.version = PW_VERSION_CORE_EVENTS;
                    e.done = &Survey::done;
                    e.error = &Survey::error;
                    return e;
                }();
                static const pw_registry_events registryEvents = [] {
                    pw_registry_events e{};
                    e.version = PW_VERSION_REGISTRY_EVENTS;
                    e.global = &Survey::global;
                    return e;
                }();
                pw_core_add_listener(core, &coreListener, &coreEvents, this);
                registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
                pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
                // First trip: the globals; second: the default metadata's properties.
                for (int trip = 0; trip < 2; ++trip) {
                    // The server answers requests in order, so when this sync is done, the events
                    // caused by earlier requests have been delivered.
                    pendingSync = pw_core_sync(core, PW_ID_CORE, pendingSync);
                    pw_main_loop_run(loop);
                }
                ok = true;
                // Tears down in reverse order of creation, removing each hook before its proxy or
                // core goes, so no listener is left attached to a destroyed object.
                if (metadata) {
                    spa_hook_remove(&metadataListener);
                    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
                }
                spa_hook_remove(&registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
                spa_hook_remove(&coreListener);
                pw_core_disconnect(core);
            }
            pw_context_destroy(context);
        }
        pw_main_loop_destroy(loop);
        return ok;
    }
};

// One microphone's capture. The handler runs on the stream's capture thread, not on the thread
// that called start().
class PipeWireMic final : public MicCapture {
public:
    PipeWireMic(Microphone mic, std::string threadLabel)
        : mic_(std::move(mic))
        , label_(std::move(threadLabel))
    {
        scratch_.resize(maxBlock);
    }

    ~PipeWireMic() override { stop(); }

    const std::string& name() const override { return mic_.name; }

    bool start(Handler handler) override
    {
        // Refused while open, since replacing handler_ could collide with a callback that is using
        // it.
        if (stream_.isOpen())
            return false;
        // Set before the stream opens, because the first callback can come before open() returns.
        handler_ = std::move(handler);
        platform::PipeWireStream::Setup setup;
        setup.threadName = label_;
        setup.streamName = "Quillora recording";
        setup.category = "Capture";
        setup.role = "Production";
        setup.nodeName = "quillora-recording";
        // The id is the node's name, as listMicrophones fills it in.
        setup.target = mic_.id;
        setup.direction = PW_DIRECTION_INPUT;
        setup.rate = sampleRate;
        setup.channels = 1;
        if (!stream_.open(setup, &PipeWireMic::onProcess, this)) {
            logAudio("microphone \"" + mic_.name + "\" could not be opened");
            return false;
        }
        return true;
    }

    // Runs again from the destructor after an explicit stop.
    void stop() override { stream_.close(); }

private:
    // The most samples passed to the handler in one call; longer buffers are split.
    static constexpr int maxBlock = 8192;

    static void onProcess(void* data)
    {
        auto* self = static_cast<PipeWireMic*>(data);
        // Done in the callback because pthread_self() must be the capture thread; named_ limits it
        // to the first call.
        if (!self->named_) {
            // Thread names hold 15 characters: "quillora.record.audio" shows as "record.audio".
            std::string name = self->label_;
            if (name.size() > 15 && name.find('.') != std::string::npos)
                name = name.substr(name.find('.') + 1);
            // The cut to 15 is needed even after the prefix is gone: pthread_setname_np refuses
            // longer names and would leave the thread unnamed.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            self->named_ = true;
        }
        pw_stream* stream = self->stream_.stream();
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        // Nothing was dequeued, so there is nothing to give back.
        if (!buffer)
            return;
        const spa_buffer* b = buffer->buffer;
        if (b->n_datas > 0 && b->datas[0].data && b->datas[0].chunk) {
            const spa_data& d = b->datas[0];
            // Both values are clamped so the read stays inside the mapped block. With maxsize
            // 4096, offset 1024 and size 4096, size becomes 3072, which is 768 samples.
            const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
            const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
            // Whole samples only: a trailing partial float is dropped.
            int count = int(size / sizeof(float));
            // The block was captured over the time it spans, ending about now.
            double at = platform::HostClock::now() - double(count) / sampleRate;
            // 20000 samples go out as 8192, 8192 and 3616, with `at` moved on by each part's
            // length so that every part carries its own start time.
            while (count > 0) {
                const int n = std::min(count, maxBlock);
                std::memcpy(self->scratch_.data(), samples, sizeof(float) * std::size_t(n));
                // The handler must copy what it wants to keep, as the next part overwrites
                // scratch_.
                self->handler_(self->scratch_.data(), n, at);
                samples += n;
                count -= n;
                at += double(n) / sampleRate;
            }
        }
        // Reached for buffers without usable data too: one that isn't returned is lost to the
        // stream, which would run out of them.
        pw_stream_queue_buffer(stream, buffer);
    }

    Microphone mic_;
    std::string label_;
    Handler handler_;
    bool named_ = false;               // capture thread only
    std::vector<float> scratch_;       // made before capture starts: the callback allocates nothing
    platform::PipeWireStream stream_;  // last: closed first, while the rest is still whole
};

// Survey result reduced to the microphones a user may pick.
std::vector<Microphone> listMicrophones(std::string* defaultID)
{
    Survey survey;
    // On failure the list is empty and *defaultID stays untouched.
    if (!survey.run())
        return {};
    std::vector<Microphone> out;
    for (const auto& node : survey.sources) {
        if (node.name == ownVirtualMicrophone)
            continue;
        // Uses the name as the id because the numeric one is assigned anew by the server and can't
        // be matched with a saved choice.
        out.push_back({node.name, node.description});
    }
    // May name a source left out above; openMicrophone checks it against the list.
    if (defaultID)
        *defaultID = survey.defaultSource;
    return out;
}

}  // namespace

// An empty list means either no microphone or no connection to the sound server.
std::vector<Microphone> availableMicrophones()
{
    return listMicrophones(nullptr);
}

// Unlike availableMicrophones, tells the two cases apart: none when the survey failed, an empty
// list when there are no named nodes.
std::optional<std::vector<std::string>> audioNodeNames()
{
    Survey survey;
    if (!survey.run())
        return std::nullopt;
    return survey.nodeNames;
}

// Tries the saved microphone, then the server's default, then the first in the list. If the saved
// one is unplugged, the default is used without notice to the caller. Null means there is none to
// open.
std::unique_ptr<MicCapture> openMicrophone(const std::string& savedID, const std::string& threadLabel)
{
    std::string defaultID;
    const auto mics = listMicrophones(&defaultID);
    // Returns a pointer into mics, valid while that list lives; the chosen entry is copied into
    // the capture object below.
    auto find = [&](const std::string& id) -> const Microphone* {
        if (id.empty() || id == ownVirtualMicrophone)
            return nullptr;
        for (const auto& m : mics)
            if (m.id == id)
                return &m;
        return nullptr;
    };
    const Microphone* pick = find(savedID);
    if (!pick)
        pick = find(defaultID);
    if (!pick && !mics.empty())
        pick = &mics.front();
    if (!pick)
        return nullptr;
    return std::make_unique<PipeWireMic>(*pick, threadLabel);
}

}  // namespace outputs

/*
 * Mirrors PipeWire's node list into a map plus an arrival-order list and gives the owner a
 * complete snapshot after a relevant change. Registry callbacks keep the mirror current; the
 * microphone node is also bound as a proxy, because its running state arrives through node info
 * events and not through the registry. A lost connection empties the mirror, is reported, and arms
 * a timer that reconnects with growing delays. While the loop thread runs, the mirror is touched
 * on that thread or under the loop lock, so it has no lock of its own.
 */
#include "voice/DeviceWatcher.h"

#include "platform/Log.h"
#include "platform/PipeWireStream.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace voice {

namespace {
constexpr const char* micUid = "QuilloraMicrophone_UID";
constexpr const char* feedUid = "QuilloraVoiceFeed_UID";
}  // namespace

struct DeviceWatcher::State {
    Report report;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_source* retry = nullptr;
    double retryDelay = 0.5;
    bool reportedDown = false;

    struct NodeEntry {
        std::string name, description, mediaClass;
    };
    std::map<std::uint32_t, NodeEntry> nodes;  // every node, by id, in registry order of ids
    std::vector<std::uint32_t> order;          // ids in the order the server listed them

    // The microphone node's proxy, whose info events carry its state. Only the current one is kept.
    pw_node* micNode = nullptr;
    // Stays 0 while no microphone node is tracked; a removal is matched against this id to decide
    // whether the proxy must go too.
    std::uint32_t micId = 0;
    spa_hook micListener{};
    bool micRunning = false;

    // ---- loop thread only below

    DeviceSnapshot snapshot() const
    {
        DeviceSnapshot s;
        s.connected = core != nullptr;
        // Walks the arrival list because the map would sort the outputs by id. Each id in the list
        // must have an entry in the map, or at() throws. If a name occurs twice, the node listed
        // last wins.
        for (std::uint32_t id : order) {
            const auto& n = nodes.at(id);
            if (n.name == micUid)
                s.mic = id;
            else if (n.name == feedUid)
                s.feed = id;
            // One match in either the name or the description is enough to hide a sink, so the
            // feed sink is left out whatever its description says.
            if (n.mediaClass == "Audio/Sink" && n.description.find("Quillora") == std::string::npos &&
                n.name.find("Quillora") == std::string::npos)
                s.outputs.push_back({n.name, n.description.empty() ? n.name : n.description});
        }
        s.micRunning = s.mic != 0 && micRunning;
        return s;
    }

    void tell()
    {
        if (report)
            report(snapshot());
    }

    // Also runs when nothing is bound, and then just clears the fields. The hook is unlinked
    // before the proxy is destroyed, since it lives in this struct while being chained into the
    // proxy's listener list.
    void dropMic()
    {
        if (micNode) {
            spa_hook_remove(&micListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(micNode));
            micNode = nullptr;
        }
        micId = 0;
        micRunning = false;
    }

    // Reports only when the node enters or leaves the running state; a change from idle to
    // suspended, for example, produces no snapshot.
    static void nodeInfo(void* data, const pw_node_info* info)
    {
        auto* self = static_cast<State*>(data);
        if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_STATE))
            return;
        const bool running = info->state == PW_NODE_STATE_RUNNING;
        if (running != self->micRunning) {
            self->micRunning = running;
            self->tell();
        }
    }

    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props)
    {
        auto* self = static_cast<State*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
            return;
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (!name)
            return;
        // The strings are copied because the property dictionary belongs to the callback. Nodes
        // without a name never get this far, so the mirror holds named nodes only.
        self->nodes[id] = {name, description ? description : "", mediaClass ? mediaClass : ""};
        self->order.push_back(id);
        if (std::strcmp(name, micUid) == 0 && id != self->micId) {
            // A new microphone node: the listener of an earlier one goes with it.
            self->dropMic();
            self->micId = id;
            self->micNode = static_cast<pw_node*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (self->micNode) {
                // The listener stores a pointer to this table, not a copy, so the table has to
                // outlive the binding; hence static.
                static const pw_node_events events = [] {
                    pw_node_events e{};
                    e.version = PW_VERSION_NODE_EVENTS;
                    e.info = &State::nodeInfo;
                    return e;
                }();
                pw_node_add_listener(self->micNode, &self->micListener, &events, self);
            }
        }
        self->tell();
    }

    // Ids of other object types and of unnamed nodes were never stored, so erase finds nothing and
    // no snapshot is sent for them.
    static void globalRemove(void* data, std::uint32_t id)
    {
        auto* self = static_cast<State*>(data);
        if (!self->nodes.erase(id))
            return;
        self->order.erase(std::remove(self->order.begin(), self->order.end(), id), self->order.end());
        if (id == self->micId)
            self->dropMic();
        self->tell();
    }

    // Only a broken pipe on the core itself counts as a lost server; other errors leave the
    // connection as it is. The flag keeps the warning to one per outage.
    static void coreError(void* data, std::uint32_t id, int, int res, const char* message)
    {
        auto* self = static_cast<State*>(data);
        if (id != PW_ID_CORE || res != -EPIPE)
            return;
        // The server went away: start over once it is back.
        if (!self->reportedDown) {
            platform::log(platform::Category::audio, platform::Level::warning,
                          std::string("sound server connection lost: ") + (message ? message : "") +
                              "; reconnecting when it is back");
            self->reportedDown = true;
        }
        // Clearing comes before the report, so the owner sees connected false, no nodes and no
        // outputs instead of stale ones.
        self->disconnect();
        self->tell();
        self->scheduleRetry();
    }

    // Tears down from the leaves up: microphone proxy, registry, then the core they were made
    // from. Null checks let it also clean up a half-made connection, as when the registry could
    // not be obtained.
    void disconnect()
    {
        dropMic();
        nodes.clear();
        order.clear();
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
    }

    // Returns false with nothing left open, so the caller only has to schedule another try.
    // Success resets the delay, so the next outage starts again at 0.5 s.
    bool connect()
    {
        core = pw_context_connect(context, nullptr, 0);
        if (!core)
            return false;
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &State::coreError;
            return e;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &State::global;
            e.global_remove = &State::globalRemove;
            return e;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (!registry) {
            disconnect();
            return false;
        }
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        if (reportedDown)
            platform::log(platform::Category::audio, platform::Level::info, "sound server connection back");
        reportedDown = false;
        retryDelay = 0.5;
        // This snapshot is connected but still has no nodes; they follow one by one through
        // global(), each with its own report.
        tell();
        return true;
    }

    static void onRetry(void* data, std::uint64_t)
    {
        auto* self = static_cast<State*>(data);
        if (!self->connect())
            self->scheduleRetry();
    }

    // Arms a one-shot timer, then doubles the delay up to 5 s: 0.5, 1, 2, 4, 5, 5. The first 0.5
    // splits into 0 seconds and 500,000,000 nanoseconds.
    void scheduleRetry()
    {
        timespec value{};
        value.tv_sec = time_t(retryDelay);
        value.tv_nsec = long((retryDelay - double(value.tv_sec)) * 1e9);
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), retry, &value, nullptr, false);
        retryDelay = std::min(retryDelay * 2, 5.0);
    }
};

DeviceWatcher::DeviceWatcher()
    : state_(std::make_unique<State>())
{
}

DeviceWatcher::~DeviceWatcher()
{
    stop();
}

// A second call while running returns true and ignores the new report.
bool DeviceWatcher::start(Report report)
{
    if (state_->loop)
        return true;
    platform::pipeWireInit();
    auto& s = *state_;
    s.report = std::move(report);
    s.loop = pw_thread_loop_new("quillora.devices", nullptr);
    if (!s.loop)
        return false;
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context) {
        pw_thread_loop_destroy(s.loop);
        s.loop = nullptr;
        return false;
    }
    s.retry = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &State::onRetry, &s);
    // The lock is taken before the thread starts, so no callback can run until the connection and
    // its listeners are set up.
    pw_thread_loop_lock(s.loop);
    if (pw_thread_loop_start(s.loop) < 0) {
        pw_thread_loop_unlock(s.loop);
        stop();
        return false;
    }
    // A missing server is no failure here: the owner gets a disconnected snapshot, from inside
    // this call, and the timer takes over.
    if (!s.connect()) {
        s.tell();
        s.scheduleRetry();
    }
    pw_thread_loop_unlock(s.loop);
    return true;
}

// Can be repeated, and also finishes a start that failed halfway. It must not be called from a
// report, because it waits for the loop thread to end.
void DeviceWatcher::stop()
{
    auto& s = *state_;
    if (!s.loop)
        return;
    pw_thread_loop_lock(s.loop);
    s.report = nullptr;
    s.disconnect();
    if (s.retry) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.retry);
        s.retry = nullptr;
    }
    pw_thread_loop_unlock(s.loop);
    // The lock is released first, since the thread needs it to finish. The context is destroyed
    // after the thread has ended but before the loop it was built on.
    pw_thread_loop_stop(s.loop);
    if (s.context)
        pw_context_destroy(s.context);
    s.context = nullptr;
    pw_thread_loop_destroy(s.loop);
    s.loop = nullptr;
}

}  // namespace voice

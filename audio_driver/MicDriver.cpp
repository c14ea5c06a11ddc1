#include "audio_driver/MicDriver.h"

#include "audio_driver/MicDevices.h"
#include "platform/PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace turvelmic {

namespace {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("turvelmic: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

}  // namespace

// One published node (a pw_stream) and what its callbacks need.
struct Node {
    const MicDevice* device = nullptr;
    MicDriver::State* owner = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    // Set by PipeWire before processing starts; read on the data thread.
    spa_io_position* position = nullptr;
    bool running = false;  // main thread
};

struct MicDriver::State {
    pw_main_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_core_events coreEvents{};
    Node feed;
    Node microphone;
    int exitStatus = 0;
    // Connecting again after the server went away.
    spa_source* retry = nullptr;
    double retryDelay = 0;   // seconds before the next try; 0: none was needed yet
    double connectedAt = 0;  // monotonic seconds of the last connection
    bool retryPending = false;
    // 256 KiB, allocated once before any callback runs.
    std::unique_ptr<VoiceRing> ring = std::make_unique<VoiceRing>();
};

namespace {

void scheduleReconnect(MicDriver::State& state);

// Frames the graph wants from a source this cycle.
std::uint32_t framesWanted(const Node& node, const pw_buffer* buffer, std::uint32_t capacity)
{
    std::uint64_t frames = buffer->requested;
    if (frames == 0 && node.position != nullptr) {
        frames = node.position->clock.duration;
    }
    if (frames == 0) {
        frames = capacity;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, capacity));
}

// Data thread: whatever was played into the feed goes into the ring unchanged.
void onFeedProcess(void* data)
{
    auto* node = static_cast<Node*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(node->stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& d = buffer->buffer->datas[0];
    if (d.data != nullptr && d.chunk != nullptr) {
        const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
        node->owner->ring->write(samples, size / sizeof(float));
    }
    pw_stream_queue_buffer(node->stream, buffer);
}

// Data thread: the microphone hands out the ring's samples, or silence while it waits.
void onMicrophoneProcess(void* data)
{
    auto* node = static_cast<Node*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(node->stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& d = buffer->buffer->datas[0];
    if (d.data == nullptr) {
        pw_stream_queue_buffer(node->stream, buffer);
        return;
    }
    const std::uint32_t frames = framesWanted(*node, buffer, d.maxsize / sizeof(float));
    node->owner->ring->read(static_cast<float*>(d.data), frames);
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(float);
    d.chunk->size = frames * sizeof(float);
    pw_stream_queue_buffer(node->stream, buffer);
}

void onIoChanged(void* data, uint32_t id, void* area, uint32_t size)
{
    auto* node = static_cast<Node*>(data);
    if (id == SPA_IO_Position) {
        node->position = (area != nullptr && size >= sizeof(spa_io_position)) ? static_cast<spa_io_position*>(area)
                                                                              : nullptr;
    }
}

// Main thread: the microphone is "running" while its node streams for a client.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* message)
{
    auto* node = static_cast<Node*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        logLine("%s failed: %s", node->device->name, message != nullptr ? message : "unknown error");
        scheduleReconnect(*node->owner);
        return;
    }
    const bool running = state == PW_STREAM_STATE_STREAMING;
    if (running != node->running) {
        node->running = running;
        logLine("%s %s", node->device->name, running ? "running" : "idle");
    }
}

void onCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    auto* state = static_cast<MicDriver::State*>(data);
    if (id == PW_ID_CORE) {
        logLine("lost the PipeWire server: %s", message != nullptr ? message : spa_strerror(res));
        scheduleReconnect(*state);
    }
}

void onSignal(void* data, int)
{
    pw_main_loop_quit(static_cast<MicDriver::State*>(data)->loop);
}

pw_properties* nodeProperties(const MicDevice& device)
{
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, device.mediaClass,
                                             PW_KEY_NODE_NAME, device.uid, PW_KEY_NODE_DESCRIPTION, device.name,
                                             PW_KEY_NODE_NICK, device.name, PW_KEY_DEVICE_VENDOR_NAME, kManufacturer,
                                             PW_KEY_DEVICE_PRODUCT_NAME, kModelUid, PW_KEY_DEVICE_ICON_NAME,
                                             device.iconName, PW_KEY_AUDIO_CHANNELS, "1", PW_KEY_AUDIO_RATE, "48000",
                                             "audio.position", "MONO", PW_KEY_NODE_RATE, "1/48000",
                                             // Never picked as a default over a real device; the application and call
                                             // apps choose these by name.
                                             PW_KEY_PRIORITY_SESSION, "0", PW_KEY_PRIORITY_DRIVER, "0", nullptr);
    if (device.hidden) {
        // Left out of hardware listings and never switched to automatically.
        pw_properties_set(props, PW_KEY_NODE_VIRTUAL, "true");
    }
    return props;
}

bool connectNode(Node& node, MicDriver::State& state, bool isMicrophone, std::string& error)
{
    node.owner = &state;
    node.device = isMicrophone ? &kMicrophone : &kVoiceFeed;
    node.events.version = PW_VERSION_STREAM_EVENTS;
    node.events.state_changed = onStateChanged;
    node.events.io_changed = onIoChanged;
    node.events.process = isMicrophone ? onMicrophoneProcess : onFeedProcess;

    node.stream = pw_stream_new(state.core, node.device->name, nodeProperties(*node.device));
    if (node.stream == nullptr) {
        error = std::string("Could not create \"") + node.device->name + "\": " + std::strerror(errno) + ".";
        return false;
    }
    pw_stream_add_listener(node.stream, &node.listener, &node.events, &node);

    // 48,000 Hz mono float is the only format; PipeWire converts for clients that differ.
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof(podBuffer));
    const spa_pod* params[1] = {platform::pipeWireFloatFormat(builder, kSampleRate, kChannels)};

    // The microphone waits for recordings as a source does; the feed is linked only by those who
    // name it.
    const auto flags = static_cast<pw_stream_flags>((isMicrophone ? PW_STREAM_FLAG_AUTOCONNECT : 0) |
                                                    PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    const int res = pw_stream_connect(node.stream, isMicrophone ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                                      flags, params, 1);
    if (res < 0) {
        error = std::string("Could not publish \"") + node.device->name + "\": " + spa_strerror(res) + ".";
        return false;
    }
    return true;
}

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Lets go of both nodes and the connection (after the server went away, or before trying again).
void disconnectServer(MicDriver::State& s)
{
    for (Node* node : {&s.microphone, &s.feed}) {
        if (node->stream != nullptr) {
            spa_hook_remove(&node->listener);
            pw_stream_destroy(node->stream);
            node->stream = nullptr;
        }
        node->position = nullptr;
        node->running = false;
    }
    if (s.core != nullptr) {
        spa_hook_remove(&s.coreListener);
        pw_core_disconnect(s.core);
        s.core = nullptr;
    }
}

bool connectServer(MicDriver::State& s, std::string& error)
{
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (s.core == nullptr) {
        error = std::string("Could not connect to the PipeWire server: ") + std::strerror(errno) +
                ". Is PipeWire running in this session?";
        return false;
    }
    s.coreEvents = {};
    s.coreEvents.version = PW_VERSION_CORE_EVENTS;
    s.coreEvents.error = onCoreError;
    pw_core_add_listener(s.core, &s.coreListener, &s.coreEvents, &s);
    s.connectedAt = monotonicSeconds();
    return connectNode(s.feed, s, false, error) && connectNode(s.microphone, s, true, error);
}

// Main thread: the server went away or refused a node. A connection that had lasted starts the
// waits over at half a second; quick failures double it, up to half a minute.
void scheduleReconnect(MicDriver::State& s)
{
    if (s.retryPending) {
        return;
    }
    constexpr double kFirst = 0.5, kMost = 30.0, kLasted = 10.0;
    const bool lasted = s.connectedAt > 0 && monotonicSeconds() - s.connectedAt >= kLasted;
    s.retryDelay = (s.retryDelay == 0 || lasted) ? kFirst : std::min(s.retryDelay * 2, kMost);
    s.connectedAt = 0;
    s.retryPending = true;
    logLine("connecting to PipeWire again in %.1f s", s.retryDelay);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(s.retryDelay);
    wait.tv_nsec = static_cast<long>((s.retryDelay - double(wait.tv_sec)) * 1e9);
    pw_loop_update_timer(pw_main_loop_get_loop(s.loop), s.retry, &wait, nullptr, false);
}

// Main thread, from the timer: never inside a callback of the objects it destroys.
void onRetry(void* data, uint64_t)
{
    auto& s = *static_cast<MicDriver::State*>(data);
    s.retryPending = false;
    disconnectServer(s);
    std::string error;
    if (!connectServer(s, error)) {
        logLine("%s", error.c_str());
        scheduleReconnect(s);
        return;
    }
    logLine("connected again; publishing \"%s\" and \"%s\"", kMicrophone.name, kVoiceFeed.name);
}

}  // namespace

MicDriver::MicDriver()
    : state_(std::make_unique<State>())
{
    pw_init(nullptr, nullptr);
}

MicDriver::~MicDriver()
{
    disconnectServer(*state_);
    if (state_->retry != nullptr) {
        pw_loop_destroy_source(pw_main_loop_get_loop(state_->loop), state_->retry);
    }
    if (state_->context != nullptr) {
        pw_context_destroy(state_->context);
    }
    if (state_->loop != nullptr) {
        pw_main_loop_destroy(state_->loop);
    }
    pw_deinit();
}

bool MicDriver::start(std::string& error)
{
    State& s = *state_;
    s.loop = pw_main_loop_new(nullptr);
    if (s.loop == nullptr) {
        error = "Could not start the audio loop.";
        return false;
    }
    pw_loop* loop = pw_main_loop_get_loop(s.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &s);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &s);
    s.retry = pw_loop_add_timer(loop, onRetry, &s);

    s.context = pw_context_new(loop,
                               pw_properties_new(PW_KEY_APP_NAME, "turvelmic", PW_KEY_APP_ID, "turvelmic", nullptr),
                               0);
    if (s.context == nullptr || s.retry == nullptr) {
        error = "Could not start the audio loop.";
        return false;
    }
    return connectServer(s, error);
}

int MicDriver::run()
{
    logLine("publishing \"%s\" and \"%s\"", kMicrophone.name, kVoiceFeed.name);
    pw_main_loop_run(state_->loop);
    return state_->exitStatus;
}

}  // namespace turvelmic

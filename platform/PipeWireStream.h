#pragma once
// One 32-bit float audio stream of the sound server on a PipeWire thread loop of its own: the
// set-up and tear-down the microphone capture and the video sound share.
//
// Header-only so that `platform` itself does not link PipeWire: only targets that link
// PkgConfig::PIPEWIRE include it.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {

// The PipeWire library, initialised once per process.
inline void pipeWireInit()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The raw float format offered on connect: 1 channel is mono, 2 are front left and right.
inline const spa_pod* pipeWireFloatFormat(spa_pod_builder& builder, std::uint32_t rate, std::uint32_t channels)
{
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = channels;
    if (channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

class PipeWireStream {
public:
    struct Setup {
        std::string threadName;  // the loop's name
        std::string streamName;  // what the sound server shows
        const char* category;    // PW_KEY_MEDIA_CATEGORY: "Capture", "Playback"
        const char* role;        // PW_KEY_MEDIA_ROLE
        const char* nodeName;
        std::string target;  // the node to connect to; empty: the sound server's default
        pw_direction direction;
        std::uint32_t rate;
        std::uint32_t channels;  // 1 or 2
        bool realtime = false;   // process runs on PipeWire's real-time data thread
        // When the sound server goes away (it restarts, say), the stream is made again once a second
        // until it is back, so that sound goes on without anyone opening it again.
        bool reconnect = false;
    };
    // Runs for each buffer, on the loop's thread (or the data thread when realtime).
    using Process = void (*)(void* data);

    PipeWireStream() = default;
    ~PipeWireStream() { close(); }
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Starts the loop and connects the stream; false, with everything undone, when the sound server
    // refused. `data` is handed to `process` and must outlive the stream.
    bool open(const Setup& setup, Process process, void* data)
    {
        if (loop_)
            return false;
        pipeWireInit();
        loop_ = pw_thread_loop_new(setup.threadName.c_str(), nullptr);
        if (!loop_)
            return false;
        setup_ = setup;
        category_ = setup.category ? setup.category : "";
        role_ = setup.role ? setup.role : "";
        nodeName_ = setup.nodeName ? setup.nodeName : "";
        process_ = process;
        data_ = data;
        events_ = pw_stream_events{};
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.process = process;
        watch_ = pw_stream_events{};
        watch_.version = PW_VERSION_STREAM_EVENTS;
        watch_.state_changed = &PipeWireStream::onState;
        pw_thread_loop_lock(loop_);
        if (pw_thread_loop_start(loop_) < 0) {
            pw_thread_loop_unlock(loop_);
            close();
            return false;
        }
        const bool made = makeStream();
        if (made && setup.reconnect) {
            retry_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireStream::onRetry, this);
            if (!retry_) {
                pw_thread_loop_unlock(loop_);
                close();
                return false;
            }
        }
        pw_thread_loop_unlock(loop_);
        if (!made) {
            close();
            return false;
        }
        return true;
    }

    // Stops the loop and joins its thread: no process call runs after it returns. Idempotent.
    void close()
    {
        if (!loop_)
            return;
        pw_thread_loop_lock(loop_);
        if (retry_) {
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), retry_);
            retry_ = nullptr;
        }
        dropStream();
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }

    bool isOpen() const { return loop_ != nullptr; }
    // For dequeueing and queueing buffers inside process.
    pw_stream* stream() const { return stream_; }
    // Times the stream was made again after the sound server went away.
    int reconnects() const { return reconnects_.load(); }

private:
    // With the loop locked: a new stream, connected; false when the sound server refused.
    bool makeStream()
    {
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, category_.c_str(),
                                                 PW_KEY_MEDIA_ROLE, role_.c_str(), PW_KEY_APP_NAME, "Quillora",
                                                 PW_KEY_NODE_NAME, nodeName_.c_str(), nullptr);
        if (!setup_.target.empty())
            pw_properties_set(props, PW_KEY_TARGET_OBJECT, setup_.target.c_str());
        // Takes the properties, even when it fails.
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), setup_.streamName.c_str(), props, &events_,
                                       data_);
        if (!stream_)
            return false;
        pw_stream_add_listener(stream_, &watchHook_, &watch_, this);
        std::uint8_t podBuffer[1024];
        spa_pod_builder builder{};
        builder.data = podBuffer;
        builder.size = sizeof podBuffer;
        const spa_pod* params[1] = {pipeWireFloatFormat(builder, setup_.rate, setup_.channels)};
        auto flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
        if (setup_.realtime)
            flags |= PW_STREAM_FLAG_RT_PROCESS;
        if (pw_stream_connect(stream_, setup_.direction, PW_ID_ANY, pw_stream_flags(flags), params, 1) < 0) {
            dropStream();
            return false;
        }
        return true;
    }

    void dropStream()
    {
        if (!stream_)
            return;
        spa_hook_remove(&watchHook_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }

    void retryIn(double seconds)
    {
        timespec value{};
        value.tv_sec = time_t(seconds);
        value.tv_nsec = long((seconds - double(value.tv_sec)) * 1e9);
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retry_, &value, nullptr, false);
    }

    // On the loop's thread. A stream whose server went away ends in error (or unconnected); it is
    // made again from the timer, never from inside its own callback.
    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* self = static_cast<PipeWireStream*>(data);
        if (self->retry_ && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED))
            self->retryIn(0.2);
    }

    static void onRetry(void* data, std::uint64_t)
    {
        auto* self = static_cast<PipeWireStream*>(data);
        self->dropStream();
        if (self->makeStream())
            ++self->reconnects_;
        else
            self->retryIn(1.0);  // the server is not back yet
    }

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};  // the stream keeps a pointer to it
    pw_stream_events watch_{};
    spa_hook watchHook_{};
    spa_source* retry_ = nullptr;
    Setup setup_;
    std::string category_, role_, nodeName_;  // the setup's texts, kept for making the stream again
    Process process_ = nullptr;
    void* data_ = nullptr;
    std::atomic<int> reconnects_{0};
};

}  // namespace platform

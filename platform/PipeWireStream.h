#pragma once
// One 32-bit float audio stream of the sound server on a PipeWire thread loop of its own: the
// set-up and tear-down the microphone capture and the video sound share.
//
// Header-only so that `platform` itself does not link PipeWire: only targets that link
// PkgConfig::PIPEWIRE include it.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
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
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, setup.category,
                                                 PW_KEY_MEDIA_ROLE, setup.role, PW_KEY_APP_NAME, "Quillora",
                                                 PW_KEY_NODE_NAME, setup.nodeName, nullptr);
        if (!setup.target.empty())
            pw_properties_set(props, PW_KEY_TARGET_OBJECT, setup.target.c_str());
        events_ = pw_stream_events{};
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.process = process;
        pw_thread_loop_lock(loop_);
        if (pw_thread_loop_start(loop_) < 0) {
            pw_thread_loop_unlock(loop_);
            pw_properties_free(props);
            close();
            return false;
        }
        // Takes the properties, even when it fails.
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), setup.streamName.c_str(), props, &events_,
                                       data);
        int rc = -1;
        if (stream_) {
            std::uint8_t podBuffer[1024];
            spa_pod_builder builder{};
            builder.data = podBuffer;
            builder.size = sizeof podBuffer;
            const spa_pod* params[1] = {pipeWireFloatFormat(builder, setup.rate, setup.channels)};
            auto flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
            if (setup.realtime)
                flags |= PW_STREAM_FLAG_RT_PROCESS;
            rc = pw_stream_connect(stream_, setup.direction, PW_ID_ANY, pw_stream_flags(flags), params, 1);
        }
        pw_thread_loop_unlock(loop_);
        if (rc < 0) {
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
        if (stream_) {
            pw_stream_destroy(stream_);
            stream_ = nullptr;
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }

    bool isOpen() const { return loop_ != nullptr; }
    // For dequeueing and queueing buffers inside process.
    pw_stream* stream() const { return stream_; }

private:
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};  // the stream keeps a pointer to it
};

}  // namespace platform

// Window capture on Wayland through the desktop portal's ScreenCast: the portal's own dialog picks
// the window (its restore token finds the same window next time without asking), and the pictures
// come from the PipeWire stream the portal opens for it.
#include "capture/PortalWindowSource.h"

#include "platform/DispatchQueue.h"
#include "platform/UniqueFd.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace capture {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// Waits for the portal's answer to one request.
class RequestWaiter : public QObject {
    Q_OBJECT
public:
    uint response = 2;
    QVariantMap results;
    bool answered = false;
    QEventLoop loop;

public slots:
    // Quitting a loop that is not running yet has no effect, so an answer that arrives before
    // request() starts the loop is remembered through answered alone.
    void onResponse(uint code, const QVariantMap& values)
    {
        response = code;
        results = values;
        answered = true;
        loop.quit();
    }
};

struct PortalStreamInfo {
    std::uint32_t node = 0;
    QSize size;
};

}  // namespace

// Owns the descriptor of the PipeWire remote for as long as the window counts as shared. Streams
// work on duplicates, so resetting the session leaves a running stream's own descriptor open.
struct PortalWindowSource::Session {
    QString handle;
    platform::UniqueFD fd;  // the PipeWire remote the portal opened for this session
    PortalStreamInfo stream;
    std::string restoreToken;
};

namespace {

QString token()
{
    return QStringLiteral("quillora") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Sends `method` and waits for its Request's Response; the why of a failure in `error`.
std::optional<QVariantMap> request(QDBusConnection& bus, const QString& method, const QList<QVariant>& arguments,
                                   int patienceMs, std::string& error)
{
    // The request's path is known before the call, so its answer can't be missed.
    QString sender = bus.baseService().mid(1).replace('.', '_');
    // The options map must be the last argument and carry handle_token, because the path listened
    // on below is built from it.
    const QVariantMap options = arguments.back().toMap();
    const QString handleToken = options.value(QStringLiteral("handle_token")).toString();
    // With the bus name :1.42 and the token quillora0123456789ab the path ends in
    // request/1_42/quillora0123456789ab: the colon is cut off and the dot becomes an underscore.
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, handleToken);
    RequestWaiter waiter;
    bus.connect(kService, requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                &waiter, SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(kService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), &waiter, SLOT(onResponse(uint, QVariantMap)));
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
            error = "no screen-sharing service (xdg-desktop-portal) answers on this desktop";
        else
            error = "the desktop's screen sharing failed (" + reply.errorMessage().toStdString() + ")";
        return std::nullopt;
    }
    if (!waiter.answered) {
        // The loop is also the timer's context object: after an early answer it is destroyed on
        // return, and the pending timer goes with it.
        QTimer::singleShot(patienceMs, &waiter.loop, &QEventLoop::quit);
        waiter.loop.exec();
    }
    bus.disconnect(kService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &waiter, SLOT(onResponse(uint, QVariantMap)));
    if (!waiter.answered) {
        error = "the desktop's screen sharing did not answer";
        return std::nullopt;
    }
    if (waiter.response == 1) {
        error = "screen sharing was not allowed: allow Quillora to share the window when your desktop asks";
        return std::nullopt;
    }
    if (waiter.response != 0) {
        error = "the desktop ended the screen sharing request";
        return std::nullopt;
    }
    return waiter.results;
}

// The streams of a Start answer: a(ua{sv}).
std::optional<PortalStreamInfo> firstStream(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    // The const matters: on a const QDBusArgument beginArray and beginStructure read, while the
    // non-const overloads write.
    const QDBusArgument arg = value.value<QDBusArgument>();
    std::optional<PortalStreamInfo> first;
    arg.beginArray();
    while (!arg.atEnd()) {
        PortalStreamInfo info;
        QVariantMap properties;
        arg.beginStructure();
        arg >> info.node >> properties;
        arg.endStructure();
        // The size is a nested structure with its own begin and end. Without it info.size stays
        // invalid, and listWindows() falls back to 1280 x 720.
        if (properties.contains(QStringLiteral("size"))) {
            const QDBusArgument size = properties.value(QStringLiteral("size")).value<QDBusArgument>();
            int w = 0, h = 0;
            size.beginStructure();
            size >> w >> h;
            size.endStructure();
            info.size = QSize(w, h);
        }
        if (!first)
            first = info;
    }
    arg.endArray();
    return first;
}

// ---------------------------------------------------------------------- the PipeWire stream

// Converts one mapped picture to opaque BGRA.
platform::PixelBufferRef toBGRA(const std::uint8_t* data, int stride, int width, int height, spa_video_format format,
                                std::unique_ptr<platform::PixelBufferPool>& pool)
{
    if (!pool || pool->width() != width || pool->height() != height)
        pool = std::make_unique<platform::PixelBufferPool>(width, height, 8);
    platform::PixelBufferRef out = pool->take();
    if (!out)
        return nullptr;
    // These formats store red first where the target wants blue first, so the two trade places. On
    // a little-endian machine the bytes 11 22 33 44 read as 0x44332211: green stays at 0x2200,
    // 0x11 moves up 16 bits and 0x33 moves down, giving 0x00112233.
    const bool swap = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        auto* dst = reinterpret_cast<std::uint32_t*>(out->row(y));
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = src[x];
            if (swap)
                p = (p & 0x0000ff00u) | ((p & 0xffu) << 16) | ((p >> 16) & 0xffu);
            // The fourth byte may be mere padding, so alpha is forced to full: 0x00112233 becomes
            // 0xff112233.
            dst[x] = p | 0xff000000u;
        }
    }
    return out;
}

// One PipeWire stream with a loop thread of its own. Once the loop runs, PipeWire's callbacks come
// on that thread and pictures go on to the queue given at construction. stop() waits for the
// thread to end, so it must not be called from a callback.
class PortalStream : public WindowStream {
public:
    PortalStream(platform::DispatchQueue& queue, WindowSource::FrameHandler onFrame,
                 WindowSource::StopHandler onStopped)
        : queue_(queue)
        , onFrame_(std::move(onFrame))
        , onStopped_(std::move(onStopped))
    {
    }
    ~PortalStream() override { stop(); }

    // Builds loop, context, core and stream in that order. After a failure the parts made so far
    // stay in the members, and the destructor releases them through stop().
    bool open(int fd, std::uint32_t node, const StreamConfiguration& configuration, std::string& error)
    {
        pw_init(nullptr, nullptr);
        maxWidth_ = configuration.width;
        loop_ = pw_thread_loop_new("quillora-window", nullptr);
        if (!loop_) {
            ::close(fd);
            error = "the window's stream could not start";
            return false;
        }
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_lock(loop_);
        // A connected core owns the descriptor and closes it on disconnect, which is why
        // startStream() passes a duplicate.
        core_ = context_ ? pw_context_connect_fd(context_, fd, nullptr, 0) : nullptr;
        if (!core_) {
            pw_thread_loop_unlock(loop_);
            error = "the window's stream could not be reached";
            return false;
        }
        events_ = pw_stream_events{};
        events_.version = PW_VERSION_STREAM_EVENTS;
        // Destroying the stream also leaves it unconnected; stopping_ keeps that from being
        // reported as the window going away.
        events_.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            auto* self = static_cast<PortalStream*>(data);
            if ((state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) && !self->stopping_ &&
                self->onStopped_)
                self->onStopped_("the window's stream ended");
        };
        // param is null when a format is withdrawn, and the last one then stays in format_.
        // process() takes the picture's size and pixel format from there, so it depends on this
        // having run first.
        events_.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
            auto* self = static_cast<PortalStream*>(data);
            if (id == SPA_PARAM_Format && param)
                spa_format_video_raw_parse(param, &self->format_);
        };
        events_.process = [](void* data) { static_cast<PortalStream*>(data)->process(); };
        stream_ = pw_stream_new(core_, "Quillora window",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        // PipeWire keeps the addresses of listener_ and events_, not copies, so both are members
        // that live as long as the stream. The last argument comes back as data in each callback.
        pw_stream_add_listener(stream_, &listener_, &events_, this);
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_rectangle minSize = SPA_RECTANGLE(2, 2), maxSize = SPA_RECTANGLE(8192, 8192),
                            defSize = SPA_RECTANGLE(1920, 1080);
        const spa_fraction minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(30, 1), defRate = SPA_FRACTION(30, 1);
        const spa_pod* params[1];
        // An enum choice names its default first and then the alternatives, so BGRx appears twice
        // and the count is 5 for four formats. All four use 4 bytes a pixel, which toBGRA()
        // depends on; a format added here needs handling there.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
        // MAP_BUFFERS has PipeWire map the memory, so that process() can read datas[0].data
        // directly.
        const int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                             pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                             params, 1);
        pw_thread_loop_unlock(loop_);
        if (result < 0) {
            error = "the window's stream refused to connect";
            return false;
        }
        // The thread starts only now, with listener and connection in place, so it can't call into
        // a half-built object.
        pw_thread_loop_start(loop_);
        return true;
    }

    void update(const StreamConfiguration& configuration) override { maxWidth_ = configuration.width; }

    // Tears down in the reverse of the order in open(). The loop's thread ends first, so no
    // callback runs on it while stream, core and context go; the loop itself goes last because
    // they were built on it. Clearing each pointer lets a second call, such as the destructor's,
    // do nothing.
    void stop() override
    {
        // Set before the teardown begins, because state_changed reads it while the stream goes.
        stopping_ = true;
        if (loop_)
            pw_thread_loop_stop(loop_);
        if (stream_)
            pw_stream_destroy(stream_);
        stream_ = nullptr;
        if (core_)
            pw_core_disconnect(core_);
        core_ = nullptr;
        if (context_)
            pw_context_destroy(context_);
        context_ = nullptr;
        if (loop_)
            pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }

private:
    // Runs on the loop's thread when a buffer is ready: copies the picture out, gives the buffer
    // back and leaves the rest to queue_. A buffer without a usable picture still yields a frame,
    // marked idle, so receivers have to check the status.
    void process()
    {
        pw_buffer* b = pw_stream_dequeue_buffer(stream_);
        if (!b)
            return;
        CapturedFrame frame;
        frame.status = CapturedFrame::Status::idle;
        spa_buffer* buf = b->buffer;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        if (!corrupted && buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk->size > 0) {
            // Both are 0 until a format has been agreed, and the size check below then leaves the
            // frame idle.
            const int w = int(format_.size.width), h = int(format_.size.height);
            // A stride of 0 is read as tightly packed rows: a width of 1920 gives 7680 bytes.
            const int stride = buf->datas[0].chunk->stride ? buf->datas[0].chunk->stride : w * 4;
            const auto* data = static_cast<const std::uint8_t*>(buf->datas[0].data) + buf->datas[0].chunk->offset;
            if (w > 1 && h > 1 && std::size_t(stride) * std::size_t(h) <= buf->datas[0].maxsize) {
                frame.picture = toBGRA(data, stride, w, h, format_.format, pool_);
                if (frame.picture)
                    frame.status = CapturedFrame::Status::complete;
            }
        }
        // toBGRA() has copied the pixels, so the buffer can go back before the handler sees the
        // frame; PipeWire needs it for later pictures.
        pw_stream_queue_buffer(stream_, b);
        // The task carries its own copy of the handler and no pointer to this stream, so it can
        // still run after the stream is gone. What the handler itself refers to must outlive the
        // queued tasks.
        queue_.async([handler = onFrame_, frame = std::move(frame)]() mutable { handler(std::move(frame)); });
    }

    platform::DispatchQueue& queue_;
    WindowSource::FrameHandler onFrame_;
    WindowSource::StopHandler onStopped_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> maxWidth_{2560};
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    pw_stream_events events_{};
    spa_video_info_raw format_{};
    std::unique_ptr<platform::PixelBufferPool> pool_;  // the loop's thread
};

}  // namespace

PortalWindowSource::PortalWindowSource() = default;
PortalWindowSource::~PortalWindowSource() = default;

void PortalWindowSource::restoreFrom(const std::string& restoreToken)
{
    std::lock_guard lock(mutex_);
    restoreToken_ = restoreToken;
}

// Both have to go: a kept session would be listed again, and a kept token would ask the portal for
// the same window.
void PortalWindowSource::freshPick()
{
    std::lock_guard lock(mutex_);
    session_.reset();
    restoreToken_.clear();
}

WindowSource::Listing PortalWindowSource::listWindows()
{
    // The window shared now stays the one listed: asking again would show the desktop's dialog at
    // every search.
    {
        std::lock_guard lock(mutex_);
        if (session_) {
            CapturableWindow window;
            window.windowID = session_->stream.node;
            window.app = "Window";
            window.frame = session_->stream.size.isValid() ? QSizeF(session_->stream.size) : QSizeF(1280, 720);
            window.restoreToken = session_->restoreToken;
            return {{window}, std::nullopt};
        }
    }
    std::string error;
    // The mutex is free here: openSession() locks it itself, and the wait for the user must not
    // block the other methods.
    auto session = openSession(error);
    if (!session)
        return {{}, error};
    CapturableWindow window;
    window.windowID = session->stream.node;
    window.app = "Window";
    window.frame = session->stream.size.isValid() ? QSizeF(session->stream.size) : QSizeF(1280, 720);
    window.restoreToken = session->restoreToken;
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
    return {{window}, std::nullopt};
}

// Follows the portal's order: CreateSession, SelectSources, Start, OpenPipeWireRemote. The first
// three answer through a Request and share request(). A failed step returns null with the reason
// in error.
std::unique_ptr<PortalWindowSource::Session> PortalWindowSource::openSession(std::string& error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = "no session bus is running, so the desktop can't be asked (" +
                bus.lastError().message().toStdString() + ")";
        return nullptr;
    }
    std::string restore;
    {
        std::lock_guard lock(mutex_);
        restore = restoreToken_;
    }
    auto session = std::make_unique<Session>();
    const auto created = request(bus, QStringLiteral("CreateSession"),
                                 {QVariantMap{{QStringLiteral("handle_token"), token()},
                                              {QStringLiteral("session_handle_token"), token()}}},
                                 10000, error);
    if (!created)
        return nullptr;
    session->handle = created->value(QStringLiteral("session_handle")).toString();
    const QDBusObjectPath sessionPath(session->handle);
    QVariantMap select{{QStringLiteral("handle_token"), token()},
                       {QStringLiteral("types"), uint(2)},  // a window
                       {QStringLiteral("multiple"), false},
                       {QStringLiteral("cursor_mode"), uint(2)},    // drawn into the pictures
                       {QStringLiteral("persist_mode"), uint(2)}};  // until the user revokes it
    if (!restore.empty())
        select.insert(QStringLiteral("restore_token"), QString::fromStdString(restore));
    if (!request(bus, QStringLiteral("SelectSources"), {QVariant::fromValue(sessionPath), select}, 10000, error))
        return nullptr;
    // The user picks in the desktop's own dialog: give them time.
    const auto started = request(bus, QStringLiteral("Start"),
                                 {QVariant::fromValue(sessionPath), QString(),
                                  QVariantMap{{QStringLiteral("handle_token"), token()}}},
                                 5 * 60 * 1000, error);
    if (!started)
        return nullptr;
    const auto stream = firstStream(started->value(QStringLiteral("streams")));
    if (!stream) {
        error = "the desktop shared no window";
        return nullptr;
    }
    session->stream = *stream;
    // When the answer holds no token this is empty, which the stop handler in startStream() and
    // WindowBackground both treat as nothing new.
    session->restoreToken = started->value(QStringLiteral("restore_token")).toString().toStdString();
    // This method returns its descriptor in the reply itself and not through a Request, so
    // request() does not fit.
    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kScreenCast,
                                                       QStringLiteral("OpenPipeWireRemote"));
    open.setArguments({QVariant::fromValue(sessionPath), QVariantMap{}});
    const QDBusMessage reply = bus.call(open, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
        error = "the desktop gave no stream for the window";
        return nullptr;
    }
    const auto fd = reply.arguments().front().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
        error = "the desktop gave no stream for the window";
        return nullptr;
    }
    // The reply's object closes its own descriptor when it goes, so the session needs a duplicate.
    // Numbers start at 3 to stay clear of the standard streams, and close-on-exec keeps it out of
    // programs started later.
    session->fd = platform::UniqueFD(fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3));
    return session;
}

// An empty answer means the session has ended or holds another window;
// WindowBackground::watchTick() then drops its stream and searches again.
std::optional<QSizeF> PortalWindowSource::windowSize(std::uint32_t windowID)
{
    // The portal tells no sizes after the start; a window that goes ends its stream instead.
    std::lock_guard lock(mutex_);
    if (session_ && session_->stream.node == windowID)
        return QSizeF(session_->stream.size);
    return std::nullopt;
}

// Opens a stream for a single picture and waits at most three seconds for it. The frame handler
// runs on the local queue and writes to this function's variables by reference.
platform::PixelBufferRef PortalWindowSource::snapshot(const CapturableWindow& window, int width, int height,
                                                      std::string& error)
{
    platform::DispatchQueue queue("quillora.windowshot");
    std::mutex m;
    std::condition_variable done;
    platform::PixelBufferRef got;
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    auto stream = startStream(
        window, configuration, queue,
        [&](CapturedFrame frame) {
            std::lock_guard lock(m);
            if (!got && frame.status == CapturedFrame::Status::complete)
                got = frame.picture;
            done.notify_all();
        },
        {}, error);
    if (!stream)
        return nullptr;
    {
        std::unique_lock lock(m);
        // The condition is checked again at each wake-up, since idle frames notify as well.
        done.wait_for(lock, std::chrono::seconds(3), [&] { return got != nullptr; });
    }
    // The order matters: stop() ends the supply of new tasks, and the empty sync then waits for
    // those already queued. After both, got can be read without the lock.
    stream->stop();
    queue.sync([] {});  // the pictures under way, before what they write to goes
    if (!got)
        error = "the window sent no picture";
    return got;
}

// The source must outlive the stream it returns, because the stop handler uses the source's
// members.
std::unique_ptr<WindowStream> PortalWindowSource::startStream(const CapturableWindow& window,
                                                              const StreamConfiguration& configuration,
                                                              platform::DispatchQueue& queue, FrameHandler onFrame,
                                                              StopHandler onStopped, std::string& error)
{
    int fd = -1;
    std::uint32_t node = 0;
    Session* used = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || session_->stream.node != window.windowID || !session_->fd.isValid()) {
            error = "the desktop no longer shares that window";
            return nullptr;
        }
        // Duplicated under the lock, so that another thread resetting the session can't close the
        // descriptor in between.
        fd = fcntl(session_->fd.get(), F_DUPFD_CLOEXEC, 3);
        node = session_->stream.node;
        // Kept for comparison and never dereferenced: the stop handler uses it to leave a session
        // alone that has since replaced this one.
        used = session_.get();
    }
    if (fd < 0) {
        error = "the window's stream could not be reached";
        return nullptr;
    }
    // A stream that ends takes its session with it: the next search opens a new one (without a
    // dialog when the desktop kept the permission for the restore token).
    auto ended = [this, used, onStopped = std::move(onStopped)](const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            if (session_.get() == used) {
                // The session's newer token wins, but an empty one must not wipe out the token
                // already held.
                restoreToken_ = session_->restoreToken.empty() ? restoreToken_ : session_->restoreToken;
                session_.reset();
            }
        }
        // Called after the lock is released, so the receiver may call back into this source
        // without a deadlock.
        if (onStopped)
            onStopped(why);
    };
    auto stream = std::make_unique<PortalStream>(queue, std::move(onFrame), std::move(ended));
    if (!stream->open(fd, node, configuration, error))
        return nullptr;
    return stream;
}

std::shared_ptr<WindowSource> makePortalWindowSource()
{
    return std::make_shared<PortalWindowSource>();
}

}  // namespace capture

#include "PortalWindowSource.moc"

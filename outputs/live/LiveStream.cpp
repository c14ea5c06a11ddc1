/*
 * Publishes live video and audio to an RTMP server. The socket, the protocol state and the timers
 * live on one event-loop thread: connecting leads to the handshake, then the connect, createStream
 * and publish commands, and the server's publish status makes the stream live. Pictures are
 * encoded on a second queue and posted back to the loop for sending; audio is encoded on the loop
 * itself. lock_ guards what encode() shares with the loop, stateLock_ what other threads read.
 * end() and stopNow() are the two ways out, and whichever sets stopping_ first wins.
 */
#include "outputs/live/LiveStream.h"

#include "outputs/live/Amf0.h"
#include "platform/DispatchQueue.h"
#include "platform/HostClock.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <future>
#include <random>
#include <thread>

namespace outputs {

// The stream's queue: one thread running a Qt event loop, so the socket can live on it. A QThread,
// because only those get an event dispatcher when the process has no application object (tools, tests).
class LiveStream::Loop {
public:
    // Returns only once the thread has filled in the shared state, so post() and isCurrent() can
    // read it without a lock. The wait also keeps the captured promise alive while the thread uses
    // it.
    explicit Loop(const char* name)
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        auto state = std::make_shared<Shared>();
        state_ = state;
        thread_ = QThread::create([state, name, &ready] {
            pthread_setname_np(pthread_self(), name);
            QEventLoop loop;
            auto* ctx = new QObject;
            state->loop = &loop;
            state->ctx = ctx;
            state->id = std::this_thread::get_id();
            ready.set_value();
            loop.exec();
            delete ctx;  // the socket and pending timers go with it, on this thread
        });
        thread_->start();
        started.wait();
    }
    ~Loop()
    {
        QEventLoop* loop = state_->loop;
        // Queued behind the functions already posted, so those run first, and quit() is called on
        // the loop's own thread.
        QMetaObject::invokeMethod(
            state_->ctx, [loop] { loop->quit(); }, Qt::QueuedConnection);
        // A thread that waited for itself would never finish, so here a helper thread does the
        // waiting.
        if (isCurrent()) {
            // The last owner let go on this very queue: the loop ends by itself, then the thread
            // object is deleted once its thread has finished.
            QThread* t = thread_;
            std::thread([t] {
                t->wait();
                delete t;
            }).detach();
        } else {
            thread_->wait();
            delete thread_;
        }
    }
    // Runs fn later on the loop's thread, in posting order. It is queued even when called from
    // that thread, so fn never runs inside its caller.
    void post(std::function<void()> fn)
    {
        QMetaObject::invokeMethod(state_->ctx, std::move(fn), Qt::QueuedConnection);
    }
    // A timer belongs to the thread that starts it, so the start itself is posted; 0.3 seconds
    // becomes a 300 ms timer. The delay counts from when the loop gets to it.
    void postAfter(double seconds, std::function<void()> fn)
    {
        QObject* ctx = state_->ctx;
        post([ctx, seconds, fn = std::move(fn)]() mutable {
            QTimer::singleShot(int(seconds * 1000), ctx, std::move(fn));
        });
    }
    bool isCurrent() const { return std::this_thread::get_id() == state_->id; }
    QObject* context() const { return state_->ctx; }

private:
    struct Shared {
        QEventLoop* loop = nullptr;
        QObject* ctx = nullptr;
        std::thread::id id;
    };
    std::shared_ptr<Shared> state_;
    QThread* thread_ = nullptr;
};

namespace {

constexpr std::uint8_t typeSetChunkSize = 1, typeAck = 3, typeUserControl = 4, typeWindowAck = 5, typeAudio = 8,
                       typeVideo = 9, typeAmf3Command = 17, typeData = 18, typeCommand = 20;

std::string trimmed(const std::string& s)
{
    return QString::fromStdString(s).trimmed().toStdString();
}

// Reads a big-endian number: the bytes 0, 0, 16, 0 give 4096. A payload shorter than four bytes
// gives 0, and bytes after the fourth are ignored.
std::uint32_t be32(const std::vector<std::uint8_t>& p)
{
    if (p.size() < 4)
        return 0;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Prefers the server's description to its code. The result starts with a space and is bracketed,
// so it can be put straight into a sentence; with no info or no usable text it is empty.
std::string refusalDetail(const Amf0::Value* info)
{
    std::string text;
    if (info) {
        if (auto d = info->text("description"))
            text = *d;
        else if (auto c = info->text("code"))
            text = *c;
    }
    text = presentableServerText(text);
    return text.empty() ? std::string() : " (" + text + ")";
}

}  // namespace

// Makes text from the server fit to show in one line: escape sequences, control and format
// characters go, and each run of white space becomes one space. ESC [31mBad, a line break and key
// come out as "Bad key". The limit counts UTF-16 units and includes the ellipsis.
std::string presentableServerText(const std::string& text, int limit)
{
    const QString in = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QString out;
    bool space = false;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in[i];
        if (c == QChar(0x1b) || c == QChar(0x9b)) {
            // An escape sequence: ESC [ or CSI up to its final byte, ESC ] up to BEL or ESC \, else
            // ESC and the one character after it.
            const bool csi = c == QChar(0x9b) || (i + 1 < in.size() && in[i + 1] == QChar('['));
            const bool osc = c == QChar(0x1b) && i + 1 < in.size() && in[i + 1] == QChar(']');
            i += c == QChar(0x1b) ? 1 : 0;
            if (csi) {
                // Stops just before the final byte; the step after the loop lands on it and the
                // for loop moves past. A sequence without a final byte takes the rest of the text
                // with it.
                while (i + 1 < in.size() && !(in[i + 1].unicode() >= 0x40 && in[i + 1].unicode() <= 0x7e))
                    ++i;
                ++i;
            } else if (osc) {
                while (i + 1 < in.size() && in[i + 1] != QChar(0x07) &&
                       !(in[i + 1] == QChar(0x1b) && i + 2 < in.size() && in[i + 2] == QChar('\\')))
                    ++i;
                i += i + 1 < in.size() && in[i + 1] == QChar(0x1b) ? 2 : 1;
            }
            continue;
        }
        if (c.isSpace()) {
            // Only noted here and written before the next visible character, so the result neither
            // starts nor ends with a space.
            space = !out.isEmpty();
            continue;
        }
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;  // also the marks that turn text right to left
        if (space)
            out += QChar(' ');
        space = false;
        out += c;
    }
    if (out.size() > limit) {
        // Leaves room for the ellipsis. With a limit of 80 the text is cut to 79 units, then back
        // to the last space if that lies beyond position 60; an earlier space would lose too much.
        out.truncate(limit - 1);
        // The cut may fall inside a surrogate pair, and half a pair is not a character.
        if (out.back().isHighSurrogate())
            out.chop(1);
        // At a word's end when one is near.
        const qsizetype cut = out.lastIndexOf(QChar(' '));
        if (cut > limit * 3 / 4)
            out.truncate(cut);
        out += QChar(0x2026);
    }
    return out.toStdString();
}

// Splits what the user typed into host, port, application and key, or throws a Problem with a
// sentence to show. An address without a scheme is taken as rtmp.
LiveStream::Address LiveStream::Address::parse(const std::string& serverText, const std::string& keyText)
{
    static const char* badAddress = "That server address doesn't look right. It starts with rtmp:// or rtmps://.";
    std::string server = trimmed(serverText);
    if (server.find("://") == std::string::npos)
        server = "rtmp://" + server;
    const QUrl url(QString::fromStdString(server), QUrl::StrictMode);
    // A port beyond 65,535 makes the address invalid here, so it is refused with the same sentence.
    if (!url.isValid() || url.host().isEmpty() || url.scheme().isEmpty())
        throw Problem(badAddress);
    const std::string scheme = url.scheme().toLower().toStdString();
    if (scheme != "rtmp" && scheme != "rtmps")
        throw Problem(badAddress);
    Address a;
    a.tls = scheme == "rtmps";
    // Without a port in the address, rtmps uses 443 and rtmp uses 1935.
    const int port = url.port(a.tls ? 443 : 1935);
    if (port < 1 || port > 65535)
        throw Problem(badAddress);
    a.port = std::uint16_t(port);
    a.host = url.host().toStdString();
    std::vector<std::string> parts;
    for (const QString& piece : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts))
        parts.push_back(piece.toStdString());
    a.key = trimmed(keyText);
    // A key in its own field wins, and then the whole path is the application. With that field
    // empty, the path /live2/abc and query x=1 give the application live2 and the key abc?x=1.
    if (a.key.empty() && parts.size() >= 2) {
        a.key = parts.back();
        parts.pop_back();
        if (url.hasQuery())
            a.key += "?" + url.query(QUrl::FullyEncoded).toStdString();
    }
    // Checked before the application, so a path of one part with no key asks for the key: that
    // part was not taken as one.
    if (a.key.empty())
        throw Problem("Paste your stream key first.");
    if (parts.empty())
        throw Problem("The server address is missing its last part (like /live2 or /app).");
    for (std::size_t i = 0; i < parts.size(); ++i)
        a.app += (i ? "/" : "") + parts[i];
    const QString host = url.host(QUrl::FullyEncoded);
    const QString hostPart = host.contains(':') ? "[" + host + "]" : host;  // IPv6 literal
    a.tcUrl = scheme + "://" + hostPart.toStdString() + ":" + std::to_string(port) + "/" + a.app;
    return a;
}

// Throws a Problem when the address is bad, the application object is missing or the video encoder
// refuses. Nothing is connected until start().
std::shared_ptr<LiveStream> LiveStream::create(const std::string& server, const std::string& key, int width,
                                               int height, int videoBitrate, bool hasAudio)
{
    // Parsed first, so a mistyped address is refused before threads and encoders are made.
    Address address = Address::parse(server, key);
    // The socket needs Qt's event machinery, which exists only once the process has its application
    // object (without it the stream's loop could never be stopped).
    if (!QCoreApplication::instance())
        throw Problem("Live streaming needs the application to be running.");
    std::shared_ptr<LiveStream> s(new LiveStream(std::move(address), width, height, videoBitrate, hasAudio));
    int status = 0;
    auto encoder = LiveVideoEncoder::make(width, height, videoBitrate, status);
    if (!encoder)
        throw Problem("This computer's video encoder didn't start (" + std::to_string(status) + ").");
    s->encoder_ = std::move(encoder);
    if (s->hasAudio_) {
        s->converter_ = LiveAudioEncoder::make();
        // Video can go on without sound. Clearing the flag also makes the metadata say so and
        // appendAudio drop its blocks.
        if (!s->converter_)
            s->hasAudio_ = false;
    }
    return s;
}

LiveStream::LiveStream(Address address, int width, int height, int videoBitrate, bool hasAudio)
    : address_(std::move(address))
    , width_(width)
    , height_(height)
    , videoBitrate_(videoBitrate)
    , hasAudio_(hasAudio)
    , q_(std::make_unique<Loop>("quillora.live"))
    , videoQueue_(std::make_unique<platform::DispatchQueue>("quillora.live.video", platform::QoS::userInitiated))
{
}

LiveStream::~LiveStream()
{
    videoQueue_.reset();  // finishes the picture being encoded; its output finds the stream gone
    // Ends the loop's thread, which deletes the socket there as a child of the context object. The
    // last reference may be let go on that very thread; Loop's destructor handles both cases.
    q_.reset();
}

// Reads a copy that sendVideo refreshes, because the gate's own counter is used on the stream's
// queue without a lock.
std::uint64_t LiveStream::dropped() const
{
    std::lock_guard g(stateLock_);
    return droppedCopy_;
}

LiveStream::State LiveStream::state() const
{
    std::lock_guard g(stateLock_);
    return state_;
}

void LiveStream::setState(State s)
{
    std::lock_guard g(stateLock_);
    state_ = std::move(s);
}

// ---- connection

void LiveStream::start()
{
    // Posted work and timers hold the stream weakly, so a stream its owner lets go is not kept
    // alive by a pending time-out.
    std::weak_ptr<LiveStream> weak = weak_from_this();
    q_->post([weak] {
        if (auto s = weak.lock())
            s->connectNow();
    });
    // Covers the whole way to a published stream, including a server that accepts the connection
    // and then stays silent. The shorter question of reaching the server at all has its own timer
    // in connectNow().
    q_->postAfter(answerTimeout, [weak] {
        if (auto s = weak.lock(); s && s->state().kind == State::Kind::connecting)
            s->end("The server didn't answer. Check the server address and the stream key.");
    });
}

void LiveStream::connectNow()
{
    // stop() may have been handled before this posted call.
    if (stopping_)
        return;
    std::weak_ptr<LiveStream> weak = weak_from_this();
    // Wraps a member function for the socket's signals: it runs only while the stream still exists
    // and holds it alive for the length of the call.
    auto guard = [weak](auto member) {
        return [weak, member] {
            if (auto s = weak.lock())
                (s.get()->*member)();
        };
    };
    // Parent of the socket and receiver of its signals, so the handlers run on the loop's thread
    // and the socket is deleted with the loop.
    QObject* ctx = q_->context();
    if (address_.tls) {
        auto* ssl = new QSslSocket(ctx);
        conn_ = ssl;
        // Verification stays on; the host name is checked and sent for SNI.
        ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Waits for encrypted rather than connected, because the RTMP handshake must travel inside
        // TLS.
        QObject::connect(ssl, &QSslSocket::encrypted, ctx, guard(&LiveStream::onReady));
        // Only logs. As the errors are not ignored, Qt drops the connection, and onSocketError
        // reports that.
        QObject::connect(ssl, &QSslSocket::sslErrors, ctx, [](const QList<QSslError>& errors) {
            for (const auto& e : errors)
                qCWarning(platform::lcLive) << "TLS:" << e.errorString();
        });
        // Counts encrypted bytes, because those are what the system's send queue holds and
        // watchSending() subtracts one from the other.
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, ctx, [weak](qint64 bytes) {
            if (auto s = weak.lock())
                s->handedToSystem(bytes);
        });
        ssl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ssl->connectToHostEncrypted(QString::fromStdString(address_.host), address_.port);
    } else {
        conn_ = new QTcpSocket(ctx);
        QObject::connect(conn_, &QAbstractSocket::connected, ctx, guard(&LiveStream::onReady));
        QObject::connect(conn_, &QAbstractSocket::bytesWritten, ctx, [weak](qint64 bytes) {
            if (auto s = weak.lock())
                s->handedToSystem(bytes);
        });
        conn_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        conn_->connectToHost(QString::fromStdString(address_.host), address_.port);
    }
    QObject::connect(conn_, &QAbstractSocket::readyRead, ctx, guard(&LiveStream::onReadable));
    QObject::connect(conn_, &QAbstractSocket::errorOccurred, ctx, guard(&LiveStream::onSocketError));
    // A close can be signalled both as an error and as a disconnect; the first to arrive ends the
    // stream and the second finds stopping_ set.
    QObject::connect(conn_, &QAbstractSocket::disconnected, ctx, guard(&LiveStream::onSocketError));
    qCInfo(platform::lcLive).noquote() << "connecting to" << QString::fromStdString(address_.host) << "port"
                                       << address_.port << "application" << QString::fromStdString(address_.app)
                                       << (address_.tls ? "(TLS)" : "");
    q_->postAfter(connectTimeout, [weak] {
        if (auto s = weak.lock(); s && !s->ready_)
            s->end("Couldn't reach the server (the connection timed out).");
    });
}

void LiveStream::onReady()
{
    if (ready_ || stopping_)
        return;
    ready_ = true;
    // Asked for again now that there is a connected socket to apply it to.
    if (auto* tcp = conn_)
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // C0 and C1 in one write: the version byte 3, then 1,536 bytes made of four for the time and
    // four zeros, both left at 0, and 1,528 random ones from index 9 on.
    LiveBytes c0c1(1537, 0);
    c0c1[0] = 3;
    std::random_device rd;
    for (std::size_t i = 9; i < c0c1.size(); i += 4) {
        const std::uint32_t r = rd();
        for (std::size_t k = 0; k < 4 && i + k < c0c1.size(); ++k)
            c0c1[i + k] = std::uint8_t(r >> (8 * k));
    }
    conn_->write(reinterpret_cast<const char*>(c0c1.data()), qint64(c0c1.size()));
    // Takes anything that is already readable instead of waiting for the next readyRead.
    onReadable();
}

void LiveStream::onReadable()
{
    if (!conn_)
        return;
    char buffer[65536];
    for (;;) {
        const qint64 n = conn_->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        reader_.append(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(n));
        received_ += n;
        // May end the stream, which clears conn_; reading on would then use a null pointer.
        consume();
        if (!conn_)
            return;
    }
}

void LiveStream::onSocketError()
{
    if (!conn_ || stopping_)
        return;
    const auto error = conn_->error();
    const std::string description = conn_->errorString().toStdString();
    if (!ready_) {
        end("Couldn't reach the server (" + description + ").");
    } else if (error == QAbstractSocket::RemoteHostClosedError ||
               conn_->state() == QAbstractSocket::UnconnectedState) {
        // The server's last message may say why it refused. If handling it ends the stream, that
        // more exact sentence stands and the end() calls below do nothing.
        onReadable();  // what arrived before the close still counts
        if (state().kind == State::Kind::live)
            end("The server ended the stream.");
        else
            end("The server closed the connection. Check the stream key.");
    } else {
        end("The connection was lost (" + description + ").");
    }
}

// Works through the bytes gathered so far: first the handshake, then each complete message, then
// the acknowledgement. Incomplete data stays in reader_ until more arrives.
void LiveStream::consume()
{
    if (!shaken_) {
        // S0, S1 and S2 together: 1 + 1,536 + 1,536 bytes. The reply starts one byte in to leave
        // out S0.
        if (reader_.buffered() < 3073)
            return;
        // C2 echoes S1.
        conn_->write(reinterpret_cast<const char*>(reader_.front() + 1), 1536);
        reader_.consume(3073);
        shaken_ = true;
        // Must go out before any longer message: until told otherwise, the server expects chunks
        // of RTMP's default 128 bytes.
        sendControl(typeSetChunkSize, RtmpChunkWriter::outChunk);
        // Transaction number 1. handleCommand() recognises the answer by it and sends the next
        // commands.
        sendCommand(3, 0,
                    {Amf0::string("connect"), Amf0::number(1),
                     Amf0::object({{"app", Amf0::string(address_.app)},
                                   {"type", Amf0::string("nonprivate")},
                                   {"flashVer", Amf0::string("FMLE/3.0 (compatible; Quillora)")},
                                   {"tcUrl", Amf0::string(address_.tcUrl)}})});
    }
    while (auto m = reader_.readMessage()) {
        handleMessage(*m);
        if (!conn_)
            return;
    }
    // Looked at after the loop, so messages completed before the bad data have still been handled.
    if (reader_.failed()) {
        qCWarning(platform::lcLive).noquote() << "protocol error:" << QString::fromStdString(reader_.problem());
        end("The server sent data that isn't valid RTMP.");
        return;
    }
    // With a window of 2,500,000, an acknowledgement goes out once that many bytes have come since
    // the last one. It carries the running total cut to 32 bits, so the number wraps. A window of
    // 0 means none are sent.
    if (ackWindow_ >= 1 && received_ - acked_ >= ackWindow_) {
        acked_ = received_;
        sendControl(typeAck, std::uint32_t(received_));
    }
}

void LiveStream::handleMessage(const RtmpMessage& m)
{
    switch (m.type) {
    case typeSetChunkSize: reader_.setChunkSize(be32(m.payload)); break;
    case typeUserControl:
        // A ping request (event 6) is answered with event 7 carrying the same four bytes.
        if (m.payload.size() >= 6 && m.payload[0] == 0 && m.payload[1] == 6) {
            LiveBytes pong{0, 7, m.payload[2], m.payload[3], m.payload[4], m.payload[5]};
            sendMessage(2, typeUserControl, 0, 0, pong);
        }
        break;
    case typeWindowAck: ackWindow_ = be32(m.payload); break;
    // The first byte of this message type is skipped and the rest is read like an ordinary
    // command.
    case typeAmf3Command:
        if (!m.payload.empty())
            handleCommand(m.payload.data() + 1, m.payload.size() - 1);
        break;
    case typeCommand: handleCommand(m.payload.data(), m.payload.size()); break;
    default: break;
    }
}

// Drives the publishing steps by transaction number: the answer to 1 (connect) sends 2 to 4, and
// the answer to 4 (createStream) sends publish. The values are the name, the transaction number,
// the command object and the details; a command without a name is ignored.
void LiveStream::handleCommand(const std::uint8_t* data, std::size_t size)
{
    const auto values = Amf0::decodeAll(data, size);
    if (values.empty() || !values[0].isString())
        return;
    const std::string& name = values[0].string;
    const std::optional<double> tid = values.size() > 1 && values[1].isNumber() ? std::optional(values[1].number)
                                                                                : std::nullopt;
    // Points into values, so it must not outlive this call. It is null when the fourth value is
    // missing or is not a dictionary.
    const Amf0::Value* info = values.size() > 3 && values[3].isDictionary() ? &values[3] : nullptr;
    const auto& key = address_.key;
    if (name == "_result") {
        if (tid == 1.0) {
            // The answers to this and to FCPublish are not waited for; an error for 2 or 3 does
            // not end the stream.
            sendCommand(3, 0, {Amf0::string("releaseStream"), Amf0::number(2), Amf0::null(), Amf0::string(key)});
            sendCommand(3, 0, {Amf0::string("FCPublish"), Amf0::number(3), Amf0::null(), Amf0::string(key)});
            sendCommand(3, 0, {Amf0::string("createStream"), Amf0::number(4), Amf0::null()});
        } else if (tid == 4.0) {
            if (values.size() > 3 && values[3].isNumber()) {
                // 1.9 becomes 1. Not-a-number and infinity pass through trunc unchanged and are
                // caught by the test that follows, before a conversion that would be undefined for
                // them.
                const double id = std::trunc(values[3].number);
                // The id goes into a 32-bit field: anything outside it cannot be published to.
                if (!std::isfinite(id) || id < 0 || id >= 4294967296.0) {
                    end("The server refused the stream (it gave an unusable stream number). "
                        "Check the server address and the stream key.");
                    return;
                }
                sid_ = std::uint32_t(id);
            }
            sendCommand(4, sid_,
                        {Amf0::string("publish"), Amf0::number(5), Amf0::null(), Amf0::string(key),
                         Amf0::string("live")});
        }
    } else if (name == "_error") {
        if (tid == 1.0 || tid == 4.0)
            end("The server refused the stream" + refusalDetail(info) +
                ". Check the server address and the stream key.");
    } else if (name == "onStatus") {
        // Without details both stay empty and nothing below matches. A code naming BadName,
        // Rejected or Denied ends the stream even when the level is not error.
        const auto code = info ? info->text("code") : std::nullopt;
        const auto level = info ? info->text("level") : std::nullopt;
        if (code == "NetStream.Publish.Start") {
            publishStarted();
        } else if (level == "error" || (code && (code->find("BadName") != std::string::npos ||
                                                 code->find("Rejected") != std::string::npos ||
                                                 code->find("Denied") != std::string::npos))) {
            end("The server refused the stream" + refusalDetail(info) + ". Check the stream key.");
        }
    }
}

void LiveStream::publishStarted()
{
    // A repeated publish status must not move t0_, from which the timestamps count.
    if (stopping_ || state().kind != State::Kind::connecting)
        return;
    setState(State{State::Kind::live, std::nullopt});
    t0_ = platform::HostClock::now();
    // Sent before pictures are accepted, so the description goes ahead of the media.
    sendMetadata();
    {
        // Other threads may call encode() from here on. The first picture is forced to be a key
        // frame, since sendVideo() can start with nothing else, and the pacer takes it at once.
        std::lock_guard g(lock_);
        accepting_ = true;
        forceKey_ = true;
        pacer_.nextDue = 0;
    }
    qCInfo(platform::lcLive) << "live";
    if (onState)
        onState(state());
    lastProgress_ = t0_;
    watchSending();
}

void LiveStream::handedToSystem(qint64 bytes)
{
    // Counts what Qt has passed to the system, which is not yet what the server has received.
    handed_ += bytes;
    unsent_ = unsentBytes();
}

// While live: a server that takes nothing more (its side stopped reading) acknowledges nothing, and
// the bytes wait for good; after the answer time-out that ends the stream rather than let it look
// live.
void LiveStream::watchSending()
{
    if (stopping_ || state().kind != State::Kind::live)
        return;
    const double now = platform::HostClock::now();
    // With 500,000 bytes handed over and 120,000 still in the system's queue, 380,000 have been
    // acknowledged by the other side.
    const std::int64_t delivered = handed_ - systemQueued();
    unsent_ = unsentBytes();
    // Either nothing is waiting or more has been acknowledged since the last look; both restart
    // the wait.
    if (unsent_ == 0 || delivered > delivered_) {
        lastProgress_ = now;
        delivered_ = delivered;
    } else if (now - lastProgress_ >= answerTimeout) {
        end("The server stopped taking the stream (nothing could be sent to it for " +
            std::to_string(int(std::lround(answerTimeout))) + " seconds).");
        return;
    }
    std::weak_ptr<LiveStream> weak = weak_from_this();
    // Looks once a second, or more often with a short time-out: one of 2 seconds is checked every
    // half second. The chain stops by itself once the stream is no longer live.
    q_->postAfter(std::min(1.0, answerTimeout / 4), [weak] {
        if (auto s = weak.lock())
            s->watchSending();
    });
}

// Ends the stream for a reason the user should read. Only the first reason counts. Runs on the
// stream's queue, with the state set and the connection closed before onState is told, so the
// listener sees a finished stream.
void LiveStream::end(const std::string& sentence)
{
    if (stopping_ || state().kind == State::Kind::ended)
        return;
    stopping_ = true;
    {
        std::lock_guard g(lock_);
        accepting_ = false;
        pacer_.nextDue = 0;
    }
    setState(State::ended(sentence));
    qCInfo(platform::lcLive).noquote() << "ended:" << QString::fromStdString(sentence);
    closeConnection();
    if (onState)
        onState(state());
}

void LiveStream::stop()
{
    // Held strongly, unlike elsewhere, so the stream lives until its goodbye has been sent even if
    // the owner lets go right after stop().
    auto self = shared_from_this();
    q_->post([self] { self->stopNow(); });
}

void LiveStream::stopNow()
{
    if (stopping_)
        return;
    stopping_ = true;
    {
        std::lock_guard g(lock_);
        accepting_ = false;
        pacer_.nextDue = 0;
    }
    if (state().kind == State::Kind::live) {
        // Only a published stream has something to take back; while still connecting, the
        // connection is simply closed.
        sendCommand(3, 0, {Amf0::string("FCUnpublish"), Amf0::number(6), Amf0::null(), Amf0::string(address_.key)});
        sendCommand(3, 0, {Amf0::string("deleteStream"), Amf0::number(7), Amf0::null(), Amf0::number(sid_)});
    }
    if (state().kind != State::Kind::ended) {
        setState(State::ended());
        qCInfo(platform::lcLive) << "stopped";
        if (onState)
            onState(state());
    }
    auto self = shared_from_this();
    // closeConnection() aborts and throws away unsent bytes, so the goodbye gets 0.3 seconds to
    // leave. With stopping_ set, a socket error in that time is ignored.
    q_->postAfter(0.3, [self] { self->closeConnection(); });
}

void LiveStream::closeConnection()
{
    unsent_ = 0;
    if (conn_) {
        QAbstractSocket* c = conn_;
        // Cleared first, so whatever runs during the teardown finds no connection. Disconnecting
        // the signals then keeps abort() from reporting an error.
        conn_ = nullptr;
        c->disconnect();
        c->abort();
        // Not deleted directly, because this call may come from inside one of the socket's own
        // signals.
        c->deleteLater();
    }
    std::shared_ptr<LiveVideoEncoder> gone;
    {
        std::lock_guard g(lock_);
        gone = std::move(encoder_);
    }
    // Released outside the lock; a picture still being encoded keeps it until it is done.
    gone.reset();
}

// ---- sending

std::int64_t LiveStream::queuedBytes() const
{
    // Only what waits in Qt's own buffer, before encryption and before the system's queue. The
    // congestion gate goes by this figure.
    return conn_ ? conn_->bytesToWrite() : 0;
}

// The bytes in the system's send queue that the other side has not acknowledged yet; 0 without a
// socket or when the system gives no answer.
std::int64_t LiveStream::systemQueued() const
{
    int bytes = 0;
    const qintptr fd = conn_ ? conn_->socketDescriptor() : -1;
    return fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// Adds up the places where bytes can wait: Qt's buffer, the encrypted bytes of a TLS socket and
// the system's queue.
std::int64_t LiveStream::unsentBytes() const
{
    std::int64_t bytes = queuedBytes() + systemQueued();
    if (auto* ssl = qobject_cast<QSslSocket*>(conn_))
        bytes += ssl->encryptedBytesToWrite();
    return bytes;
}

// Cuts one message into chunks and queues it without blocking. False means nothing was written: no
// connection, or a message too long for the format. Callers here use chunk stream 2 for control, 3
// and 4 for commands and metadata, 5 for audio and 6 for video.
bool LiveStream::sendMessage(int csid, std::uint8_t type, std::uint32_t msid, std::uint32_t ts,
                             const LiveBytes& payload)
{
    if (!conn_)
        return false;
    auto bytes = RtmpChunkWriter::message(csid, type, msid, ts, payload.data(), payload.size());
    if (!bytes) {
        qCWarning(platform::lcLive) << "message of" << payload.size() << "bytes left out: too long";
        return false;
    }
    if (unsentBytes() == 0)
        lastProgress_ = platform::HostClock::now();  // nothing was waiting: the wait starts now
    conn_->write(reinterpret_cast<const char*>(bytes->data()), qint64(bytes->size()));
    unsent_ = unsentBytes();
    return true;
}

// Each value arrives already encoded as AMF0, so the payload is just the values joined in order.
void LiveStream::sendCommand(int csid, std::uint32_t msid, std::initializer_list<LiveBytes> values)
{
    LiveBytes payload;
    for (const auto& v : values)
        payload.insert(payload.end(), v.begin(), v.end());
    sendMessage(csid, typeCommand, msid, 0, payload);
}

void LiveStream::sendControl(std::uint8_t type, std::uint32_t value)
{
    // Big-endian, the reverse of be32(): 4096 goes out as 0, 0, 16, 0.
    const LiveBytes body{std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                         std::uint8_t(value)};
    sendMessage(2, type, 0, 0, body);
}

void LiveStream::sendMetadata()
{
    sendMessage(4, typeData, sid_, 0, flv::metadata(width_, height_, videoBitrate_, hasAudio_));
}

std::uint32_t LiveStream::msSinceStart(double time) const
{
    // A time 2.5 seconds after t0_ gives 2500, and one before it gives 0. The range is limited
    // before the conversion, which would be undefined for a number that doesn't fit. t0_ must be
    // set.
    const double ms = (time - t0_) * 1000.0;
    return std::uint32_t(std::clamp(ms, 0.0, 4'000'000'000.0));
}

// ---- media

void LiveStream::encode(const platform::PixelBufferRef& picture)
{
    encode(picture, platform::HostClock::now());
}

// Callable from outside the stream's queue. Pictures of another size are dropped, as the encoder
// is made for one size. The pacer is asked last because admitting a picture moves its due time,
// and a picture refused for another reason must not use up that slot.
void LiveStream::encode(const platform::PixelBufferRef& picture, double now)
{
    if (!picture || picture->width() != width_ || picture->height() != height_)
        return;
    std::shared_ptr<LiveVideoEncoder> encoder;
    bool key = false;
    {
        std::lock_guard g(lock_);
        // At most two pictures wait for the encoder; more would only add delay.
        if (!accepting_ || !encoder_ || pendingPictures_ >= 2 || !pacer_.admit(now))
            return;
        // Takes the request, so only one picture carries it; the job below puts it back if the
        // encoder gives nothing.
        key = std::exchange(forceKey_, false);
        // A reference of its own lets closeConnection() give up the encoder while this picture is
        // still waiting or being encoded.
        encoder = encoder_;
        ++pendingPictures_;
    }
    std::weak_ptr<LiveStream> weak = weak_from_this();
    // Holds the encoder strongly but the stream weakly, so a waiting picture doesn't keep an
    // abandoned stream alive.
    videoQueue_->async([weak, encoder, picture, now, key] {
        auto coded = encoder->encode(*picture, now, key);
        auto s = weak.lock();
        if (!s)
            return;
        {
            std::lock_guard g(s->lock_);
            --s->pendingPictures_;
            if (!coded)
                s->forceKey_ = s->forceKey_ || key;  // a skipped forced key frame is asked again
        }
        // The socket belongs to the stream's queue, so sending is posted there. One encoding queue
        // and one loop keep the pictures in order.
        if (coded)
            s->q_->post([weak, coded = std::move(*coded)] {
                if (auto s = weak.lock())
                    s->sendVideo(coded);
            });
    });
}

void LiveStream::sendVideo(const CodedPicture& picture)
{
    if (state().kind != State::Kind::live || picture.data.empty())
        return;
    // A decoder needs the configuration before its first picture and a key frame to start from.
    // Until both are there, pictures are left out and a key frame is asked for.
    if (!sentVideoHead_) {
        if (!picture.key || !picture.avcConfig) {
            std::lock_guard g(lock_);
            forceKey_ = true;
            return;
        }
        sendMessage(6, typeVideo, sid_, 0, flv::videoSequenceHeader(*picture.avcConfig));
        sentVideoHead_ = true;
    }
    std::weak_ptr<LiveStream> weak = weak_from_this();
    const auto decision = congestion_.decide(picture.key, queuedBytes(), videoBitrate_, [this](bool on) {
        qCInfo(platform::lcLive) << (on ? "congested: leaving pictures out" : "caught up");
        if (onCongested)
            onCongested(on);
    });
    {
        // Copied for dropped(), which other threads may call.
        std::lock_guard g(stateLock_);
        droppedCopy_ = congestion_.dropped;
    }
    if (decision != CongestionGate::Decision::send) {
        // Pictures after a gap refer to ones the server never got, so sending can resume only at a
        // key frame, and the encoder must be asked for one.
        if (decision == CongestionGate::Decision::dropAndAskKey) {
            std::lock_guard g(lock_);
            forceKey_ = true;
        }
        return;
    }
    // Timestamps never go back: after 1000, a picture that works out at 990 is also sent as 1000.
    // Pictures left out above don't move the last value.
    std::uint32_t ts = std::isnan(t0_) ? lastVideoMs_ : std::max(msSinceStart(picture.time), lastVideoMs_);
    lastVideoMs_ = ts;
    sendMessage(6, typeVideo, sid_, ts, flv::videoPicture(picture.key, picture.data));
}

void LiveStream::appendAudio(const float* samples, int count, double hostTime)
{
    if (count <= 0 || !hasAudio_)
        return;
    // The samples are the caller's and may change once this returns, while the encoding happens
    // later on the stream's queue.
    std::vector<float> copy(samples, samples + count);
    auto self = shared_from_this();
    q_->post([self, copy = std::move(copy), hostTime]() mutable { self->sendAudio(std::move(copy), hostTime); });
}

void LiveStream::sendAudio(std::vector<float> samples, double time)
{
    // Sound captured before the stream went live has no place on its timeline.
    if (state().kind != State::Kind::live || !converter_ || std::isnan(t0_) || time < t0_)
        return;
    const double secs = time - t0_;
    // The position of this block's first sample, counted over the samples already encoded and
    // those still waiting.
    const double e = double(fedSamples_ + std::int64_t(fifo_.size()));
    // audioBase_ is the offset in milliseconds from sample count to clock, at 48 samples a
    // millisecond. With base 0 and 48,000 samples so far, a block at 1.25 seconds is 250 ms off,
    // so the base becomes 250. Differences up to 100 ms are left alone, which keeps timestamps
    // evenly spaced despite jitter.
    if (audioBase_ < 0 || std::abs(secs * 1000 - (audioBase_ + e / 48)) > 100)
        audioBase_ = secs * 1000 - e / 48;
    fifo_.insert(fifo_.end(), samples.begin(), samples.end());
    if (!sentAudioHead_) {
        sendMessage(5, typeAudio, sid_, 0, flv::audioSequenceHeader());
        sentAudioHead_ = true;
    }
    std::vector<LiveAudioEncoder::Packet> packets;
    std::size_t used = 0;
    // The encoder takes whole frames only: of 2,500 waiting samples two frames go in and 452 stay
    // for the next block.
    while (fifo_.size() - used >= LiveAudioEncoder::frameSamples) {
        converter_->encode(fifo_.data() + used, fedSamples_, packets);
        used += LiveAudioEncoder::frameSamples;
        fedSamples_ += LiveAudioEncoder::frameSamples;
        for (const auto& p : packets) {
            // The packet's own sample position already has the encoder's priming taken off.
            const double ms = double(p.samplePosition) / 48.0 + audioBase_;
            // Past the 32-bit range (49 days) timestamps stay at the top; the stream goes on.
            const std::uint32_t t = std::uint32_t(std::clamp(ms, 0.0, 4'294'967'295.0));
            // When the base moves back, times would too, so the last value is repeated until the
            // new ones catch up.
            lastAudioMs_ = std::max(t, lastAudioMs_);
            sendMessage(5, typeAudio, sid_, lastAudioMs_, flv::audioFrame(p.data));
        }
        packets.clear();
    }
    // Removed in one go after the loop. What leaves fifo_ has been added to fedSamples_, so their
    // sum stays the position of the next block.
    fifo_.erase(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(used));
}

}  // namespace outputs

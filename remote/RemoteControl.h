#pragma once
// The phone remote: a phone paired once through a QR code switches faces, filters, scenes and sliders
// from a web page. The computer keeps one web socket to a relay as the host of its own room; phones
// join the room from the pairing page and greet with their pairing code. This object holds the room,
// the secret and the paired phones, runs the link, answers the phones' messages, and sends them the
// state and thumbnails of what is worn.
//
// Published fields (a getter and a `…Changed` signal): phones, link, online, connected, pairingURL,
// keyringMissing, relayProblem.
//
// Main thread only: socket events, timers and the host's change notices all arrive there; every
// callback of a socket carries the generation it was made for and is dropped once a newer socket
// exists.

#include "remote/RemoteHost.h"
#include "remote/RemoteServices.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWebSocket;

namespace platform {
class Defaults;
}

namespace remote {

class RemoteControl : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::json;

    struct Phone {
        std::string key;
        std::string name;
        double added = 0;  // seconds since 2001-01-01 UTC
        std::optional<std::string> device;
        std::optional<double> lastSeen;
        bool operator==(const Phone&) const = default;
    };

    struct Link {
        enum class Kind { off, connecting, on, failed };
        Kind kind = Kind::off;
        QString reason;  // for failed
        bool operator==(const Link& o) const
        {
            return kind == o.kind && (kind != Kind::failed || reason == o.reason);
        }
        static Link failed(QString why) { return {Kind::failed, std::move(why)}; }
    };

    struct Options {
        platform::Defaults* defaults = nullptr;  // required
        RemoteKeyring* keyring = nullptr;        // null: the Secret Service
        RemoteClock* clock = nullptr;            // null: the system clock
        // Certificates the link trusts besides the system's (a test's own authority).
        QList<QSslCertificate> extraCAs;
        // The relay's base address from the environment ("QV_REMOTE_RELAY"); none: the stored setting.
        std::optional<std::string> relayOverride;
        // A code accepted without pairing (developer builds: "QV_REMOTE_TEST_KEY").
        std::optional<std::string> testKey;
        // The name shown to phones; empty: the pretty host name, the host name, "Your computer".
        std::string computerName;
        // Where the phone's picture waits while it is added; empty: a private folder under the
        // temporary folder.
        std::string pictureFolder;
    };

    // Options for the running app: environment switches read, system services.
    static Options standardOptions(platform::Defaults& defaults);

    RemoteControl(RemoteHost* host, Options options, QObject* parent = nullptr);
    ~RemoteControl() override;

    static constexpr double pairingLifetime = 600;
    static constexpr double codeAfterPanel = 60;
    static constexpr double pingEvery = 25;
    static constexpr double silenceLimit = 60;
    static constexpr std::int64_t maxMessage = 3 * 1024 * 1024;
    static constexpr int maxPictureBytes = 1'499'999;
    static constexpr int maxNameLength = 40;
    static constexpr int commandsPerSecond = 30;
    static constexpr const char* badRelayText = "The relay address must start with wss://.";
    static constexpr const char* silentRelayText = "no answer from the relay";
    static const std::vector<double>& reconnectDelays();

    // ------------------------------------------------------------------ published
    const std::vector<Phone>& phones() const { return phones_; }
    const Link& link() const { return link_; }
    int online() const { return int(authed_.size()); }
    const std::set<std::string>& connected() const { return connected_; }
    const std::optional<QUrl>& pairingURL() const { return pairingURL_; }
    // No keyring answered: the secret and the phones live only for this run.
    bool keyringMissing() const { return keyringMissing_; }
    // Why the relay address was refused (no socket is opened), or empty.
    const QString& relayProblem() const { return relayProblem_; }

    // Seconds since 2001-01-01 UTC on the remote's clock (the phones' dates).
    double now() const { return clock().now(); }

    // ------------------------------------------------------------------ pairing and phones
    void startPairing();
    void endPairing();
    void forget(const Phone& phone);
    void savePhones();
    // The QR picture of `address`, at least `side` pixels square when it fits; null when none.
    static QImage qrImage(const QUrl& address, int side);

    // ------------------------------------------------------------------ link
    void connect();
    // The relay's base address as stored ("remoteRelay"), or the build's default.
    QString relaySetting() const;
    // Stores the base address (empty: back to the default) and opens a link to it.
    void setRelaySetting(const QString& address);
    // The base address in use: the override, else the setting.
    QString relayBase() const;
    // The full host address, or none when the base is not wss (or ws to this machine).
    std::optional<QUrl> relayAddress() const;
    void send(const Json& data, const std::string& to);

    // ------------------------------------------------------------------ state and thumbnails
    void pushState();
    Json stateMessage() const;
    // kind ("scene", "face", "filter") → item id → base64 JPEG.
    std::map<std::string, std::map<std::string, std::string>> thumbnails();
    Json controls() const;
    // Applies a phone's "set" message.
    void apply(const Json& data);

    // Pure pieces, public for their tests.
    static QImage square(const QImage& source);
    // Where the source lands in the 240-point square, y up (bottom-left origin).
    static QRectF squareRect(QSizeF source);
    static std::optional<std::string> jpegText(const QImage& picture);
    static QImage drawGooglyEyes(const QImage& source);
    static double rounded(double x);
    // Names as stored: control characters removed, at most 40 characters, "Phone" when empty.
    static std::string cleanName(const std::string& name);
    static std::string newToken();
    static std::string computerName();

    // ------------------------------------------------------------------ for tests
    const std::string& room() const { return room_; }
    const std::optional<std::string>& pendingKey() const { return pendingKey_; }
    // One received text frame, as from the relay.
    void handle(const QString& text);
    void dropped(const QString& reason);

signals:
    void phonesChanged();
    void linkChanged();
    void onlineChanged();
    void connectedChanged();
    void pairingURLChanged();
    void keyringMissingChanged();
    void relayProblemChanged();

private:
    struct Peer {
        double windowStart = -1e300;
        int commands = 0;
        double refusedAt = -1e300;
        bool addingFace = false;
    };
    struct Cached {
        qint64 source = 0;
        std::string text;
    };
    struct CachedSquare {
        qint64 source = 0;
        QImage square;
    };

    RemoteKeyring& keyring() { return *keyring_; }
    RemoteClock& clock() const { return *clock_; }
    std::string storedRoom();
    std::string storedSecret();
    void loadPhones();
    void setLink(Link link);
    void refreshAuthed();
    void startLink();
    void pingTick(std::uint64_t generation);
    void scheduleReconnect();
    void onText(std::uint64_t generation, const QString& text);
    void hello(const std::string& from, const Json& data);
    void phoneMessage(const std::string& from, const std::string& kind, const Json& data);
    bool allowCommand(const std::string& from);
    void addPicture(const Json& data, const std::string& from);
    void sendGreeting(const std::string& to);
    std::optional<std::string> thumbFor(const std::string& key, const QImage& picture);
    QImage squareFor(const std::string& key, const QImage& picture);
    void dropStaleCaches(const std::map<std::string, std::map<std::string, std::string>>& thumbs);
    void sendFrame(const QString& text);

    QPointer<RemoteHost> host_;
    Options options_;
    platform::Defaults& defaults_;
    std::unique_ptr<RemoteKeyring> ownKeyring_;
    RemoteKeyring* keyring_ = nullptr;
    std::unique_ptr<RemoteClock> ownClock_;
    RemoteClock* clock_ = nullptr;

    std::vector<Phone> phones_;
    Link link_;
    std::set<std::string> connected_;
    std::optional<QUrl> pairingURL_;
    bool keyringMissing_ = false;
    QString relayProblem_;

    std::string room_, secret_;
    std::optional<std::string> pendingKey_;
    double pendingUntil_ = -1e300;
    std::map<std::string, std::string> authed_;
    std::map<std::string, Peer> peers_;
    std::optional<std::string> testKey_;
    std::string computer_;
    // Kept here when no keyring answers.
    std::optional<std::string> memorySecret_, memoryPhones_;

    std::unique_ptr<QWebSocket> task_;
    std::uint64_t generation_ = 0;
    int retry_ = 0;
    double lastHeard_ = 0;

    QTimer debounce_;
    std::string lastState_;
    std::map<std::string, std::string> lastThumbs_;
    std::map<std::string, Cached> thumbCache_;
    std::map<std::string, CachedSquare> squares_;
    std::optional<QImage> googly_;
    qint64 googlySource_ = 0;
};

}  // namespace remote

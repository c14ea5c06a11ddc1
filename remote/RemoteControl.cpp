/*
 * Opens one web socket to the relay and decides which phones may talk over it. connect() builds
 * the socket, its callbacks lead through onText() and handle() to hello() or phoneMessage(), and a
 * failure ends in dropped(), which plans the next connect(). authed_ maps a relay connection id to
 * the code it greeted with, so code that changes it calls refreshAuthed() afterwards to republish
 * the counts. The secret and the phone list live in the keyring, or in memory once the keyring is
 * found missing, while the room and the used flag live in the settings.
 */
#include "remote/RemoteControl.h"

#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/JsonReader.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QWebSocket>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#ifndef QUILLORA_REMOTE_RELAY
// Must be a plain string literal because QStringLiteral wraps it. relayAddress() appends
// "/host?room=…", so it carries no slash at the end and no query.
#define QUILLORA_REMOTE_RELAY "wss://remote.quillora.app/relay"
#endif
#ifndef QUILLORA_REMOTE_PAGE
#define QUILLORA_REMOTE_PAGE "https://remote.quillora.app/remote/"
#endif

namespace remote {

namespace {

// The first three are names in the settings, and changing one loses what users have stored under
// it. The used flag decides whether a start or a lost link opens a socket by itself.
constexpr const char* kRoom = "remoteRoom";
constexpr const char* kUsed = "remoteUsed";
constexpr const char* kRelay = "remoteRelay";
// The two legacy names are settings entries that are read once, moved on and removed.
constexpr const char* kLegacySecret = "remoteSecret";
constexpr const char* kLegacyPhones = "remotePhones";
constexpr const char* kSecretItem = "secret";
constexpr const char* kPhonesItem = "phones";

void log(const std::string& text)
{
    platform::log(platform::Category::remote, text);
}

// Accepts exactly what newToken() makes: 32 lowercase hex digits. Uppercase digits fail.
bool isToken(const std::string& s)
{
    return s.size() == 32 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Codes are compared without an early exit, so timing tells nothing about how much of one matched.
bool sameCode(const std::string& a, const std::string& b)
{
    // The size check has to come first, since CRYPTO_memcmp reads the same number of bytes from
    // both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

using Json = RemoteControl::Json;

// Gives null for a missing key and for a value that is not text. The pointer leads into `object`
// and is good only while that object lives unchanged.
const Json* textField(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

const std::vector<double>& RemoteControl::reconnectDelays()
{
    // dropped() indexes this with retry_ - 1 and caps retry_ at its size, so the list must not be
    // empty and the last entry repeats.
    static const std::vector<double> d{1, 2, 5, 10, 20, 30};
    return d;
}

RemoteControl::Options RemoteControl::standardOptions(platform::Defaults& defaults)
{
    Options o;
    o.defaults = &defaults;
    o.relayOverride = platform::envText("QV_REMOTE_RELAY");
#ifdef QUILLORA_REMOTE_TEST_SWITCH
    o.testKey = platform::envText("QV_REMOTE_TEST_KEY");
#endif
    return o;
}

// options.defaults must not be null, as it is dereferenced in the initializer list. That reads
// options_ and not the moved-from argument, which works because options_ is declared before
// defaults_.
RemoteControl::RemoteControl(RemoteHost* host, Options options, QObject* parent)
    : QObject(parent)
    , host_(host)
    , options_(std::move(options))
    , defaults_(*options_.defaults)
{
    // A keyring or clock passed in is borrowed and must outlive this object; one made here is
    // owned through ownKeyring_ or ownClock_.
    keyring_ = options_.keyring;
    if (!keyring_) {
        ownKeyring_ = RemoteKeyring::secretService();
        keyring_ = ownKeyring_.get();
    }
    clock_ = options_.clock;
    if (!clock_) {
        ownClock_ = RemoteClock::system();
        clock_ = ownClock_.get();
    }
    lastHeard_ = clock().monotonic();
    computer_ = options_.computerName.empty() ? computerName() : options_.computerName;

    room_ = storedRoom();
    // storedSecret() must run before loadPhones(): it finds out whether a keyring answers, and
    // loadPhones() chooses its source by that flag.
    secret_ = storedSecret();
    loadPhones();

    // Each host change restarts the timer, so a burst of changes leads to one pushState(), 200 ms
    // after the last of them.
    debounce_.setSingleShot(true);
    debounce_.setInterval(200);
    QObject::connect(&debounce_, &QTimer::timeout, this, &RemoteControl::pushState);
    if (host)
        QObject::connect(host, &RemoteHost::changed, this, [this] { debounce_.start(); });

    if (!phones_.empty())
        defaults_.set(kUsed, true);
    // Until pairing has been started once, no socket is opened at launch, unless a test key is
    // set.
    const bool used = defaults_.boolValue(kUsed).value_or(false);
    log("start: " + std::to_string(phones_.size()) + " paired, used " + (used ? "1" : "0"));
    if (used)
        connect();
    if (options_.testKey && options_.testKey->size() == 32) {
        testKey_ = options_.testKey;
        log("test key set");
        connect();
    }
}

RemoteControl::~RemoteControl()
{
    if (task_) {
        // Disconnect before aborting, or the socket's closing signals would call into an object
        // that is being destroyed.
        task_->disconnect(this);
        task_->abort();
    }
}

// ---------------------------------------------------------------------------- room, secret, phones

std::string RemoteControl::newToken()
{
    // 16 random bytes become 32 hex digits, high half first: byte 175 gives 175 >> 4 = 10, "a",
    // then 175 & 15 = 15, "f".
    unsigned char bytes[16];
    // Without secure random bytes there is no token at all: the exception passes on to whoever
    // asked, the constructor and startPairing() included.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no secure random bytes");
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// A missing or malformed room is replaced and stored at once, so later runs come back to the same
// one.
std::string RemoteControl::storedRoom()
{
    if (auto r = defaults_.string(kRoom); r && isToken(*r))
        return *r;
    auto fresh = newToken();
    defaults_.set(kRoom, fresh);
    return fresh;
}

// Takes the keyring's secret first, then a well-formed legacy one, then a new token. Only the
// noKeyring status turns on memory mode.
std::string RemoteControl::storedSecret()
{
    RemoteKeyring::Status status = RemoteKeyring::Status::ok;
    auto stored = keyring().read(kSecretItem, &status);
    if (status == RemoteKeyring::Status::noKeyring) {
        keyringMissing_ = true;
        emit keyringMissingChanged();
    }
    // A secret left in the settings file from before moves into the keyring (or memory), never stays.
    auto legacy = defaults_.string(kLegacySecret);
    if (defaults_.contains(kLegacySecret))
        defaults_.remove(kLegacySecret);
    if (stored && isToken(*stored))
        return *stored;
    std::string value = legacy && isToken(*legacy) ? *legacy : newToken();
    if (keyringMissing_)
        memorySecret_ = value;
    else
        keyring().write(kSecretItem, value);
    return value;
}

// Loads the whole list or nothing: a single malformed entry leaves phones_ empty.
void RemoteControl::loadPhones()
{
    std::optional<std::string> text = keyringMissing_ ? memoryPhones_ : keyring().read(kPhonesItem);
    if (defaults_.contains(kLegacyPhones)) {
        auto legacy = defaults_.data(kLegacyPhones);
        defaults_.remove(kLegacyPhones);
        // The legacy list counts only when the keyring (or memory) holds none, so it cannot
        // overwrite a newer list. Its settings entry is gone either way.
        if (!text && legacy) {
            text = std::string(legacy->begin(), legacy->end());
            if (keyringMissing_)
                memoryPhones_ = text;
            else
                keyring().write(kPhonesItem, *text);
        }
    }
    phones_.clear();
    if (!text)
        return;
    auto parsed = platform::parseJson(*text, nullptr, {std::size_t(4) << 20, 8});
    if (!parsed || !parsed->is_array())
        return;
    // Entries gather in a local list, so an early return cannot leave phones_ half filled.
    std::vector<Phone> list;
    for (const auto& item : *parsed) {
        if (!item.is_object())
            return;
        auto key = item.find("key"), name = item.find("name"), added = item.find("added");
        if (key == item.end() || !key->is_string() || name == item.end() || !name->is_string() ||
            added == item.end() || !added->is_number())
            return;
        Phone p{key->get<std::string>(), name->get<std::string>(), added->get<double>(), {}, {}};
        // device and lastSeen may be absent, as savePhones() leaves out empty ones, but a value of
        // the wrong type still rejects the list.
        if (auto d = item.find("device"); d != item.end()) {
            if (!d->is_string())
                return;
            p.device = d->get<std::string>();
        }
        if (auto s = item.find("lastSeen"); s != item.end()) {
            if (!s->is_number())
                return;
            p.lastSeen = s->get<double>();
        }
        list.push_back(std::move(p));
    }
    phones_ = std::move(list);
}

void RemoteControl::savePhones()
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& p : phones_) {
        nlohmann::ordered_json o;
        o["key"] = p.key;
        o["name"] = p.name;
        o["added"] = p.added;
        if (p.device)
            o["device"] = *p.device;
        if (p.lastSeen)
            o["lastSeen"] = *p.lastSeen;
        array.push_back(std::move(o));
    }
    std::string text;
    try {
        // Strict mode throws on text that is not valid UTF-8 instead of storing altered text.
        text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        // Nothing better to store: the list kept in the keyring stays as it was.
        return;
    }
    if (keyringMissing_) {
        memoryPhones_ = text;
        return;
    }
    // A keyring that vanishes during the run switches this object to memory from here on; the list
    // just built is kept there.
    if (keyring().write(kPhonesItem, text) == RemoteKeyring::Status::noKeyring) {
        keyringMissing_ = true;
        memoryPhones_ = text;
        emit keyringMissingChanged();
    }
}

// ---------------------------------------------------------------------------- pairing

void RemoteControl::startPairing()
{
    // A new code replaces the pending one, so only the latest QR code can pair a phone.
    pendingKey_ = newToken();
    pendingUntil_ = clock().now() + pairingLifetime;
    // Room and code go after the "#", a part of the address that browsers do not send to the web
    // server.
    pairingURL_ = QUrl(QStringLiteral(QUILLORA_REMOTE_PAGE) + "#r=" + QString::fromStdString(room_) +
                       "&k=" + QString::fromStdString(*pendingKey_));
    emit pairingURLChanged();
    defaults_.set(kUsed, true);
    connect();
}

void RemoteControl::endPairing()
{
    pairingURL_.reset();
    emit pairingURLChanged();
    // With nobody paired or connected the code ends with the panel. Otherwise its life is only
    // ever shortened: closed 100 s after the start, min(600, 160) leaves it valid until 160 s;
    // closed after 580 s, min(600, 640) keeps 600 s.
    if (phones_.empty() && authed_.empty())
        pendingKey_.reset();
    else if (pendingKey_)
        pendingUntil_ = std::min(pendingUntil_, clock().now() + codeAfterPanel);
}

// connected_ holds distinct codes while online() counts connections, so one phone with two pages
// open is two online but one connected. onlineChanged goes out on each call, connectedChanged only
// when the set differs.
void RemoteControl::refreshAuthed()
{
    std::set<std::string> codes;
    for (const auto& [id, code] : authed_)
        codes.insert(code);
    const bool changed = codes != connected_;
    connected_ = std::move(codes);
    emit onlineChanged();
    if (changed)
        emit connectedChanged();
}

void RemoteControl::hello(const std::string& from, const Json& data)
{
    // Creates the entry on a first greeting; refusedAt then starts at -1e300, so that greeting is
    // not held back.
    Peer& peer = peers_[from];
    const double mono = clock().monotonic();
    // A connection that was just turned away greets at most once a second.
    if (mono - peer.refusedAt < 1.0)
        return;
    const Json* keyField = textField(data, "key");
    const std::string code = keyField ? keyField->get<std::string>() : std::string();
    const double now = clock().now();

    bool accepted = false, pairedNow = false;
    // sameCode() stands before `accepted` so that it runs for each phone; the other way round, ||
    // would skip the comparisons after a match.
    for (const auto& p : phones_)
        accepted = sameCode(p.key, code) || accepted;
    if (!accepted && testKey_ && sameCode(*testKey_, code))
        accepted = true;
    // The pending code works once and before its deadline: pairing moves it into phones_ and
    // clears pendingKey_.
    if (!accepted && code.size() == 32 && pendingKey_ && sameCode(*pendingKey_, code) && now < pendingUntil_) {
        const Json* nameField = textField(data, "name");
        Phone p{code, cleanName(nameField ? nameField->get<std::string>() : std::string()), now, {}, {}};
        phones_.push_back(p);
        pendingKey_.reset();
        accepted = pairedNow = true;
        log("paired " + p.name);
    }
    if (!accepted) {
        // Starts the quiet second: further greetings from this connection are then ignored without
        // an answer.
        peer.refusedAt = mono;
        log("refused a phone: its code is not one of the " + std::to_string(phones_.size()) + " paired");
        send({{"t", "denied"}}, from);
        return;
    }

    std::optional<std::string> device;
    if (const Json* d = textField(data, "device"); d && d->get_ref<const std::string&>().size() == 32)
        device = d->get<std::string>();
    // A greeting with the test key normally finds no entry here, so nothing is stored for it, yet
    // it is still let in below.
    auto mine = std::find_if(phones_.begin(), phones_.end(), [&](const Phone& p) { return p.key == code; });
    if (mine != phones_.end()) {
        mine->lastSeen = now;
        if (device)
            mine->device = device;
        // Only a phone pairing through the code on show may replace older entries: a phone that is
        // merely paired must not be able to unpair others.
        if (device && pairedNow) {
            std::set<std::string> live;
            for (const auto& [id, c] : authed_)
                live.insert(c);
            std::set<std::string> removed;
            std::erase_if(phones_, [&](const Phone& p) {
                // Drops entries of the same device, and entries with no device that are not
                // connected. Say a phone pairs anew with device X: an old entry with X goes, an
                // offline one without a device goes, and a connected one without a device stays.
                const bool gone = p.key != code && (p.device == device || (!p.device && !live.count(p.key)));
                if (gone)
                    removed.insert(p.key);
                return gone;
            });
            // Connections that greeted with a removed code lose their access along with the entry.
            std::erase_if(authed_, [&](const auto& entry) { return removed.count(entry.second) > 0; });
        }
        savePhones();
        emit phonesChanged();
    }
    // Comes after the clean-up above, so `live` holds only the connections that were admitted
    // earlier.
    authed_[from] = code;
    refreshAuthed();
    sendGreeting(from);
}

void RemoteControl::forget(const Phone& phone)
{
    // Matches by key alone, so the name or dates in `phone` may be out of date.
    std::erase_if(phones_, [&](const Phone& p) { return p.key == phone.key; });
    savePhones();
    emit phonesChanged();
    log("forgot " + phone.name + "; " + std::to_string(phones_.size()) + " paired");
    // Several connections can share the code; each is told "denied" before its entry goes, while
    // its id is still at hand.
    for (auto it = authed_.begin(); it != authed_.end();) {
        if (it->second == phone.key) {
            send({{"t", "denied"}}, it->first);
            it = authed_.erase(it);
        } else {
            ++it;
        }
    }
    refreshAuthed();
}

std::string RemoteControl::cleanName(const std::string& name)
{
    // Invalid UTF-8 turns into replacement characters here, so the result can pass the strict dump
    // in savePhones().
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    QString out;
    int count = 0;
    for (char32_t c : text.toUcs4()) {
        // Counts code points that were kept, not bytes: an emoji of one code point counts once,
        // and dropped characters do not use up the limit.
        if (count == maxNameLength)
            break;
        const auto cat = QChar::category(c);
        // The format category includes invisible joiners and marks that change text direction. The
        // line and paragraph separators, 0x2028 and 0x2029, have categories of their own and are
        // named separately.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_Surrogate ||
            c == 0x2028 || c == 0x2029)
            continue;
        out += QString::fromUcs4(&c, 1);
        ++count;
    }
    if (out.trimmed().isEmpty())
        return "Phone";
    return out.toStdString();
}

std::string RemoteControl::computerName()
{
    QFile info("/etc/machine-info");
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : info.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith("PRETTY_HOSTNAME="))
                continue;
            QByteArray value = line.mid(int(std::strlen("PRETTY_HOSTNAME=")));
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            // Undoes escapes by dropping the backslashes: Lab \"A\" becomes Lab "A".
            value.replace("\\", "");
            if (!value.trimmed().isEmpty())
                return cleanName(value.toStdString());
        }
    }
    const QString host = QSysInfo::machineHostName();
    if (!host.isEmpty())
        return cleanName(host.toStdString());
    return "Your computer";
}

// ---------------------------------------------------------------------------- link

QString RemoteControl::relaySetting() const
{
    if (auto s = defaults_.string(kRelay); s && !s->empty())
        return QString::fromStdString(*s);
    return QStringLiteral(QUILLORA_REMOTE_RELAY);
}

void RemoteControl::setRelaySetting(const QString& address)
{
    const QString trimmed = address.trimmed();
    // The default is not stored, so a build with another default address takes effect for users
    // who never chose their own.
    if (trimmed.isEmpty() || trimmed == QStringLiteral(QUILLORA_REMOTE_RELAY))
        defaults_.remove(kRelay);
    else
        defaults_.set(kRelay, trimmed.toStdString());
    // The address changed under the link: start over at once, without the backoff.
    if (task_) {
        // Released and disconnected before closing, so the old socket's last signals cannot reach
        // dropped() and connect() finds no socket in the way.
        auto* old = task_.release();
        old->disconnect(this);
        old->close(QWebSocketProtocol::CloseCodeGoingAway);
        old->deleteLater();
        authed_.clear();
        peers_.clear();
        refreshAuthed();
    }
    // Makes waiting ping and reconnect timers void. connect() raises the number too, but not when
    // it turns back at a refused address.
    ++generation_;
    retry_ = 0;
    if (defaults_.boolValue(kUsed).value_or(false) || testKey_)
        connect();
    else
        setLink({});
}

QString RemoteControl::relayBase() const
{
    // An override wins over the setting, so a newly stored address has no effect on the link while
    // one is present.
    if (options_.relayOverride)
        return QString::fromStdString(*options_.relayOverride);
    return relaySetting();
}

std::optional<QUrl> RemoteControl::relayAddress() const
{
    const QString base = relayBase();
    if (base.contains('?') || base.contains('#') || base.contains(' '))
        return std::nullopt;
    QUrl url(base + "/host?room=" + QString::fromStdString(room_) + "&secret=" + QString::fromStdString(secret_),
             QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == "wss")
        return url;
    if (scheme != "ws")
        return std::nullopt;
    // Plain ws only to this machine, where nothing travels over a network.
    if (url.host() == "localhost")
        return url;
    QHostAddress address;
    if (address.setAddress(url.host()) && address.isLoopback())
        return url;
    return std::nullopt;
}

void RemoteControl::setLink(Link link)
{
    // A reason counts only for a failed link, so setting the same state again stays silent, while
    // a new failure text is announced.
    if (link == link_)
        return;
    link_ = std::move(link);
    emit linkChanged();
}

void RemoteControl::connect()
{
    // Makes repeated calls harmless, which the constructor, startPairing() and the retry timer
    // rely on.
    if (task_)
        return;
    const auto address = relayAddress();
    if (!address) {
        // No socket for an address that would send the secret in the clear; no retry either.
        if (relayProblem_ != badRelayText) {
            relayProblem_ = badRelayText;
            emit relayProblemChanged();
        }
        setLink(Link::failed(badRelayText));
        return;
    }
    if (!relayProblem_.isEmpty()) {
        relayProblem_.clear();
        emit relayProblemChanged();
    }
    // The callbacks below capture this number, and a later socket raises it, so they can tell that
    // they are out of date.
    const std::uint64_t generation = ++generation_;
    setLink({Link::Kind::connecting, {}});

    task_ = std::make_unique<QWebSocket>();
    QWebSocket* socket = task_.get();
    socket->setMaxAllowedIncomingMessageSize(quint64(maxMessage));
    socket->setMaxAllowedIncomingFrameSize(quint64(maxMessage));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!options_.extraCAs.isEmpty())
        tls.addCaCertificates(options_.extraCAs);
    socket->setSslConfiguration(tls);

    QObject::connect(socket, &QWebSocket::connected, this, [this, generation] {
        if (generation != generation_ || !task_)
            return;
        const QByteArray ping = "ping";
        // Sent directly because sendFrame() refuses until the link is on. The return value is the
        // number of bytes sent, so anything but 4 means the socket failed.
        if (task_->sendTextMessage(QString::fromLatin1(ping)) != ping.size()) {
            dropped(task_->errorString());
            return;
        }
        lastHeard_ = clock().monotonic();
        // The backoff restarts only after a real connection; attempts that fail keep lengthening
        // the wait.
        retry_ = 0;
        setLink({Link::Kind::on, {}});
        log("relay connected");
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, generation](const QString& text) { onText(generation, text); });
    // Binary frames carry nothing for us but still show that the relay is alive.
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, generation](const QByteArray&) {
        if (generation == generation_)
            lastHeard_ = clock().monotonic();
    });
    // A failure can raise both error and disconnected. The first to arrive runs dropped(), which
    // cuts off the other, so the reason is reported once.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, generation](QAbstractSocket::SocketError) {
                         if (generation == generation_ && task_)
                             dropped(task_->errorString());
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, generation] {
        if (generation == generation_)
            dropped(QStringLiteral("the relay closed the connection"));
    });

    // The watch starts before the socket opens, so a connection attempt that hangs is also ended
    // by pingTick().
    lastHeard_ = clock().monotonic();
    clock().after(pingEvery, this, [this, generation] { pingTick(generation); });
    socket->open(QNetworkRequest(*address));
}

void RemoteControl::onText(std::uint64_t generation, const QString& text)
{
    if (generation != generation_)
        return;
    lastHeard_ = clock().monotonic();
    if (text != QLatin1String("pong"))
        handle(text);
}

void RemoteControl::pingTick(std::uint64_t generation)
{
    if (generation != generation_ || !task_)
        return;
    // Checked once per tick, so the drop comes at the first tick past the limit: with nothing
    // heard since 0, ticks at 25 and 50 pass and the one at 75 drops the link.
    if (clock().monotonic() - lastHeard_ > silenceLimit) {
        dropped(silentRelayText);
        return;
    }
    if (link_.kind == Link::Kind::on && task_->sendTextMessage(QStringLiteral("ping")) != 4) {
        dropped(task_->errorString());
        return;
    }
    clock().after(pingEvery, this, [this, generation] { pingTick(generation); });
}

// Tears down the current socket and plans a retry. Without a socket it does nothing, so a second
// report of the same failure is harmless.
void RemoteControl::dropped(const QString& why)
{
    if (!task_)
        return;
    // The address holds the room and secret: no reason text may carry them to a log or the screen.
    QString reason = why;
    reason.replace(QString::fromStdString(secret_), QStringLiteral("…"));
    reason.replace(QString::fromStdString(room_), QStringLiteral("…"));
    log("relay dropped: " + reason.toStdString());
    auto* old = task_.release();
    old->disconnect(this);
    old->close(QWebSocketProtocol::CloseCodeGoingAway);
    // Deleted later because this may be running inside one of the socket's own signals.
    old->deleteLater();
    // Connection ids belong to the lost link, so each phone has to greet again on the next one.
    authed_.clear();
    peers_.clear();
    refreshAuthed();
    if (!defaults_.boolValue(kUsed).value_or(false) && !testKey_) {
        setLink({});
        return;
    }
    setLink(Link::failed(reason));
    // The first failure gives retry_ 1 and the delay at index 0, which is 1; from the sixth on it
    // stays at 6 and the delay at 30.
    retry_ = std::min(retry_ + 1, int(reconnectDelays().size()));
    const std::uint64_t generation = generation_;
    clock().after(reconnectDelays()[std::size_t(retry_ - 1)], this, [this, generation] {
        // If a connect() came in between, it has raised the generation or there is a socket
        // already, and this timer does nothing.
        if (generation == generation_ && !task_)
            connect();
    });
}

void RemoteControl::sendFrame(const QString& text)
{
    // Nothing is queued: a frame sent while the link is not on is simply lost.
    if (task_ && link_.kind == Link::Kind::on)
        task_->sendTextMessage(text);
}

void RemoteControl::send(const Json& data, const std::string& to)
{
    if (!task_)
        return;
    std::string text;
    try {
        // Strict mode throws on text that is not valid UTF-8, and the message is then dropped
        // whole.
        text = Json{{"t", "msg"}, {"to", to}, {"data", data}}.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        return;
    }
    sendFrame(QString::fromStdString(text));
}

// Takes one frame apart; anything malformed or of an unknown kind is ignored and the link stays
// up.
void RemoteControl::handle(const QString& text)
{
    // Must stay a named variable, since the parser gets only a view into these bytes.
    const QByteArray bytes = text.toUtf8();
    auto parsed = platform::parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())), nullptr,
                                      {std::size_t(maxMessage), 16});
    if (!parsed || !parsed->is_object())
        return;
    const Json* kind = textField(*parsed, "t");
    if (!kind)
        return;
    if (*kind == "phone") {
        const Json* id = textField(*parsed, "id");
        const Json* event = textField(*parsed, "event");
        if (!id || !event || *event != "close")
            return;
        // Erasing the peer as well forgets its refusal time and command count along with the
        // connection.
        authed_.erase(id->get<std::string>());
        peers_.erase(id->get<std::string>());
        refreshAuthed();
    } else if (*kind == "msg") {
        const Json* from = textField(*parsed, "from");
        auto data = parsed->find("data");
        if (!from || data == parsed->end() || !data->is_object())
            return;
        const Json* dataKind = textField(*data, "t");
        if (!dataKind)
            return;
        if (*dataKind == "hello")
            hello(from->get<std::string>(), *data);
        else
            phoneMessage(from->get<std::string>(), dataKind->get<std::string>(), *data);
    }
}

}  // namespace remote

/*
 * Speaks JSON text messages with the relay over one WebSocket. open() builds the socket and ties
 * its signals to this object's own; hello() and send() write to it once the connection stands.
 * Each JSON object that arrives is stored in order and then announced, and last() and count()
 * search that store by its "t" field.
 */
#include "tools/fake-phone/FakePhone.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <QWebSocket>

namespace fakephone {

FakePhone::FakePhone(QUrl relay, std::string room, QList<QSslCertificate> extraCAs, QObject* parent)
    : QObject(parent)
    , relay_(std::move(relay))
    , room_(std::move(room))
    , cas_(std::move(extraCAs))
{
}

FakePhone::~FakePhone()
{
    if (socket_) {
        // Disconnects first because abort() can emit disconnected, and its handler would then emit
        // closed() from an object being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

FakePhone::Arguments FakePhone::readArguments(const QStringList& args)
{
    Arguments out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString* option = args[i] == u"--relay" ? &out.relay
                          : args[i] == u"--name" ? &out.name
                          : args[i] == u"--ca"   ? &out.caFile
                                                 : nullptr;
        // The word after an option is taken whatever it looks like, so "--name --ca" sets the name
        // to "--ca". An option that ends the list has no value and goes to `rest`.
        if (option && i + 1 < args.size())
            *option = args[++i];
        else
            out.rest << args[i];
    }
    return out;
}

bool FakePhone::readPairingURL(const QUrl& url, std::string& room, std::string& key)
{
    // The fragment is read like a query: "#r=abc&k=xyz" gives room "abc" and key "xyz". A missing
    // item comes back empty, which makes the result false.
    const QUrlQuery fragment(url.fragment());
    room = fragment.queryItemValue("r").toStdString();
    key = fragment.queryItemValue("k").toStdString();
    return !room.empty() && !key.empty();
}

void FakePhone::open()
{
    socket_ = std::make_unique<QWebSocket>();
    // 4 MiB; QWebSocket closes the connection on a larger message.
    socket_->setMaxAllowedIncomingMessageSize(4 * 1024 * 1024);
    if (!cas_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds to the default authorities, which stay in force.
        tls.addCaCertificates(cas_);
        socket_->setSslConfiguration(tls);
    }
    connect(socket_.get(), &QWebSocket::connected, this, [this] {
        open_ = true;
        emit opened();
    });
    connect(socket_.get(), &QWebSocket::disconnected, this, [this] {
        open_ = false;
        emit closed();
    });
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        // Parses without exceptions: bad text yields a discarded value and is ignored, as is JSON
        // that is not an object.
        auto j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (j.is_discarded() || !j.is_object())
            return;
        received_.push_back(j);
        // Stored before the signal, so a slot can already find it with last(). The reference
        // points into `received_`; a slot that keeps the message must copy it.
        emit message(received_.back());
    });
    QUrl url(relay_.toString() + "/phone");
    url.setQuery("room=" + QString::fromStdString(room_));
    socket_->open(QNetworkRequest(url));
}

void FakePhone::close()
{
    if (socket_)
        socket_->close();
}

void FakePhone::hello(const std::string& key, const std::string& name, const std::string& device)
{
    Json m{{"t", "hello"}, {"key", key}, {"name", name}};
    if (!device.empty())
        m["device"] = device;
    send(m);
}

void FakePhone::send(const Json& message)
{
    // Before open() there is no socket and the message is dropped.
    if (socket_)
        socket_->sendTextMessage(QString::fromStdString(message.dump()));
}

const FakePhone::Json* FakePhone::last(const std::string& kind) const
{
    // Searches from the newest back. The pointer holds only until the next message arrives or
    // clear() is called.
    for (auto it = received_.rbegin(); it != received_.rend(); ++it)
        if (it->value("t", "") == kind)
            return &*it;
    return nullptr;
}

int FakePhone::count(const std::string& kind) const
{
    int n = 0;
    for (const auto& m : received_)
        n += m.value("t", "") == kind;
    return n;
}

}  // namespace fakephone

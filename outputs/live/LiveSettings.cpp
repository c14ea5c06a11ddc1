/*
 * Keeps the server address and stream key being edited in step with the chosen service. Choosing a
 * service stores the choice and loads that service's pair; save() writes the pair back, the
 * address to the settings and the key to the key store. The setters signal only on a real change,
 * and each load or write of a key also refreshes the sentence about the key store.
 */
#include "outputs/live/LiveSettings.h"

#include "platform/Defaults.h"

#include <QUrl>

namespace outputs {

namespace {

const char* noKeyringSentence =
    "No keyring is running, so the stream key can't be remembered. It is used for this stream only.";

QString accountFor(LiveSettings::Service s)
{
    return "liveKey." + LiveSettings::rawValue(s);
}

}  // namespace

// These names are stored as the choice and form part of the settings and key names, so changing
// one would cut users off from what they saved under it.
QString LiveSettings::rawValue(Service s)
{
    switch (s) {
    case Service::tiktok: return "TikTok";
    case Service::youtube: return "YouTube";
    case Service::twitch: return "Twitch";
    case Service::custom: return "Custom";
    }
    return {};
}

std::optional<LiveSettings::Service> LiveSettings::serviceNamed(const QString& raw)
{
    for (Service s : allServices)
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString LiveSettings::defaultServer(Service s)
{
    switch (s) {
    case Service::youtube: return "rtmps://a.rtmps.youtube.com:443/live2";
    case Service::twitch: return "rtmps://ingest.global-contribute.live-video.net:443/app";
    default: return {};
    }
}

LiveSettings::LiveSettings(platform::Defaults& defaults, StreamKeyStore& keys, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , keys_(keys)
{
    // An unknown stored name falls back to TikTok. Server and key stay empty until load() is
    // called.
    if (auto stored = defaults_.string("liveService"))
        service_ = serviceNamed(QString::fromStdString(*stored)).value_or(Service::tiktok);
}

void LiveSettings::setService(Service s)
{
    const bool changed = s != service_;
    service_ = s;
    defaults_.set("liveService", rawValue(s).toStdString());
    if (changed)
        emit serviceChanged();
    // Runs for the same service too, so unsaved edits are replaced by what is stored.
    load();
}

void LiveSettings::setServer(const QString& s)
{
    if (s == server_)
        return;
    server_ = s;
    emit serverChanged();
}

void LiveSettings::setKey(const QString& k)
{
    if (k == key_)
        return;
    key_ = k;
    emit keyChanged();
}

void LiveSettings::noteKeyStore(StreamKeyStore::Status status)
{
    const QString problem = status == StreamKeyStore::Status::noKeyring ? QString(noKeyringSentence) : QString();
    if (problem == keyStoreProblem_)
        return;
    keyStoreProblem_ = problem;
    emit keyStoreProblemChanged();
}

void LiveSettings::load()
{
    const auto stored = defaults_.string("liveServer." + rawValue(service_).toStdString());
    setServer(stored && !stored->empty() ? QString::fromStdString(*stored) : defaultServer(service_));
    StreamKeyStore::Status status = StreamKeyStore::Status::ok;
    const auto key = keys_.load(accountFor(service_).toStdString(), &status);
    noteKeyStore(status);
    setKey(key ? QString::fromStdString(*key) : QString());
}

void LiveSettings::save()
{
    QString server = server_.trimmed();
    QString key = key_.trimmed();
    if (key.isEmpty()) {
        // An address that carries the key as its last path part: keep the key out of the settings file.
        const QString withScheme = server.contains("://") ? server : "rtmp://" + server;
        QUrl url(withScheme);
        // A path /app/abc with the query x=1 gives the key abc?x=1 and leaves /app in the address.
        // A path of one part is kept whole, since that part is the application.
        const QStringList parts = url.path().split('/', Qt::SkipEmptyParts);
        if (url.isValid() && parts.size() >= 2) {
            key = parts.last();
            if (url.hasQuery())
                key += "?" + url.query(QUrl::FullyEncoded);
            url.setPath("/" + parts.mid(0, parts.size() - 1).join('/'));
            url.setQuery(QString());
            server = url.toString();
            // The scheme was added only so that the text could be parsed, so it is taken off
            // again.
            if (!server_.trimmed().contains("://"))
                server = server.mid(int(qstrlen("rtmp://")));
        }
    }
    defaults_.set("liveServer." + rawValue(service_).toStdString(), server.toStdString());
    noteKeyStore(keys_.write(key.toStdString(), accountFor(service_).toStdString()));
}

}  // namespace outputs

#pragma once

#include "outputs/live/StreamKeyStore.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace platform {
class Defaults;
}

namespace outputs {

// What the Go Live popover edits: the streaming service, its server address and its stream key.
// Each service keeps its own server (stored settings "liveServer." + name) and key (the keyring);
// the choice of service is stored under "liveService". Main thread.
class LiveSettings : public QObject {
    Q_OBJECT
public:
    enum class Service { tiktok, youtube, twitch, custom };
    static constexpr std::array<Service, 4> allServices{Service::tiktok, Service::youtube, Service::twitch,
                                                        Service::custom};
    static QString rawValue(Service s);
    static std::optional<Service> serviceNamed(const QString& raw);
    // The service's ingest address when it has a well-known one; empty otherwise.
    static QString defaultServer(Service s);

    LiveSettings(platform::Defaults& defaults, StreamKeyStore& keys, QObject* parent = nullptr);

    Service service() const { return service_; }
    // Stores the choice, then loads that service's server and key.
    void setService(Service s);
    QString server() const { return server_; }
    void setServer(const QString& s);
    QString key() const { return key_; }
    void setKey(const QString& k);
    // Empty, or the sentence saying the key can't be kept (no keyring running).
    QString keyStoreProblem() const { return keyStoreProblem_; }

    void load();
    void save();

signals:
    void serviceChanged();
    void serverChanged();
    void keyChanged();
    void keyStoreProblemChanged();

private:
    void noteKeyStore(StreamKeyStore::Status status);

    platform::Defaults& defaults_;
    StreamKeyStore& keys_;
    Service service_ = Service::tiktok;
    QString server_;
    QString key_;
    QString keyStoreProblem_;
};

}  // namespace outputs

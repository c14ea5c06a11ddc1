#pragma once
// A scripted phone for the phone remote: joins a room at the relay as a phone, greets with a pairing
// code, records every message it gets and sends what it is told. The tests' phone and the
// quillora-fake-phone tool. Main thread.

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

class QWebSocket;

namespace fakephone {

class FakePhone : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::json;

    // `relay`: the relay's base address ("ws://127.0.0.1:PORT/relay").
    FakePhone(QUrl relay, std::string room, QList<QSslCertificate> extraCAs = {}, QObject* parent = nullptr);
    ~FakePhone() override;

    // The tool's command line: each of "--relay", "--name" and "--ca" takes the word after it; the
    // other words, in order, go to `rest`. `args` leaves out the program's name.
    struct Arguments {
        QString relay = QStringLiteral("ws://127.0.0.1:8765/relay"), name = QStringLiteral("Fake phone"), caFile;
        QStringList rest;
    };
    static Arguments readArguments(const QStringList& args);

    // The room ("r") and code ("k") of a pairing address's fragment.
    static bool readPairingURL(const QUrl& url, std::string& room, std::string& key);

    void open();
    void close();
    bool isOpen() const { return open_; }
    void hello(const std::string& key, const std::string& name = "Test phone", const std::string& device = {});
    void send(const Json& message);

    const std::vector<Json>& received() const { return received_; }
    // The last message of that kind, or null.
    const Json* last(const std::string& kind) const;
    int count(const std::string& kind) const;
    void clear() { received_.clear(); }

signals:
    void message(const nlohmann::json& message);
    void opened();
    void closed();

private:
    QUrl relay_;
    std::string room_;
    QList<QSslCertificate> cas_;
    std::unique_ptr<QWebSocket> socket_;
    bool open_ = false;
    std::vector<Json> received_;
};

}  // namespace fakephone

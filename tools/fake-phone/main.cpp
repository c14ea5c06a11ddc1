// quillora-fake-phone: a scripted phone for the phone remote.
//   quillora-fake-phone [--relay BASE] [--name NAME] [--ca FILE] PAIRING_URL [MESSAGE_JSON...]
// Joins the room of the pairing address at the relay (BASE, default ws://127.0.0.1:8765/relay),
// greets with its code, sends each message once the first state arrived, and prints every message it
// gets as one line (thumbnails as their ids only). Runs until interrupted or the relay closes.
#include "tools/fake-phone/FakePhone.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto args = fakephone::FakePhone::readArguments(app.arguments().mid(1));
    const QString &relay = args.relay, &name = args.name, &caFile = args.caFile;
    const QStringList& rest = args.rest;
    std::string room, key;
    if (rest.isEmpty() || !fakephone::FakePhone::readPairingURL(QUrl(rest.front()), room, key)) {
        std::fprintf(stderr, "usage: quillora-fake-phone [--relay BASE] [--name NAME] [--ca FILE] PAIRING_URL "
                             "[MESSAGE_JSON...]\n");
        return 2;
    }
    QList<QSslCertificate> cas;
    if (!caFile.isEmpty()) {
        QFile f(caFile);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "quillora-fake-phone: can't read %s\n", qPrintable(caFile));
            return 2;
        }
        cas = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    }
    std::vector<nlohmann::json> script;
    for (int i = 1; i < rest.size(); ++i) {
        auto j = nlohmann::json::parse(rest[i].toStdString(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            std::fprintf(stderr, "quillora-fake-phone: not a JSON object: %s\n", qPrintable(rest[i]));
            return 2;
        }
        script.push_back(j);
    }

    fakephone::FakePhone phone(QUrl(relay), room, cas);
    bool scriptSent = false;
    QObject::connect(&phone, &fakephone::FakePhone::opened, [&] { phone.hello(key, name.toStdString()); });
    QObject::connect(&phone, &fakephone::FakePhone::closed, [&] {
        std::fprintf(stdout, "closed\n");
        app.exit(1);
    });
    QObject::connect(&phone, &fakephone::FakePhone::message, [&](const nlohmann::json& m) {
        nlohmann::json shown = m;
        if (m.value("t", "") == "thumbs" && m.contains("items") && m["items"].is_object()) {
            nlohmann::json ids = nlohmann::json::array();
            for (auto it = m["items"].begin(); it != m["items"].end(); ++it)
                ids.push_back(it.key());
            shown["items"] = ids;
        }
        std::fprintf(stdout, "%s\n", shown.dump().c_str());
        std::fflush(stdout);
        if (m.value("t", "") == "state" && !scriptSent) {
            scriptSent = true;
            for (const auto& s : script)
                phone.send(s);
        }
    });
    phone.open();
    return app.exec();
}

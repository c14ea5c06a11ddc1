// quillora-relay: a relay for the phone remote, for tests and for users who host their own.
//   quillora-relay --listen ADDR:PORT [--cert FILE --key FILE] [--max-connections N]
// Prints "listening on ws://ADDR:PORT" (or wss) once ready; PORT 0 picks a free one.
// --max-connections: peers held at once (default 1000); more are answered 503. Kept below what the
// open-file limit allows.
#include "tools/relay/RelayServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

#include <sys/resource.h>

namespace {

// Returns 2 so that main() can end with it; a failed listen() gives 1 instead.
int usage(const char* problem)
{
    std::fprintf(stderr,
                 "quillora-relay: %s\nusage: quillora-relay --listen ADDR:PORT [--cert FILE --key FILE] "
                 "[--max-connections N]\n",
                 problem);
    return 2;
}

// The connections the open-file limit leaves room for (raised to its hard limit first), after the
// newcomers being refused and the relay's own files.
int connectionsTheFileLimitAllows()
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return relay::RelayServer::defaultMaxConnections;
    // A process may raise its soft limit up to the hard one without privileges. The copy in files
    // changes only if that worked, so the sum below uses the limit in force.
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    // 64 + 64 = 128, so a limit of 1024 leaves 896 connections.
    const rlim_t spare = relay::RelayServer::maxRefusing + 64;
    // Capped so that the result fits an int.
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > rlim_t(1) << 30)
        return 1 << 30;
    // rlim_t is unsigned, so a limit below 128 would wrap around in the subtraction; such a limit
    // gives 1.
    return files.rlim_cur > spare ? int(files.rlim_cur - spare) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString listen, certFile, keyFile;
    int maxConnections = relay::RelayServer::defaultMaxConnections;
    const QStringList args = app.arguments();
    // An option without its value fails the i + 1 test and ends as an unknown argument. A repeated
    // option keeps its last value.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == "--listen" || a == "--cert" || a == "--key") && i + 1 < args.size()) {
            (a == "--listen" ? listen : a == "--cert" ? certFile : keyFile) = args[++i];
        } else if (a == "--max-connections" && i + 1 < args.size()) {
            bool ok = false;
            maxConnections = args[++i].toInt(&ok);
            if (!ok || maxConnections < 1)
                return usage("--max-connections needs a whole number of 1 or more");
        } else {
            return usage("unknown argument");
        }
    }
    // Split at the last colon, because IPv6 addresses contain colons: [::1]:8080 gives port 8080
    // and, once the brackets are off, host ::1. No colon, or one at the very start, leaves portOk
    // false.
    const int colon = listen.lastIndexOf(':');
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    if (!portOk || port > 65535)
        return usage("--listen needs ADDR:PORT");
    QString host = listen.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (certFile.isEmpty() != keyFile.isEmpty())
        return usage("--cert and --key go together");

    std::optional<QSslConfiguration> tls;
    if (!certFile.isEmpty()) {
        QFile c(certFile), k(keyFile);
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
            return usage("can't read the certificate or the key");
        const auto chain = QSslCertificate::fromData(c.readAll(), QSsl::Pem);
        const QByteArray keyBytes = k.readAll();
        // QSslKey has to be told the key type, so RSA is tried first and then EC.
        QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull())
            return usage("the certificate or the key is not PEM");
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificateChain(chain);
        conf.setPrivateKey(key);
        // Clients are not asked for a certificate; a host is known by its room's secret.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls = conf;
    }

    relay::RelayServer server(tls);
    // The function is called even when the cap is small, so the open-file limit is raised on every
    // start that gets here.
    if (const int allowed = connectionsTheFileLimitAllows(); maxConnections > allowed) {
        std::fprintf(stderr, "quillora-relay: the open-file limit leaves room for %d connections, not %d\n", allowed,
                     maxConnections);
        maxConnections = allowed;
    }
    server.setMaxConnections(maxConnections);
    QString problem;
    if (!server.listen(host, quint16(port), &problem)) {
        std::fprintf(stderr, "quillora-relay: can't listen on %s: %s\n", qPrintable(listen), qPrintable(problem));
        return 1;
    }
    // Asks the server for the port, as a requested 0 has become a real one by now, and puts the
    // brackets back around an IPv6 address.
    std::fprintf(stdout, "listening on %s://%s:%u\n", qPrintable(server.scheme()),
                 qPrintable(host.contains(':') ? "[" + host + "]" : host), unsigned(server.port()));
    // Stdout to a pipe is buffered, so without the flush a program waiting for this line would not
    // see it.
    std::fflush(stdout);
    return app.exec();
}

// Publishes a moving test pattern and a 440 Hz tone to an RTMP or RTMPS server, through the same
// LiveStream the application uses, then stops politely. Prints the states; never the key.
#include "outputs/live/LiveStream.h"
#include "platform/HostClock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cmath>
#include <cstdio>

using outputs::LiveStream;

namespace {

// Feeds generated pictures and a sine tone to a LiveStream from one Qt event loop and turns the
// outcome into the exit status. The state handler sets liveSince when the stream goes live, and
// the 5 ms timer sends nothing before that. After the asked duration the timer stops feeding,
// waits until nothing is unsent and calls stop. The ended state then prints the result and quits
// the loop half a second later.
void drawPattern(platform::PixelBuffer& p, int frame)
{
    static const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                            {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int w = p.width(), h = p.height();
    // The box moves 8 pixels a picture and wraps before it would leave the right edge. At 1280x720
    // it is 180 wide and has 1100 positions: picture 137 puts it at 1096, picture 138 at 1104 %
    // 1100 = 4. The max keeps the divisor above zero when the picture is no wider than the box.
    const int box = h / 4, bx = (frame * 8) % std::max(1, w - box), by = h / 2;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < w; ++x) {
            // The integer division gives eight equal bars, 160 pixels each at 1280. The last
            // column gives 1279 * 8 / 1280 = 7, so the index stays inside the table.
            const auto* c = bars[x * 8 / w];
            const bool inBox = x >= bx && x < bx + box && y >= by && y < by + box;
            row[4 * x + 0] = inBox ? 40 : c[0];   // B
            row[4 * x + 1] = inBox ? 200 : c[1];  // G
            row[4 * x + 2] = inBox ? 240 : c[2];  // R
            row[4 * x + 3] = 255;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quillora-live-test");
    QCommandLineParser parser;
    parser.setApplicationDescription("Publishes a test pattern and a tone to an RTMP or RTMPS server.");
    parser.addHelpOption();
    parser.addPositionalArgument("URL", "server address, like rtmp://host/app or rtmps://host/app");
    parser.addPositionalArgument("KEY", "stream key");
    QCommandLineOption seconds("seconds", "how long to stay live (default 5)", "s", "5");
    QCommandLineOption size("size", "picture size WIDTHxHEIGHT (default 1280x720)", "size", "1280x720");
    QCommandLineOption bitrate("bitrate", "video bit rate in bits per second (default 2500000)", "bps", "2500000");
    QCommandLineOption ca("ca", "also trust the certificates in this PEM file (private servers)", "file");
    QCommandLineOption silent("no-audio", "stream without sound");
    parser.addOptions({seconds, size, bitrate, ca, silent});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    // showHelp ends the process, so both arguments exist from here on.
    if (args.size() != 2)
        parser.showHelp(2);
    const QStringList wh = parser.value(size).split('x');
    // A size without exactly one x, or with a part that is not a number, becomes 0 and is refused
    // below.
    const int width = wh.size() == 2 ? wh[0].toInt() : 0, height = wh.size() == 2 ? wh[1].toInt() : 0;
    const double duration = parser.value(seconds).toDouble();
    if (width <= 0 || height <= 0 || duration <= 0) {
        std::fprintf(stderr, "quillora-live-test: bad --size or --seconds\n");
        return 2;
    }
    if (parser.isSet(ca)) {
        QFile f(parser.value(ca));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "quillora-live-test: can't read %s\n", qPrintable(parser.value(ca)));
            return 2;
        }
        const auto certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
        // The certificates are added to the default configuration, so the usual ones still count.
        // This has to come before the stream connects, because a socket takes the default as it
        // stands when it is created.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(certs);
        QSslConfiguration::setDefaultConfiguration(conf);
    }

    std::shared_ptr<LiveStream> stream;
    try {
        stream = LiveStream::create(args[0].toStdString(), args[1].toStdString(), width, height,
                                    parser.value(bitrate).toInt(), !parser.isSet(silent));
    } catch (const LiveStream::Problem& p) {
        std::fprintf(stderr, "Couldn't go live: %s\n", p.text().c_str());
        return 1;
    }
    std::printf("connecting to %s port %d, application %s%s\n", stream->address().host.c_str(),
                int(stream->address().port), stream->address().app.c_str(), stream->address().tls ? " (TLS)" : "");
    std::fflush(stdout);

    // Failure is assumed until the stream has been live and has ended without a complaint.
    int exitCode = 1;
    double liveSince = -1;
    stream->onState = [&](const LiveStream::State& s) {
        // Using app as the context runs this on the main thread, where the timer also reads
        // liveSince. The state is copied because the call may be queued and run after the handler
        // has returned; the locals taken by reference last until exec is over.
        QMetaObject::invokeMethod(&app, [&, s] {
            if (s.kind == LiveStream::State::Kind::live) {
                liveSince = platform::HostClock::now();
                std::printf("live\n");
            } else if (s.kind == LiveStream::State::Kind::ended) {
                if (s.sentence) {
                    std::printf("The stream stopped. %s\n", s.sentence->c_str());
                } else {
                    std::printf("Stream ended. %llu pictures left out for congestion.\n",
                                static_cast<unsigned long long>(stream->dropped()));
                    exitCode = liveSince >= 0 ? 0 : 1;
                }
                // Give the polite goodbye time to leave before the process ends.
                QTimer::singleShot(500, &app, [&] { app.quit(); });
            }
            std::fflush(stdout);
        });
    };
    stream->onCongested = [](bool on) {
        std::printf(on ? "congested: leaving pictures out\n" : "caught up\n");
        std::fflush(stdout);
    };

    platform::PixelBufferPool pool(width, height, 4);
    int frame = 0;
    double nextPicture = 0, audioClock = -1, phase = 0;
    bool stopped = false;
    std::vector<float> block(480);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Returning once stopped is set keeps stop from being called a second time while the
        // goodbye is under way.
        if (liveSince < 0 || stopped)
            return;
        const double now = platform::HostClock::now();
        if (now - liveSince >= duration) {
            // Done only once the server took everything: a server that stopped reading leaves bytes
            // waiting, and the stream then ends with its sentence instead.
            if (stream->unsent() == 0) {
                stopped = true;
                stream->stop();
            }
            return;
        }
        // A picture is due a thirtieth of a second after the last due time, not after the last
        // tick, so small timer delays don't add up. After a long stall the due time moves up to
        // now: due at 10.000 but drawn at 10.100, the next is due at 10.100 rather than 10.033,
        // which avoids a burst. When the pool has no buffer the picture is skipped and the time
        // still moves on.
        if (now >= nextPicture) {
            if (auto p = pool.take()) {
                drawPattern(*p, frame++);
                stream->encode(p, now);
            }
            nextPicture = std::max(nextPicture + 1.0 / 30, now);
        }
        // Sound starts at the first tick after going live, on the same clock as the pictures, so
        // their times can be compared.
        if (audioClock < 0)
            audioClock = now;
        // One block is 480 samples, 0.01 s at 48000 a second. The loop sends each block whose time
        // has fully passed: 35 ms behind gives three blocks and leaves 5 ms for later. Sound is
        // caught up in full where pictures are skipped, so the tone has no gaps.
        while (audioClock + 0.01 <= now) {
            for (float& s : block) {
                s = float(0.3 * std::sin(phase));
                phase += 2 * M_PI * 440 / 48000;
            }
            // The phase carries over to the next block, so the wave joins without a click. A block
            // holds 4.4 turns of the tone, and dropping whole turns keeps the number small.
            phase = std::fmod(phase, 2 * M_PI);
            stream->appendAudio(block.data(), int(block.size()), audioClock);
            audioClock += 0.01;
        }
    });
    // The handlers are in place before start, so no early state is missed. Ticks arrive only once
    // exec runs.
    tick.start(5);
    stream->start();
    app.exec();
    return exitCode;
}

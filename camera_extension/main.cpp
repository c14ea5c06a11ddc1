// quillora-camera: owns the "Quillora" virtual camera (a v4l2loopback output device), relays the
// application's pictures to it and shows a placeholder while none arrive.

#include "camera_extension/DeviceSource.h"
#include "camera_extension/FrameWriter.h"
#include "camera_extension/SinkServer.h"
#include "camera_extension/protocol/SinkProtocol.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#ifndef QUILLORA_VERSION
#define QUILLORA_VERSION "0"
#endif

namespace {

void usage(FILE* to)
{
    std::fprintf(to,
                 "Usage: quillora-camera [--device /dev/videoN | --output FILE] [--socket PATH]\n"
                 "\n"
                 "Publishes the Quillora virtual camera. Without --device it uses the v4l2loopback\n"
                 "device labelled \"%s\" (sudo modprobe v4l2loopback card_label=%s exclusive_caps=1).\n"
                 "  --device PATH   the v4l2loopback device to write to\n"
                 "  --output FILE   write YUYV 1920x1080 pictures to a file or pipe instead\n"
                 "  --socket PATH   where the application connects (default $XDG_RUNTIME_DIR/%s)\n"
                 "  --version       print the version and exit\n",
                 sinkproto::kDeviceLabel, sinkproto::kDeviceLabel, sinkproto::kSocketName);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device;
    std::string output;
    std::string socket = sinkproto::socketPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--version") {
            std::printf("quillora-camera %s\n", QUILLORA_VERSION);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--device" && hasValue) {
            device = argv[++i];
        } else if (arg == "--output" && hasValue) {
            output = argv[++i];
        } else if (arg == "--socket" && hasValue) {
            socket = argv[++i];
        } else {
            std::fprintf(stderr, "quillora-camera: unknown or incomplete option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (socket.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime)
            std::fprintf(stderr,
                         "quillora-camera: the socket path in XDG_RUNTIME_DIR (%s) is too long; give --socket PATH\n",
                         runtime);
        else
            std::fprintf(stderr, "quillora-camera: XDG_RUNTIME_DIR is not set; give --socket PATH\n");
        return 2;
    }

    // One helper per user: leave the device alone when another one already drives it.
    if (camera::SinkServer::serving(socket)) {
        std::fprintf(stderr, "quillora-camera: another quillora-camera already serves %s\n", socket.c_str());
        return 1;
    }
    // Opened before the stop signals are blocked: a FIFO waits here for its reader.
    std::string error;
    std::unique_ptr<camera::FrameWriter> writer;
    if (!output.empty()) {
        writer = camera::openFileWriter(output, error);
    } else {
        if (device.empty())
            device = camera::findDeviceByLabel(sinkproto::kDeviceLabel, "/sys/class/video4linux");
        if (device.empty())
            error = std::string("no v4l2loopback device labelled \"") + sinkproto::kDeviceLabel +
                    "\" (load it with: sudo modprobe v4l2loopback card_label=" + sinkproto::kDeviceLabel +
                    " exclusive_caps=1)";
        else
            writer = camera::openV4l2Writer(device, error);
    }
    if (!writer) {
        std::fprintf(stderr, "quillora-camera: %s\n", error.c_str());
        return 1;
    }
    // SIGTERM and SIGINT end the program in order (the main thread waits for them); every thread
    // started below inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Fonts for the placeholder; the program shows no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    qCInfo(camera::lcExtension).noquote() << "publishing on" << QString::fromStdString(writer->describe());

    camera::DeviceSource source(std::move(writer));
    camera::SinkServer server(source, socket, QUILLORA_VERSION);
    if (!server.listen(error)) {
        std::fprintf(stderr, "quillora-camera: %s\n", error.c_str());
        return 1;
    }
    // We are the device's writer for as long as we run: readers always get a picture.
    source.startSource();
    server.start();

    int received = 0;
    sigwait(&stopSignals, &received);
    qCInfo(camera::lcExtension) << "stopping on signal" << received;
    server.stop();
    source.stopSource();
    source.flush();
    return 0;
}

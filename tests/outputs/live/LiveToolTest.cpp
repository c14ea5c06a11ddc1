// quillora-live-test against hostile scripted servers: what it prints and the result it gives.
#include "tests/support/FakePeer.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Given to each tool run as its second argument, so a test can check that the output does not
// repeat it.
const QString secretKey = "sk-tool-0123-SECRET";

// The command name is the first AMF0 value of a type 20 message. Another type, an empty payload or
// a first value that is not a string gives an empty name, which matches no branch in serverThat.
std::string firstString(const FakePeer::Got& g)
{
    auto v = outputs::Amf0::decodeAll(g.payload);
    return (g.type == 20 && !v.empty() && v[0].isString()) ? v[0].string : std::string();
}

Bytes statusInfo(const std::string& level, const std::string& code, const std::string& description)
{
    using namespace outputs;
    return Amf0::object(
        {{"level", Amf0::string(level)}, {"code", Amf0::string(code)}, {"description", Amf0::string(description)}});
}

// Takes the connection and the stream; at "publish" calls `atPublish` instead of starting it.
FakePeer::Script serverThat(std::function<void(FakePeer&)> atPublish)
{
    // The callback is captured by value because the returned script runs after this function has
    // ended.
    return [atPublish](FakePeer& p, const FakePeer::Got& g) {
        using namespace outputs;
        const std::string name = firstString(g);
        if (name == "connect") {
            // The four bytes are big-endian: 0x00001000 is 4096.
            p.send(2, 1, 0, {0, 0, 0x10, 0});  // chunks of 4096, as the tool sends
            p.command({Amf0::string("_result"), Amf0::number(1), Amf0::null(),
                       statusInfo("status", "NetConnection.Connect.Success", "")});
        } else if (name == "createStream") {
            // The reply number is fixed at 4 rather than read from the request, so the script
            // relies on the tool numbering its createStream that way. The last value, 1, is the
            // stream the onStatus replies are later sent on.
            p.command({Amf0::string("_result"), Amf0::number(4), Amf0::null(), Amf0::number(1)});
        } else if (name == "publish") {
            atPublish(p);
        }
        return true;
    };
}

struct ToolRun {
    // Stays -1 unless the tool exits by itself, so a crash cannot pass for the exit code 1 that
    // the tests expect.
    int exitCode = -1;
    QString output;
};

ToolRun runTool(int port, const QStringList& extra = {})
{
    QProcess tool;
    // With both channels in one text, the checks for the key and for escape characters cover
    // standard error too.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QUILLORA_LIVE_TEST_TOOL,
               QStringList{"rtmp://127.0.0.1:" + QString::number(port) + "/live", secretKey} + extra);
    ToolRun run;
    // The stall test alone needs more than 12 seconds, hence the long wait. After a kill the
    // second wait lets the process end before its status and output are read.
    if (!tool.waitForFinished(90000)) {
        tool.kill();
        tool.waitForFinished();
        run.output = "(did not finish)\n";
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.output += QString::fromUtf8(tool.readAll());
    return run;
}

TEST(LiveTool, PrintsAServersRefusalPlainAndShort)
{
    // A title change, a screen clear, colours, a line break and a long tail, all in one
    // description.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[1;31mStream key\x1b[0m not\r\naccepted " +
                                std::string(600, '!');
    FakePeer peer(serverThat([&](FakePeer& p) {
        using namespace outputs;
        p.command({Amf0::string("onStatus"), Amf0::number(0), Amf0::null(),
                   statusInfo("error", "NetStream.Publish.BadName", hostile)},
                  5, 1);
    }));
    const ToolRun run = runTool(peer.port(), {"--seconds", "1"});
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    // The escape sequences vanish whole, the line break becomes one space, and the rest is cut to
    // 120 characters: 24 of text, 95 exclamation marks and the ellipsis.
    const QString said = "The stream stopped. The server refused the stream (Stream key not accepted " +
                         QString(95, QChar(0x21)) + QChar(0x2026) + "). Check the stream key.\n";
    EXPECT_TRUE(run.output.contains(said)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QChar(0x1b))) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(secretKey));
}

TEST(LiveTool, AServerThatStopsReadingIsAFailure)
{
    FakePeer peer(serverThat([](FakePeer& p) {
                      using namespace outputs;
                      p.command({Amf0::string("onStatus"), Amf0::number(0), Amf0::null(),
                                 statusInfo("status", "NetStream.Publish.Start", "go")},
                                5, 1);
                      p.stopReading();
                  }),
                  true, 4096);
    // A second of test pattern is more than its small window holds.
    const ToolRun run = runTool(peer.port(), {"--seconds", "1"});
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    // Shows that publishing had begun, so the failure comes from the stalled sending and not from
    // a refused start.
    EXPECT_TRUE(run.output.contains("live\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("The stream stopped. The server stopped taking the stream (nothing could be "
                                    "sent to it for 12 seconds).\n"))
        << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("Stream ended.")) << run.output.toStdString();
}

}  // namespace

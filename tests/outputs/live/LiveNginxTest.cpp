// The real peer: a private nginx with the RTMP module on loopback, recording what it receives, and a
// TLS front with a self-signed certificate for rtmps. quillora-live-test publishes 5 seconds of test
// pattern and tone; ffprobe reads the recording back.
#include "tests/support/NginxRtmp.h"

#include <gtest/gtest.h>

using namespace live_testing;

namespace {

const QString secretKey = "quillora-test-KEY-5d1e";

class LiveNginx : public testing::Test {
protected:
    void SetUp() override
    {
        if (!nginxInstalled())
            GTEST_SKIP() << "nginx with the RTMP and stream modules is not installed";
        QString problem;
        ASSERT_TRUE(server_.start(problem)) << problem.toStdString();
    }

    // Publishes through the tool and returns its output.
    QString publish(const QString& url, const QStringList& extra = {})
    {
        int rc = -1;
        const QString out = run(QUILLORA_LIVE_TEST_TOOL, QStringList{url, secretKey, "--seconds", "5"} + extra, &rc);
        EXPECT_EQ(rc, 0) << out.toStdString() << server_.log().toStdString();
        EXPECT_FALSE(out.contains(secretKey)) << out.toStdString();
        return out;
    }

    void expectRecording()
    {
        const QString file = server_.recording();
        ASSERT_FALSE(file.isEmpty()) << server_.log().toStdString();
        const Probe p = NginxRtmp::probe(file);
        ASSERT_TRUE(p.ok) << p.text.toStdString();
        EXPECT_TRUE(p.video) << p.text.toStdString();
        EXPECT_EQ(p.videoCodec, "h264");
        EXPECT_EQ(p.width, 1280);
        EXPECT_EQ(p.height, 720);
        EXPECT_GE(p.videoPackets, 30) << p.text.toStdString();
        EXPECT_TRUE(p.audio) << p.text.toStdString();
        EXPECT_EQ(p.audioCodec, "aac");
        EXPECT_GE(p.audioPackets, 100) << p.text.toStdString();
        EXPECT_GT(p.duration, 4.0) << p.text.toStdString();
        EXPECT_LT(p.duration, 7.0) << p.text.toStdString();
        // It plays back: every picture and sound frame decodes without an error line.
        EXPECT_EQ(NginxRtmp::decodeProblem(file), QString());
    }

    NginxRtmp server_;
};

TEST_F(LiveNginx, PublishesOverRtmpAndPlaysBack)
{
    publish(server_.rtmpUrl());
    expectRecording();
}

TEST_F(LiveNginx, PublishesOverRtmpsWithVerifiedCertificate)
{
    publish(server_.rtmpsUrl(), {"--ca", server_.certificate()});
    expectRecording();
}

TEST_F(LiveNginx, RefusesAnUntrustedCertificate)
{
    int rc = -1;
    const QString out = run(QUILLORA_LIVE_TEST_TOOL, {server_.rtmpsUrl(), secretKey, "--seconds", "1"}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("The stream stopped. Couldn't reach the server (")) << out.toStdString();
    EXPECT_TRUE(server_.recordings().isEmpty());
}

TEST_F(LiveNginx, UnknownApplicationIsRefused)
{
    int rc = -1;
    const QString out = run(QUILLORA_LIVE_TEST_TOOL,
                            {QString("rtmp://127.0.0.1:%1/nosuchapp").arg(server_.rtmpPort()), secretKey, "--seconds",
                             "1"},
                            &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("The stream stopped. The server")) << out.toStdString();
}

}  // namespace

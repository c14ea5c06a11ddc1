// The picture tools started with no display at all (no DISPLAY, no WAYLAND_DISPLAY, no
// QT_QPA_PLATFORM), as over ssh, from a script or in a CI job: each gets as far as its own work and
// answers with its own sentence, instead of aborting in Qt's platform plugin.

#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct ToolCase {
    const char* name;
    const char* program;
    QStringList args;  // "@" stands for the test's temporary folder
    int exitCode;
    const char* says;  // on standard error or output
};

using quillora::test::PrintTo;

class PictureToolWithoutADisplay : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PictureToolWithoutADisplay, DrawsOffscreen)
{
    const ToolCase& c = GetParam();
    quillora::test::TempDir dir;
    QStringList args;
    for (const QString& a : c.args)
        args << QString(a).replace('@', QString::fromStdString(dir.str()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QString::fromUtf8(c.program), args);
    ASSERT_TRUE(tool.waitForFinished(100'000)) << c.program << " did not end";
    const std::string said = tool.readAll().toStdString();
    EXPECT_EQ(said.find("platform plugin"), std::string::npos) << said;
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(tool.exitCode(), c.exitCode) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PictureToolWithoutADisplay,
    ::testing::Values(
        ToolCase{"looks", FACETTA_LOOKS, {"@/missing.png", "@/out.png"}, 1, "Can't read the picture"},
        ToolCase{"faces", FACETTA_FACES, {"paint", "@/missing.png", "@/sheets"}, 1, "Can't read the picture"},
        ToolCase{"bodies", FACETTA_BODIES, {"@/out.png", "--photo", "@/missing.png"}, 1, "Couldn't read the photo"},
        ToolCase{"wear", FACETTA_WEAR, {"@/missing.png", "@/out.png"}, 1, "Couldn't read the picture"},
        ToolCase{
            "animal_faces", FACETTA_ANIMAL_FACES, {"@/missing.png", "@/out.png"}, 1, "Couldn't read the picture"},
        ToolCase{"contact_sheet", QUILLORA_CONTACT_SHEET, {"@/sheet.png", "@/no-art"}, 1, ""},
        ToolCase{"shots", QUILLORA_SHOTS, {}, 2, "usage: quillora-shots DIR"}),
    quillora::test::RowName());

}  // namespace

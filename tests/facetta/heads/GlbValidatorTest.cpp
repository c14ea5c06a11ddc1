// Every GLB the project writes passes the Khronos validator (run with node; setup fetches it).

#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <filesystem>

TEST(GlbValidator, WrittenModelsPass)
{
    // QUILLORA_SOURCE_DIR must be a string literal: the compiler joins it to the path that
    // follows.
    const std::filesystem::path validator = QUILLORA_SOURCE_DIR "/resources/validator/gltf-validator";
    const QString node = QStandardPaths::findExecutable("node");
    // findExecutable gives an empty string when node is not on the PATH. The test then skips
    // instead of failing, so a machine without the setup still gets a usable run.
    if (node.isEmpty() || !std::filesystem::exists(validator / "package.json"))
        GTEST_SKIP() << "node or the glTF validator is missing: run scripts/setup";
    quillora::test::TempDir dir;
    QStringList args{QUILLORA_SOURCE_DIR "/tests/facetta/heads/validator/validate.js",
                     QString::fromStdString(validator.string())};
    // ASSERT_TRUE leaves only this lambda, not the test. After a failed write the path is not
    // added, and the remaining models are still written and checked.
    auto add = [&](const char* name, quillora::test::ShapeOptions o) {
        const auto path = dir.path / name;
        ASSERT_TRUE(quillora::test::shapeWriter(o).write(path));
        args << QString::fromStdString(path.string());
    };
    quillora::test::ShapeOptions head;
    head.textured = true;
    head.rig = true;
    add("head.glb", head);
    quillora::test::ShapeOptions hat;
    hat.hatOnly = true;
    hat.faceWidth = true;
    add("hat.glb", hat);
    quillora::test::ShapeOptions mask;
    mask.eyeHoles = true;
    add("mask.glb", mask);
    // Every second quad has one triangle turned inside out and the file carries no normals, yet it
    // must still be valid glTF.
    quillora::test::ShapeOptions messy;
    messy.misWound = true;
    messy.normals = false;
    add("messy.glb", messy);
    QProcess run;
    // Error output joins standard output, so the one readAll below shows both in the failure
    // message.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(node, args);
    // False after two minutes, and also when node could not be started, so the exit code is read
    // only from a finished run.
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
}

// The busts and test shapes headgen makes at build time.
TEST(GlbValidator, TheBuiltHeadModelsPass)
{
    const std::filesystem::path validator = QUILLORA_SOURCE_DIR "/resources/validator/gltf-validator";
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty() || !std::filesystem::exists(validator / "package.json"))
        GTEST_SKIP() << "node or the glTF validator is missing: run scripts/setup";
    const std::filesystem::path heads = QUILLORA_HEADS_DIR;
    QStringList args{QUILLORA_SOURCE_DIR "/tests/facetta/heads/validator/validate.js",
                     QString::fromStdString(validator.string())};
    // The loop stops at the first absent model and names it, before node is started.
    for (const char* name : {"Sunlit_Seaside.glb", "Elderly_Man_Bust.glb", "fixtures/bearded.glb", "fixtures/hat.glb",
                             "fixtures/mask.glb", "fixtures/helmet.glb", "fixtures/shoulders.glb"}) {
        ASSERT_TRUE(std::filesystem::exists(heads / name)) << name;
        args << QString::fromStdString((heads / name).string());
    }
    // A QImage is null when its file is missing or cannot be decoded, so this one check covers
    // both.
    for (const char* picture : {"Sunlit_Seaside.png", "Elderly_Man_Bust.png"})
        EXPECT_FALSE(QImage(QString::fromStdString((heads / picture).string())).isNull()) << picture;
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(node, args);
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
}

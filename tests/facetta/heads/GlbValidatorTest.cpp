// Every GLB the project writes passes the Khronos validator (run with node; setup fetches it).

#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <filesystem>

TEST(GlbValidator, WrittenModelsPass)
{
    const std::filesystem::path validator = QUILLORA_SOURCE_DIR "/resources/validator/gltf-validator";
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty() || !std::filesystem::exists(validator / "package.json"))
        GTEST_SKIP() << "node or the glTF validator is missing: run scripts/setup";
    quillora::test::TempDir dir;
    QStringList args{QUILLORA_SOURCE_DIR "/tests/facetta/heads/validator/validate.js",
                     QString::fromStdString(validator.string())};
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
    quillora::test::ShapeOptions messy;
    messy.misWound = true;
    messy.normals = false;
    add("messy.glb", messy);
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(node, args);
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
}

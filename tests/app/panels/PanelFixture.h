/*
 * Gives each test a temporary folder holding its settings file, app data and recordings, and a
 * pipeline working inside it. SetUp starts the Qt application, opens the store and then calls
 * make(), which hands the pipeline a plain pointer to that store, so the store must exist first
 * and outlive it. Derived fixtures call this SetUp before they use the pipeline and this TearDown
 * after their own objects are gone.
 */
#pragma once
// A real Pipeline for the panel tests: settings in a temporary store, a camera that sends nothing,
// no sink, no sound. `restart` makes a new Pipeline over the same store, as a relaunch does.

#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include "app/Icons.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace panels {

inline pipeline::CameraInfo quietCamera()
{
    pipeline::CameraInfo c;
    c.id = "quiet";
    c.name = "Quiet Camera";
    return c;
}

class PanelFixture : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp(app::icons::installTheme);
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        make();
    }
    void TearDown() override { p.reset(); }

    void make()
    {
        auto cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        using quillora::test::fmt;
        cameras->devices.push_back(
            {quietCamera(), {fmt(1280, 720), fmt(1920, 1080), fmt(3840, 2160)}, fmt(1280, 720), 0, /*quiet=*/true});
        pipeline::Pipeline::Options o;
        o.defaults = store.get();
        o.appData = (dir.path() + "/data").toStdString();
        o.cameras = std::move(cameras);
        o.sink = std::make_unique<quillora::test::NoSink>();
        o.inhibitSleep = false;
        o.playSound = false;
        p = std::make_unique<pipeline::Pipeline>(std::move(o));
        // Recordings go below the temporary folder, so a test may delete or fill that folder
        // without touching the user's own videos.
        pipeline::Recording::Services recording;
        recording.folder = (dir.path() + "/Videos/Quillora").toStdString();
        p->recording().setServices(recording);
    }
    // The pipeline goes before the store it points to, and sync() comes before the file is read
    // again, or the new store could miss the latest values. Widgets built on the old pipeline must
    // be gone by now.
    void restart()
    {
        p.reset();
        store->sync();
        store = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        make();
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> store;
    std::unique_ptr<pipeline::Pipeline> p;
};

}  // namespace panels

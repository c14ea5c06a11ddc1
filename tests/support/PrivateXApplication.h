#pragma once
// A test environment that starts a private X server and a widgets application on it, once for the
// binary: for tests that draw with OpenGL. `app` stays null (and the tests skip) without Xvfb.
// Header only; its users link Qt Widgets and GoogleTest.

#include "tests/support/PrivateXServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace quillora::test {

class PrivateXApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        x = std::make_unique<PrivateXServer>(QStringLiteral("1366x768x24"));
        if (x->display().empty())
            return;
        qputenv("DISPLAY", QByteArray::fromStdString(x->display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "quillora_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    void TearDown() override { x.reset(); }

    // Registers the environment with GoogleTest (which owns it) and gives it back.
    static PrivateXApplication* install()
    {
        return static_cast<PrivateXApplication*>(::testing::AddGlobalTestEnvironment(new PrivateXApplication));
    }

    std::unique_ptr<PrivateXServer> x;
    QApplication* app = nullptr;
};

}  // namespace quillora::test

#pragma once
// Shared pieces of the Pipeline tests: a Qt application for the whole binary, a temporary folder and
// a quiet Pipeline set-up with fake cameras and a counting sink.

#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace pipeline::testing {

namespace fs = std::filesystem;

// Every Pipeline test runs with one QGuiApplication.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { quillora::test::guiApp(); }
};

inline const bool qtRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    return true;
}();

using quillora::test::CountingSink;
using quillora::test::FakeCameraStream;
using quillora::test::FakeCameraSystem;
using quillora::test::fmt;
using quillora::test::pumpUntil;
using quillora::test::quietOptions;
using quillora::test::TempDir;
using quillora::test::waitUntil;
using namespace std::chrono_literals;

}  // namespace pipeline::testing

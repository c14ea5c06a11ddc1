// The developer switches that are read once per process: QV_MASK_LEAD (how far an old person mask is
// pushed ahead along its motion), QV_NO_PARTS (no region or quarter searches in a full face pass) and
// QV_ALLOW_NAP (no sleep inhibit). Each row runs this program again with the switch set as the row
// says, and the child checks the behaviour through the engine, the tracker or the Pipeline.
#include "../PipelineTestSupport.h"

#include "facetta/engine/EngineSeam.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/faces/FaceTracker.h"
#include "tests/support/Rows.h"

#include <QProcess>

#include <fstream>
#include <optional>
#include <string>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using quillora::test::PrintTo;

enum class Check { maskLead, noParts, allowNap };

struct SwitchRow {
    const char* name;
    Check check;
    const char* variable;
    std::optional<std::string> value;  // none: not set
    int expected;  // mask lead: columns moved; parts: region searches; nap: 1 while the Pipeline keeps busy
};

const SwitchRow kRows[] = {
    {"LeadAbsent", Check::maskLead, "QV_MASK_LEAD", std::nullopt, 2},
    {"LeadZero", Check::maskLead, "QV_MASK_LEAD", "0", 0},
    {"LeadNegative", Check::maskLead, "QV_MASK_LEAD", "-1", 0},
    {"LeadHalf", Check::maskLead, "QV_MASK_LEAD", "0.5", 1},
    {"LeadDouble", Check::maskLead, "QV_MASK_LEAD", "2", 4},
    {"LeadCappedAtFivePercent", Check::maskLead, "QV_MASK_LEAD", "8", 5},
    {"LeadUnreadable", Check::maskLead, "QV_MASK_LEAD", "fast", 2},
    {"PartsAbsent", Check::noParts, "QV_NO_PARTS", std::nullopt, 2},
    {"PartsOne", Check::noParts, "QV_NO_PARTS", "1", 0},
    {"PartsEmpty", Check::noParts, "QV_NO_PARTS", "", 0},
    {"PartsZero", Check::noParts, "QV_NO_PARTS", "0", 0},
    {"NapAbsent", Check::allowNap, "QV_ALLOW_NAP", std::nullopt, 1},
    {"NapOne", Check::allowNap, "QV_ALLOW_NAP", "1", 0},
    {"NapEmpty", Check::allowNap, "QV_ALLOW_NAP", "", 0},
    {"NapZero", Check::allowNap, "QV_ALLOW_NAP", "0", 0},
};

constexpr const char* kRowVariable = "QUILLORA_SWITCH_ROW";

// ------------------------------------------------------------------ what each switch changes

// A 100 × 100 mask, white on its left half, moving right at 0.2 of the picture per second and last
// made 0.1 s ago: the columns its white edge moves by in one frame's lead.
int maskLeadColumns()
{
    auto engine = std::make_unique<facetta::FilterEngine>(QUILLORA_ART_DIR, facetta::FaceStages{});
    facetta::EngineSettings s = engine->settings();
    s.asyncTracking = true;
    engine->setSettings(s);
    facetta::image::Img mask = facetta::image::Img::clear(cv::Rect(0, 0, 100, 100));
    mask.px.setTo(cv::Scalar(0, 0, 0, 255));
    mask.px.colRange(0, 50).setTo(cv::Scalar::all(255));
    facetta::EngineSeam::setMask(*engine, mask, QPointF(0.2, 0), 0.1);
    facetta::EngineSeam::leadMask(*engine);
    const auto& led = facetta::EngineSeam::mask(*engine);
    int white = 0;
    for (int x = 0; x < 100; ++x)
        white += led->px.at<cv::Vec4b>(50, x)[1] > 127;
    return white - 50;
}

// Reports one face in every whole-picture pass and counts the region searches asked of it.
class CountingFinder : public facetta::FaceFinder {
public:
    int regions = 0;
    bool faces(const cv::Mat&, double, const cv::Mat&, const std::optional<facetta::FaceObservation>&,
               std::vector<facetta::FaceObservation>& out) override
    {
        facetta::FaceObservation o;
        o.box = QRectF(700, 300, 100, 120);
        auto n = [](double x, double y) { return QPointF(x / 1000, y / 800); };
        o.landmarks.leftEye = {n(728, 400), n(730, 401), n(732, 400)};
        o.landmarks.rightEye = {n(768, 400), n(770, 401), n(772, 400)};
        o.landmarks.outerLips = {n(745, 350), n(755, 350), n(750, 345)};
        out = {o};
        return true;
    }
    bool facesInRegion(const cv::Mat&, QRectF, std::vector<facetta::FaceObservation>& out) override
    {
        ++regions;
        out.clear();
        return true;
    }
    bool animals(const cv::Mat&, double, QSizeF, std::vector<facetta::PetHeadPoints>& out) override
    {
        out.clear();
        return true;
    }
};

// One full pass with a hint far from the found face and the quarter search asked for.
int regionSearches()
{
    auto finder = std::make_unique<CountingFinder>();
    CountingFinder* counts = finder.get();
    facetta::FaceTracker tracker(std::move(finder));
    const cv::Mat frame(800, 1000, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    const auto result = tracker.track(frame, true, false, QPointF(0, 0), true, {{QPointF(150, 600), 80}}, true);
    EXPECT_TRUE(result.full);
    EXPECT_EQ(result.faces.size(), 1u);
    return counts->regions;
}

// Whether a Pipeline asked to keep the desktop awake does.
int keepsBusy()
{
    TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    Pipeline::Options o = quietOptions(store, dir.path);
    o.inhibitSleep = true;
    Pipeline p(std::move(o));
    return p.busy() ? 1 : 0;
}

// ------------------------------------------------------------------ the rows

class DeveloperSwitch : public ::testing::TestWithParam<SwitchRow> {};

TEST_P(DeveloperSwitch, ChangesWhatItShouldInAFreshProcess)
{
    const SwitchRow& row = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const SwitchRow& r : kRows)
        env.remove(r.variable);
    if (row.value)
        env.insert(row.variable, QString::fromStdString(*row.value));
    env.insert(kRowVariable, row.name);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_also_run_disabled_tests"),
                                                   QStringLiteral("--gtest_filter=DISABLED_SwitchChild.*")});
    ASSERT_TRUE(child.waitForFinished(120'000)) << "the child did not end";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, DeveloperSwitch, ::testing::ValuesIn(kRows), quillora::test::RowName());

// Run only by the rows above, in a process of its own with the row's switch set.
TEST(DISABLED_SwitchChild, OneRow)
{
    const QByteArray wanted = qgetenv(kRowVariable);
    ASSERT_FALSE(wanted.isEmpty()) << "runs only as a row's child";
    const SwitchRow* row = nullptr;
    for (const SwitchRow& r : kRows)
        if (wanted == r.name)
            row = &r;
    ASSERT_TRUE(row) << wanted.toStdString();
    switch (row->check) {
    case Check::maskLead: EXPECT_EQ(maskLeadColumns(), row->expected); break;
    case Check::noParts: EXPECT_EQ(regionSearches(), row->expected); break;
    case Check::allowNap: EXPECT_EQ(keepsBusy(), row->expected); break;
    }
}

}  // namespace

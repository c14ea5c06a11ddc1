// The tracker's passes around its finder: full and seeded passes, hint and quarter searches, pets on
// every second call, the seed's choice. The finder here reports faces the test places, so the rules
// can be checked to the pixel; the neural finder is checked on real pictures elsewhere.

#include "facetta/faces/FaceTracker.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace facetta;

namespace {

// Each test puts face and pet results into a fake finder, runs the tracker on a black frame, then
// checks both the faces that come back and what the finder was asked for. The fixture hands the
// fake over to the tracker but keeps a raw pointer, so results can be changed between passes. The
// tracker carries its seed, pass count and held pets from one call to the next, which is why the
// order of passes inside a test matters. This frame size is shared by the helpers to turn pixels
// into fractions of the picture, with y up.
const QSizeF kFrame(1000, 800);

// A face whose centre lands on `centre` with the given contour width (pixels).
FaceObservation faceAt(QPointF centre, double width)
{
    // Eyes 0.3 widths apart; contour symmetric with its lowest point 0.8 widths below the eyes:
    // centre = eye midpoint + (0, 0.09 * -0.8 w).
    const double e = 0.3 * width, drop = 0.8 * width;
    // Lifts the eyes by exactly what the centre rule takes off again. For width 100 the drop is
    // 80, so the eyes sit 7.2 pixels above the wanted centre.
    const QPointF m(centre.x(), centre.y() + 0.09 * drop);
    // Landmarks are given as fractions of the frame, while the box below stays in pixels. Mixing
    // the two would put the face somewhere else.
    auto n = [](double x, double y) { return QPointF(x / kFrame.width(), y / kFrame.height()); };
    FaceObservation o;
    // With y up, the rectangle's smaller y is the chin and its height is 1.1 widths. Its middle is
    // therefore 0.178 widths below the face centre, 17.8 pixels for width 100, but x is the same.
    // Tests that compare box centres rely on x only.
    o.box = QRectF(m.x() - width / 2, m.y() - drop, width, drop + 0.3 * width);
    // The four points lie evenly around (cx, m.y()), so their mean is exactly the eye's intended
    // position.
    auto eye = [&](double cx) {
        return std::vector<QPointF>{n(cx - 2, m.y()), n(cx, m.y() + 1), n(cx + 2, m.y()), n(cx, m.y() - 1)};
    };
    o.landmarks.leftEye = eye(m.x() - e / 2);
    o.landmarks.rightEye = eye(m.x() + e / 2);
    o.landmarks.outerLips = {n(m.x() - 5, m.y() - 0.5 * drop), n(m.x() + 5, m.y() - 0.5 * drop),
                             n(m.x(), m.y() - 0.55 * drop)};
    // The middle point is the lowest and sits straight below the eye midpoint, which keeps the
    // face upright; the outer two are exactly one width apart, the value tests expect back as
    // faceW.
    o.landmarks.faceContour = {n(m.x() - width / 2, m.y()), n(m.x(), m.y() - drop), n(m.x() + width / 2, m.y())};
    return o;
}

// Answers from lists the test fills and records each request. It never looks at pixels, so a
// result depends only on those lists and on the region asked for.
class FakeFinder : public FaceFinder {
public:
    std::vector<FaceObservation> whole;                      // faces of every whole-picture pass
    std::vector<std::pair<QRectF, FaceObservation>> inside;  // faces a region search can find
    std::vector<PetHeadPoints> pets;
    bool fail = false;

    std::vector<QRectF> regions;  // what was asked
    // One entry per whole-picture call, true when the tracker passed a seed. Region searches add
    // nothing here.
    std::vector<bool> seeded;
    int animalRuns = 0;
    cv::Size lastPicture;

    bool faces(const cv::Mat& picture, double, const cv::Mat&, const std::optional<FaceObservation>& seed,
               std::vector<FaceObservation>& out) override
    {
        lastPicture = picture.size();
        seeded.push_back(seed.has_value());
        // The faces are filled in even when the call reports failure, so a failing pass shows that
        // the tracker goes by the return value and not by what is left in the list.
        out = whole;
        return !fail;
    }
    bool facesInRegion(const cv::Mat&, QRectF region, std::vector<FaceObservation>& out) override
    {
        regions.push_back(region);
        out.clear();
        for (const auto& [area, face] : inside) {
            // The box is in pixels and the region in fractions, so the box centre is converted
            // before the test. A face counts as found by its box centre alone, even if part of it
            // sticks out of the region.
            const QPointF c = face.box.center();
            if (region.contains(QPointF(c.x() / kFrame.width(), c.y() / kFrame.height())))
                out.push_back(face);
        }
        return true;
    }
    bool animals(const cv::Mat&, double, QSizeF, std::vector<PetHeadPoints>& out) override
    {
        ++animalRuns;
        out = pets;
        return true;
    }
};

class TrackerPass : public testing::Test {
protected:
    void SetUp() override
    {
        auto f = std::make_unique<FakeFinder>();
        // Taken before the move, since the tracker owns the finder from then on. The pointer is
        // good only as long as the tracker lives.
        finder = f.get();
        tracker = std::make_unique<FaceTracker>(std::move(f));
    }
    // The defaults describe a plain pass with no extra searches, so a test names only what it
    // changes. The argument order differs from that of track().
    FaceTracker::Result pass(bool findAll = false, bool pets = false, std::vector<FaceTracker::Hint> hints = {},
                             bool quarter = false, QPointF near = {0, 0}, bool useFirst = true)
    {
        return tracker->track(frame, findAll, pets, near, useFirst, hints, quarter);
    }
    // The matrix takes rows before columns, hence height first.
    cv::Mat frame{int(kFrame.height()), int(kFrame.width()), CV_8UC4, cv::Scalar(0, 0, 0, 255)};
    FakeFinder* finder = nullptr;
    std::unique_ptr<FaceTracker> tracker;
};

}  // namespace

TEST_F(TrackerPass, FaceLandsWhereItWasPlaced)
{
    finder->whole = {faceAt({500, 400}, 100)};
    const auto r = pass();
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_NEAR(r.faces[0].center.x(), 500, 1e-6);
    EXPECT_NEAR(r.faces[0].center.y(), 400, 1e-6);
    EXPECT_NEAR(r.faces[0].faceW, 100, 1e-6);
}

TEST_F(TrackerPass, AnalysisPictureIsScaledToItsWidth)
{
    tracker->analysisWidth = 640;
    pass();
    // The height follows the width: 800 * 640 / 1000 = 512.
    EXPECT_EQ(finder->lastPicture, cv::Size(640, 512));
    tracker->analysisWidth = 0;  // out of range: the full frame
    pass(true);
    EXPECT_EQ(finder->lastPicture, cv::Size(1000, 800));
    tracker->analysisWidth = 1000;
    pass(true);
    EXPECT_EQ(finder->lastPicture, cv::Size(1000, 800));
}

TEST_F(TrackerPass, FullDetectionEveryFourthPassAndFindAllForcesOne)
{
    tracker->detectEvery = 4;
    finder->whole = {faceAt({500, 400}, 100)};
    std::vector<bool> full;
    for (int i = 0; i < 6; ++i)
        full.push_back(pass().full);
    // Passes 0 and 4 are full and those between are seeded. The seventh pass would be seeded too,
    // so its full flag can only come from findAll.
    EXPECT_EQ(full, (std::vector<bool>{true, false, false, false, true, false}));
    EXPECT_EQ(finder->seeded, (std::vector<bool>{false, true, true, true, false, true}));
    EXPECT_TRUE(pass(true).full);
}

TEST_F(TrackerPass, NoFaceOrFailureDropsTheSeed)
{
    tracker->detectEvery = 4;
    finder->whole = {faceAt({500, 400}, 100)};
    pass();
    EXPECT_TRUE(tracker->hasSeed());
    finder->fail = true;
    // This second pass is seeded, because the first one left a seed and the count has not come
    // round to a full detection.
    const auto failed = pass();
    EXPECT_TRUE(failed.faces.empty());
    EXPECT_FALSE(failed.full);  // the seeded pass's own flag
    EXPECT_FALSE(tracker->hasSeed());
    finder->fail = false;
    EXPECT_TRUE(pass().full);  // no seed: a full detection
    finder->whole.clear();
    pass(true);
    EXPECT_FALSE(tracker->hasSeed());
}

// All rows fit one limit: 1.5 times the larger of face width and hint size. That is 60 for 30 and
// 40, and 150 as soon as either one is 100, so the distances 59, 61, 149 and 151 fall just on each
// side.
struct HintCase {
    const char* name;
    double distance;  // from the face centre
    double faceWidth, hintSize;
    bool searched;
};

class TrackerHint : public TrackerPass, public testing::WithParamInterface<HintCase> {};

TEST_P(TrackerHint, SearchesOnlyWhereNoFaceIsNear)
{
    const HintCase& c = GetParam();
    finder->whole = {faceAt({500, 400}, c.faceWidth)};
    pass(false, false, {{QPointF(500 + c.distance, 400), c.hintSize}});
    EXPECT_EQ(finder->regions.size(), c.searched ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Distances, TrackerHint,
                         testing::Values(HintCase{"SmallAt59", 59, 30, 40, false},
                                         HintCase{"SmallAt61", 61, 30, 40, true},
                                         HintCase{"LargeWithinOneAndHalf", 149, 100, 40, false},
                                         HintCase{"LargeBeyondOneAndHalf", 151, 100, 40, true},
                                         HintCase{"HintSizeCounts", 149, 30, 100, false}),
                         quillora::test::RowName());

TEST_F(TrackerPass, HintRegionIsClippedToThePicture)
{
    // Near the bottom-left corner: side max(6 * 20, 0.3 * 800) = 240 around (10, 10).
    pass(false, false, {{QPointF(10, 10), 20}});
    ASSERT_EQ(finder->regions.size(), 1u);
    const QRectF r = finder->regions[0];
    // The unclipped square runs from -110 to 130 on both axes. Cutting it at 0 leaves 130 pixels,
    // which is 0.13 of the width but 0.1625 of the height.
    EXPECT_NEAR(r.left(), 0, 1e-9);
    EXPECT_NEAR(r.top(), 0, 1e-9);
    EXPECT_NEAR(r.width(), 130.0 / 1000, 1e-9);
    EXPECT_NEAR(r.height(), 130.0 / 800, 1e-9);
}

TEST_F(TrackerPass, HintRegionTooThinAfterClippingIsNotSearched)
{
    // Centre 118 pixels outside the right edge: 2 pixels (0.002) remain inside.
    pass(false, false, {{QPointF(1000 + 118, 400), 20}});
    EXPECT_TRUE(finder->regions.empty());
}

TEST_F(TrackerPass, FaceFoundTwiceAppearsOnce)
{
    const FaceObservation a = faceAt({300, 300}, 100);
    finder->whole = {a};
    // The hint's region covers both faces; the one already found is not added again.
    finder->inside = {{QRectF(), a}, {QRectF(), faceAt({450, 350}, 120)}};
    // The hint is about 158 pixels from the first face, beyond the limit of 150, so the search
    // does run. Its region then reports both faces, and the first must be recognised as already
    // found.
    const auto r = pass(false, false, {{QPointF(450, 350), 100}});
    ASSERT_EQ(finder->regions.size(), 1u);
    ASSERT_EQ(r.faces.size(), 2u);
    EXPECT_NEAR(r.faces[0].faceW, 120, 1e-6);  // widest first after the searches
    EXPECT_NEAR(r.faces[1].faceW, 100, 1e-6);
}

TEST_F(TrackerPass, QuartersTurnThroughThePicture)
{
    for (int i = 0; i < 5; ++i)
        pass(true, false, {}, true);
    ASSERT_EQ(finder->regions.size(), 5u);
    // Lower right, upper left, upper right, lower left, then the first again. Each part is 0.556
    // wide and starts at 0 or 0.444, so together they reach the far edge and overlap by 0.112 in
    // the middle.
    const QPointF origins[] = {{0.444, 0}, {0, 0.444}, {0.444, 0.444}, {0, 0}, {0.444, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(finder->regions[size_t(i)].left(), origins[i].x(), 1e-9);
        EXPECT_NEAR(finder->regions[size_t(i)].top(), origins[i].y(), 1e-9);
        EXPECT_NEAR(finder->regions[size_t(i)].width(), 0.556, 1e-9);
    }
}

TEST_F(TrackerPass, SeededPassesSearchNothingElse)
{
    tracker->detectEvery = 2;
    finder->whole = {faceAt({500, 400}, 100)};
    pass();
    finder->regions.clear();
    // The hint is 500 pixels from the face and would be searched in a full pass; pets and a
    // quarter are asked for as well. Only the pass being seeded keeps all three from running.
    const auto r = pass(false, true, {{QPointF(100, 100), 40}}, true);
    EXPECT_FALSE(r.full);
    EXPECT_TRUE(finder->regions.empty());
    EXPECT_EQ(finder->animalRuns, 0);
}

TEST_F(TrackerPass, PetsAreSearchedEverySecondCallAndHeldBetween)
{
    finder->pets = {PetHeadPoints{{400, 500}, {440, 500}, {420, 480}, 0.9, 0.9, 0.9}};
    const auto first = pass(true, true);
    EXPECT_EQ(finder->animalRuns, 1);
    ASSERT_EQ(first.faces.size(), 1u);
    EXPECT_TRUE(first.faces[0].isPet);
    // With the finder's list emptied, a pet in the second result can only be the one the tracker
    // held. The third call searches again, finds none and lets it go.
    finder->pets.clear();
    const auto second = pass(true, true);
    EXPECT_EQ(finder->animalRuns, 1);
    ASSERT_EQ(second.faces.size(), 1u);  // the same pet, held
    pass(true, true);
    EXPECT_EQ(finder->animalRuns, 2);
    EXPECT_TRUE(tracker->lastPets().empty());
}

TEST_F(TrackerPass, PetsComeAfterPeople)
{
    finder->whole = {faceAt({500, 400}, 100)};
    finder->pets = {PetHeadPoints{{100, 500}, {140, 500}, {120, 480}, 0.9, 0.9, 0.9}};
    const auto r = pass(true, true);
    ASSERT_EQ(r.faces.size(), 2u);
    EXPECT_FALSE(r.faces[0].isPet);
    EXPECT_TRUE(r.faces[1].isPet);
}

TEST_F(TrackerPass, SeedFollowsTheFaceNearestTheNearPoint)
{
    tracker->detectEvery = 2;
    finder->whole = {faceAt({300, 400}, 120), faceAt({700, 400}, 100)};
    // The near point is 10 pixels from the narrower face, which is second in the list, so choosing
    // the first or widest face would give the wrong seed.
    pass(false, false, {}, false, QPointF(690, 400), false);
    ASSERT_TRUE(tracker->hasSeed());
    // The seeded pass is cut where the chosen face was: check through the finder's next seed.
    struct SeedSpy : FakeFinder {
        std::optional<FaceObservation> got;
        bool faces(const cv::Mat& p, double s, const cv::Mat& f, const std::optional<FaceObservation>& seed,
                   std::vector<FaceObservation>& out) override
        {
            // Overwritten on each call, so after two passes it holds what the second one was given
            // and is empty if that pass had no seed.
            got = seed;
            return FakeFinder::faces(p, s, f, seed, out);
        }
    };
    auto spy = std::make_unique<SeedSpy>();
    SeedSpy* s = spy.get();
    FaceTracker t(std::move(spy));
    t.detectEvery = 2;
    s->whole = finder->whole;
    t.track(frame, false, false, QPointF(690, 400), false, {}, false);
    t.track(frame, false, false, QPointF(690, 400), false, {}, false);
    ASSERT_TRUE(s->got);
    EXPECT_NEAR(s->got->box.center().x(), 700, 1e-6);
    // Too far from every face: the first (widest) face is the seed.
    FaceTracker t2(std::make_unique<SeedSpy>());
    auto* s2 = static_cast<SeedSpy*>(t2.finder());
    s2->whole = finder->whole;
    t2.detectEvery = 2;
    // Both faces are about 360 pixels from this point: 200 across and 300 up.
    t2.track(frame, false, false, QPointF(500, 100), false, {}, false);
    t2.track(frame, false, false, QPointF(500, 100), false, {}, false);
    ASSERT_TRUE(s2->got);
    EXPECT_NEAR(s2->got->box.center().x(), 300, 1e-6);
}

TEST(TrackerUnavailable, MissingModelsFindNothingAndSayWhy)
{
    FaceTracker t(std::filesystem::temp_directory_path() / "quillora-no-models-here");
    EXPECT_FALSE(t.available());
    EXPECT_NE(t.unavailableReason().find("missing"), std::string::npos) << t.unavailableReason();
    cv::Mat frame(100, 100, CV_8UC4, cv::Scalar::all(0));
    EXPECT_TRUE(t.track(frame, true, true, {}, true, {}, true).faces.empty());
    EXPECT_FALSE(t.detectOne(frame));
}

// The preview's presenter presses: a press on no piece points, Shift-drag pans a zoomed slide, the
// wheel zooms the slide, and outside the vertical cut frame a quick click points while a long drag
// moves the frame.
#include "app/PreviewPress.h"
#include "tests/support/FilterStateFixture.h"

#include <optional>
#include <vector>

using namespace pipeline;
using namespace pipeline::testing;
using app::PreviewPress;

namespace {

class PresenterPress : public FilterFixture {
public:
    std::unique_ptr<PreviewPress> press;
    const QSizeF view{1600, 900};
    bool presenter = true;
    bool canZoom = true;
    double zoom = 2;
    std::vector<QPointF> pointedPicture, pointedScreen;
    int releases = 0;
    std::vector<QPointF> pans;
    std::vector<std::pair<double, std::optional<QPointF>>> zooms;
    // The vertical cut frame, centred.
    bool cutShown = false;
    std::vector<double> cutMoves;

    void SetUp() override
    {
        FilterFixture::SetUp();
        press = std::make_unique<PreviewPress>(*state);
        press->setView(view, false);
        PreviewPress::Slides s;
        s.presenter = [this] { return presenter; };
        s.zoom = [this] { return zoom; };
        s.canZoom = [this] { return canZoom; };
        s.zoomAt = [this](double f, std::optional<QPointF> at) { zooms.emplace_back(f, at); };
        s.pan = [this](double dx, double dy) { pans.emplace_back(dx, dy); };
        s.pointAt = [this](QPointF picture, QPointF screen) {
            pointedPicture.push_back(picture);
            pointedScreen.push_back(screen);
        };
        s.releasePoint = [this] { ++releases; };
        press->setSlides(std::move(s));
        press->setCutFrame({[this] { return cutShown; }, [] { return 0.5; },
                            [this](double dx) { cutMoves.push_back(dx); }, [](bool) {}});
    }
    QPointF at(double x, double y) const { return {x * view.width(), y * view.height()}; }
};

}  // namespace

TEST_F(PresenterPress, APressOnNoPiecePointsUntilReleased)
{
    press->setView(view, true);  // mirrored: the picture point turns, the screen point does not
    press->press(at(0.25, 0.5), false, 1.0);
    EXPECT_EQ(press->current(), PreviewPress::Press::point);
    press->drag(at(0.3, 0.5));
    press->release(at(0.3, 0.5), 1.5);
    ASSERT_EQ(pointedPicture.size(), 2u);
    EXPECT_DOUBLE_EQ(pointedPicture[0].x(), 0.75);
    EXPECT_DOUBLE_EQ(pointedScreen[0].x(), 0.25);
    EXPECT_DOUBLE_EQ(pointedScreen[1].x(), 0.3);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(press->current(), PreviewPress::Press::none);
}

TEST_F(PresenterPress, ShiftDragPansAZoomedSlideAlongTheScreen)
{
    press->setView(view, true);
    press->press(at(0.5, 0.5), true, 0);
    EXPECT_EQ(press->current(), PreviewPress::Press::slide);
    press->drag(at(0.6, 0.45));
    press->release(at(0.6, 0.45), 0.2);
    ASSERT_EQ(pans.size(), 1u);
    EXPECT_NEAR(pans[0].x(), 0.1, 1e-9) << "mirrored, the pan still follows the pointer";
    EXPECT_NEAR(pans[0].y(), -0.05, 1e-9);
    EXPECT_TRUE(pointedPicture.empty());
    // At the whole slide the same press points instead.
    zoom = 1;
    press->press(at(0.5, 0.5), true, 1);
    EXPECT_EQ(press->current(), PreviewPress::Press::point);
}

TEST_F(PresenterPress, TheWheelZoomsTheSlideWhenNothingIsSelected)
{
    EXPECT_TRUE(press->scroll(1, false, at(0.25, 0.75)));
    EXPECT_TRUE(press->scroll(10, true, at(0.5, 0.5)));
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_DOUBLE_EQ(zooms[0].first, 1.05);
    EXPECT_EQ(zooms[0].second, QPointF(0.25, 0.75));
    EXPECT_DOUBLE_EQ(zooms[1].first, 1.04);
    // Nothing to zoom and nothing selected: the scroll belongs to the enclosing view.
    canZoom = false;
    EXPECT_FALSE(press->scroll(1, false, at(0.5, 0.5)));
}

TEST_F(PresenterPress, OutsideTheCutFrameAQuickClickPointsAndADragMovesTheFrame)
{
    cutShown = true;
    // Quick and still: one point, then released.
    press->press(at(0.9, 0.5), false, 10.0);
    EXPECT_TRUE(pointedPicture.empty()) << "not yet: it may become a frame drag";
    press->release(at(0.9, 0.5), 10.2);
    EXPECT_EQ(pointedPicture.size(), 1u);
    EXPECT_EQ(releases, 1);
    // Long and still: nothing.
    press->press(at(0.9, 0.5), false, 20.0);
    press->release(at(0.9, 0.5), 21.0);
    EXPECT_EQ(pointedPicture.size(), 1u);
    EXPECT_EQ(releases, 1);
    // Moving more than 12 points drags the frame.
    press->press(at(0.9, 0.5), false, 30.0);
    press->drag(at(0.9, 0.5) + QPointF(13, 0));
    EXPECT_EQ(press->current(), PreviewPress::Press::cut);
    press->drag(at(0.9, 0.5) + QPointF(29, 0));
    press->release(at(0.9, 0.5) + QPointF(29, 0), 30.5);
    ASSERT_EQ(cutMoves.size(), 1u);
    EXPECT_NEAR(cutMoves[0], 16 / view.width(), 1e-9);
    // Presenter off: the press drags the frame at once.
    presenter = false;
    press->press(at(0.9, 0.5), false, 40.0);
    EXPECT_EQ(press->current(), PreviewPress::Press::cut);
}

// Window capture on a real X server: a private Xvfb with client windows of known content drawn by
// another program. The list, finding the window, pictures with crop and canvas from real pixels, a
// resize, and the window closing and coming back.
#include "capture/WindowBackground.h"
#include "capture/X11WindowSource.h"

#include "tests/capture/PrivateDisplay.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

using namespace capture;
using quillora::test::PrivateDisplay;
using quillora::test::pumpUntil;
using quillora::test::waitUntil;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb pixel(const platform::PixelBuffer& p, int x, int y)
{
    const std::uint8_t* px = p.row(y) + x * 4;
    return {px[2], px[1], px[0]};
}

::testing::AssertionResult near(Rgb got, Rgb want)
{
    if (std::abs(got.r - want.r) <= 8 && std::abs(got.g - want.g) <= 8 && std::abs(got.b - want.b) <= 8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got.r << "," << got.g << "," << got.b << " want " << want.r << "," << want.g << "," << want.b;
}

const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, canvas{28, 28, 31};

// The four quarters of a picture of the client window placed at `area` (pixels of `p`).
void expectQuarters(const platform::PixelBuffer& p, QRect area)
{
    const int qx = area.width() / 4, qy = area.height() / 4;
    EXPECT_TRUE(near(pixel(p, area.x() + qx, area.y() + qy), red));
    EXPECT_TRUE(near(pixel(p, area.x() + 3 * qx, area.y() + qy), green));
    EXPECT_TRUE(near(pixel(p, area.x() + qx, area.y() + 3 * qy), blue));
    EXPECT_TRUE(near(pixel(p, area.x() + 3 * qx, area.y() + 3 * qy), white));
}

const CapturableWindow* byTitle(const std::vector<CapturableWindow>& list, const std::string& title)
{
    for (const auto& w : list)
        if (w.title == title)
            return &w;
    return nullptr;
}

// What a WindowBackground gave, read on the main thread.
struct Seen {
    std::mutex mutex;
    platform::PixelBufferRef last;
    int frames = 0;
    std::vector<std::string> sentences;
    std::vector<WindowPick> found;

    platform::PixelBufferRef lastFrame()
    {
        std::lock_guard lock(mutex);
        return last;
    }
    int frameCount()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    int count(const std::string& sentence) const
    {
        return int(std::count(sentences.begin(), sentences.end(), sentence));
    }
};

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::coreApp();
        if (display.name().empty())
            GTEST_SKIP() << "needs Xvfb (scripts/packages)";
        qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
        std::string error;
        source = X11WindowSource::open(display.name().c_str(), error);
        ASSERT_TRUE(source) << error;
    }

    // Waits until the window of `title` is listed.
    const CapturableWindow* waitForWindow(const std::string& title)
    {
        const CapturableWindow* found = nullptr;
        waitUntil([&] {
            listing = WindowBackground::listWindows(*source);
            found = byTitle(listing.windows, title);
            return found != nullptr;
        });
        return found;
    }

    PrivateDisplay display;
    std::shared_ptr<X11WindowSource> source;
    WindowSource::Listing listing;
};

}  // namespace

TEST_F(X11Capture, ListsOtherApplicationsWindowsWithClassAndTitleAndTakesStills)
{
    display.openWindow("Quarters one", "Quilltest", 640, 360);
    display.openWindow("Too small", "Quilltiny", 200, 100);
    const CapturableWindow* w = waitForWindow("Quarters one");
    ASSERT_TRUE(w);
    EXPECT_TRUE(source->hasComposite());
    EXPECT_EQ(w->bundleID, "Quilltest");
    EXPECT_EQ(w->app, "Quilltest");
    EXPECT_EQ(w->frame, QSizeF(640, 360));
    EXPECT_FALSE(w->ownApplication);
    EXPECT_EQ(w->layer, 0);
    // The small window is on screen but below the list's minimum size.
    ASSERT_TRUE(waitUntil([&] { return byTitle(source->listWindows().windows, "Too small") != nullptr; }));
    EXPECT_EQ(byTitle(WindowBackground::listWindows(*source).windows, "Too small"), nullptr);

    // The small window covers its top left corner: that part is whole once its application has drawn
    // what was covered when the capture began.
    std::string error;
    platform::PixelBufferRef still;
    ASSERT_TRUE(waitUntil([&] {
        still = WindowBackground::snapshot(*source, *w, 360, error);
        return still && near(pixel(*still, 90, 50), red);
    })) << error;
    EXPECT_EQ(still->width(), 360);
    EXPECT_EQ(still->height(), 202);
    expectQuarters(*still, {0, 0, 360, 202});

    // A window over all of it: still its own pixels.
    display.openWindow("Cover", "Quillcover", 640, 360);
    ASSERT_TRUE(waitForWindow("Cover"));
    const CapturableWindow covered = *byTitle(listing.windows, "Quarters one");
    ASSERT_TRUE(waitUntil([&] {
        still = WindowBackground::snapshot(*source, covered, 640, error);
        return still && near(pixel(*still, 160, 90), red);
    })) << error;
    expectQuarters(*still, {0, 0, 640, 360});
}

TEST_F(X11Capture, ShowsTheWindowCropsFollowsAResizeAndFindsItAgainAfterItCloses)
{
    auto client = display.openWindow("Quarters one", "Quilltest", 640, 360);
    ASSERT_TRUE(waitForWindow("Quarters one"));
    const std::uint32_t firstID = byTitle(listing.windows, "Quarters one")->windowID;

    Seen seen;
    WindowPick pick{"Quilltest", "Quilltest", "Quarters one", std::nullopt, std::nullopt, {}};
    auto bg = std::make_unique<WindowBackground>(
        pick,
        [&](platform::PixelBufferRef p) {
            std::lock_guard lock(seen.mutex);
            seen.last = std::move(p);
            ++seen.frames;
        },
        [&](const std::string& s) { seen.sentences.push_back(s); },
        [&](const WindowPick& p) { seen.found.push_back(p); }, source);

    // Found by application and title; the number found is reported back.
    ASSERT_TRUE(pumpUntil([&] { return seen.frameCount() > 2; }));
    EXPECT_EQ(seen.count("Showing Quilltest: Quarters one as your background."), 1);
    ASSERT_EQ(seen.found.size(), 1u);
    EXPECT_EQ(seen.found[0].windowID, firstID);
    auto frame = seen.lastFrame();
    ASSERT_EQ(frame->width(), 640);
    ASSERT_EQ(frame->height(), 360);
    expectQuarters(*frame, {0, 0, 640, 360});

    // The top right quarter alone: green on its own 16:9 canvas, shown without waiting for the window.
    bg->setCrop(QRectF(0.5, 0, 0.5, 0.5));
    ASSERT_TRUE(pumpUntil([&] { return seen.lastFrame()->width() == 320; }));
    frame = seen.lastFrame();
    EXPECT_EQ(frame->height(), 180);
    EXPECT_TRUE(near(pixel(*frame, 2, 2), green));
    EXPECT_TRUE(near(pixel(*frame, 317, 177), green));
    // A tall crop (the left half): padded at the sides.
    bg->setCrop(QRectF(0, 0, 0.5, 1));
    ASSERT_TRUE(pumpUntil([&] { return seen.lastFrame()->width() == 640; }));
    frame = seen.lastFrame();
    EXPECT_EQ(frame->height(), 360);
    EXPECT_TRUE(near(pixel(*frame, 10, 180), canvas));
    EXPECT_TRUE(near(pixel(*frame, 170, 90), red));
    EXPECT_TRUE(near(pixel(*frame, 470, 270), blue));
    EXPECT_TRUE(near(pixel(*frame, 630, 180), canvas));
    bg->setCrop(std::nullopt);

    // A resize: the stream follows, the wider picture gets bands above and below.
    {
        Display* d = XOpenDisplay(display.name().c_str());
        ASSERT_TRUE(d);
        XResizeWindow(d, firstID, 800, 300);
        XSync(d, 0);
        XCloseDisplay(d);
    }
    ASSERT_TRUE(pumpUntil([&] { return seen.lastFrame()->width() == 800; }));
    frame = seen.lastFrame();
    EXPECT_EQ(frame->height(), 450);
    EXPECT_TRUE(near(pixel(*frame, 400, 30), canvas));
    expectQuarters(*frame, {0, 75, 800, 300});

    // The window closes: the sentence within a watch tick or two; it comes back when it reopens.
    PrivateDisplay::stop(*client);
    const std::string open = "Open Quilltest (its window can't be minimised) to show it as your background.";
    ASSERT_TRUE(pumpUntil([&] { return seen.count(open) > 0; }));
    client = display.openWindow("Quarters one", "Quilltest", 640, 360);
    ASSERT_TRUE(pumpUntil([&] { return seen.count("Showing Quilltest: Quarters one as your background.") == 2; }));
    // The server may give the new window the old one's number: it is reported only when it differs.
    ASSERT_TRUE(waitForWindow("Quarters one"));
    const std::uint32_t secondID = byTitle(listing.windows, "Quarters one")->windowID;
    EXPECT_EQ(seen.found.size(), secondID == firstID ? 1u : 2u);
    EXPECT_EQ(bg->pick().windowID, secondID);
    const int before = seen.frameCount();
    ASSERT_TRUE(pumpUntil([&] { return seen.frameCount() > before + 2 && seen.lastFrame()->width() == 640; }));
    expectQuarters(*seen.lastFrame(), {0, 0, 640, 360});

    // Stopped: nothing more arrives once the pictures under way are done.
    bg->stop();
    bg.reset();
    const int last = seen.frameCount();
    quillora::test::pumpQtEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(seen.frameCount(), last);
}

TEST_F(X11Capture, AWindowThatIsNotThereIsSearchedForWithTheSentence)
{
    Seen seen;
    WindowBackground bg(
        {"Nowhere", "Nowhere", "", std::nullopt, std::nullopt, {}}, [](platform::PixelBufferRef) {},
        [&](const std::string& s) { seen.sentences.push_back(s); }, [](const WindowPick&) {}, source);
    ASSERT_TRUE(pumpUntil([&] { return !seen.sentences.empty(); }));
    EXPECT_EQ(seen.sentences.front(), "Open Nowhere (its window can't be minimised) to show it as your background.");
}

// Windows made here on a connection of the test's own, with a class so that they are listed.
class OwnWindows {
public:
    explicit OwnWindows(const std::string& display)
        : d_(XOpenDisplay(display.c_str()))
    {
    }
    ~OwnWindows()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    Display* display() const { return d_; }
    Window open(int width, int height)
    {
        const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, unsigned(width), unsigned(height), 0, 0,
                                             0x808080);
        char name[] = "Quillown";
        XClassHint hint{name, name};
        XSetClassHint(d_, w, &hint);
        XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }
    // Red, green, blue and white quarters.
    void paintQuarters(Window w, int width, int height)
    {
        GC gc = XCreateGC(d_, w, 0, nullptr);
        const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
        for (int q = 0; q < 4; ++q) {
            XSetForeground(d_, gc, colours[q]);
            XFillRectangle(d_, w, gc, q % 2 * width / 2, q / 2 * height / 2, unsigned(width / 2),
                           unsigned(height / 2));
        }
        XFreeGC(d_, gc);
        XSync(d_, False);
    }

private:
    Display* d_;
};

TEST_F(X11Capture, ForgetsWindowsThatGoAndKeepsNoListWithoutEnd)
{
    OwnWindows own(display.name());
    ASSERT_TRUE(own.display());
    std::vector<Window> windows;
    for (int i = 0; i < 5; ++i)
        windows.push_back(own.open(64, 48));
    ASSERT_TRUE(waitUntil([&] {
        source->listWindows();
        return source->keptOffScreen() == windows.size();
    })) << source->keptOffScreen();
    for (Window w : windows)
        XDestroyWindow(own.display(), w);
    XSync(own.display(), False);
    ASSERT_TRUE(waitUntil([&] { return source->keptOffScreen() == 0; })) << source->keptOffScreen();

    // More windows than the list keeps: the oldest are let go.
    for (std::size_t i = 0; i < X11WindowSource::mostKeptOffScreen + 20; ++i)
        own.open(16, 16);
    ASSERT_TRUE(waitUntil([&] { return source->listWindows().windows.size() >= X11WindowSource::mostKeptOffScreen + 20; }));
    EXPECT_EQ(source->keptOffScreen(), X11WindowSource::mostKeptOffScreen);
}

TEST_F(X11Capture, AWindowLargerThan4KIsReadInBandsAndScaledDown)
{
    OwnWindows own(display.name());
    ASSERT_TRUE(own.display());
    const int W = 8000, H = 4500;
    const Window w = own.open(W, H);
    const CapturableWindow* listed = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        listing = source->listWindows();
        for (const auto& c : listing.windows)
            if (c.windowID == std::uint32_t(w))
                listed = &c;
        return listed != nullptr;
    }));
    // Painted once it is kept off screen, so the pixmap holds it.
    own.paintQuarters(w, W, H);
    std::string error;
    platform::PixelBufferRef still;
    ASSERT_TRUE(waitUntil([&] {
        still = source->snapshot(*listed, 1600, 900, error);
        return still && near(pixel(*still, 400, 225), red);
    })) << error;
    EXPECT_EQ(still->width(), 1600);
    expectQuarters(*still, {0, 0, 1600, 900});
    // The seams between bands match their neighbours: every row of the left half is red or blue.
    for (int y = 0; y < 900; y += 7)
        EXPECT_TRUE(near(pixel(*still, 100, y), y < 450 ? red : blue)) << y;
}

// Props made from pictures and green-screen clips made here.
#include "pipeline/PropImport.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace pipeline::PropImport;
namespace fs = std::filesystem;

namespace {

nlohmann::json readJson(const fs::path& file)
{
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

// A red ball on pure green, 400 × 300.
fs::path ballPicture(const fs::path& folder, const std::string& name)
{
    // RGB32 has no alpha, so the picture has to be keyed by its colour, and the smoothed rim gives
    // it pixels that mix red with green.
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor(0, 255, 0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QPointF(200, 150), 60, 60);
    p.end();
    const fs::path file = folder / name;
    image.save(QString::fromStdString(file.string()));
    return file;
}

TEST(PropImport, NamesAndTitlesComeFromTheFileName)
{
    EXPECT_EQ(titleFor("My Dragon-final"), "My Dragon final");
    EXPECT_EQ(nameFor("My Dragon-final"), "yours_my_dragon_final");
    // The two spaces give one underscore, the exclamation mark becomes one too, and the letter
    // outside ASCII stays.
    EXPECT_EQ(nameFor("Grüne  Katze!"), "yours_grüne_katze_");
    // The dots and slashes vanish, so a name taken from a path adds no folders to the files
    // written.
    EXPECT_EQ(nameFor("../../etc"), "yours_etc");
}

TEST(PropImport, APictureBecomesAPropAndASecondOneGetsTheNextName)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const fs::path source = ballPicture(dir.path, "My Ball.png");
    const fs::path props = dir.path / "Props";
    std::vector<double> progress;
    const Result made = make(source, props, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(made.name, "yours_my_ball");
    EXPECT_FALSE(made.note);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1);
    for (const char* file : {"prop_yours_my_ball.png", "prop_yours_my_ball.json", "prop_yours_my_ball_thumb.jpg"})
        EXPECT_TRUE(fs::exists(props / file)) << file;
    const auto meta = readJson(props / "prop_yours_my_ball.json");
    EXPECT_EQ(meta["title"], "My Ball");
    EXPECT_EQ(meta["fps"], 1);
    EXPECT_EQ(meta["count"], 1);
    EXPECT_EQ(meta["yours"], true);
    // The ball spans about 120 pixels; the crop adds 26 across and 22 down.
    EXPECT_NEAR(meta["frameW"].get<int>(), 146, 3);
    EXPECT_NEAR(meta["frameH"].get<int>(), 142, 3);
    // The source height is derived from the stored frame height: 142 / 0.45 = 315.6, stored as
    // 316.
    EXPECT_EQ(meta["srcH"], std::lround(meta["frameH"].get<int>() / 0.45));
    // The cut-out: clear in the corner, the ball opaque and red in the middle, no green left on it.
    QImage png(QString::fromStdString((props / "prop_yours_my_ball.png").string()));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(qAlpha(png.pixel(1, 1)), 0);
    const QRgb mid = png.pixel(png.width() / 2, png.height() / 2);
    EXPECT_EQ(qAlpha(mid), 255);
    EXPECT_GT(qRed(mid), 200);
    EXPECT_LT(qGreen(mid), 40);

    // The first prop's files are still there, so the same source gets the suffix _2 instead of
    // replacing them.
    EXPECT_EQ(make(source, props, [](double) {}).name, "yours_my_ball_2");
}

TEST(PropImport, FailuresSayWhyAndLeaveNothingBehind)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const fs::path props = dir.path / "Props";
    // Returns the failure's sentence, or "made" when a prop came out, so an unexpected success
    // shows up as a mismatch.
    auto why = [&](const fs::path& source) {
        try {
            make(source, props, [](double) {});
        } catch (const Failure& e) {
            return std::string(e.what());
        }
        return std::string("made");
    };
    // The temporary stream closes at the end of the statement, so the text is written out before
    // make() opens the file.
    std::ofstream(dir.path / "broken.png") << "not a picture";
    EXPECT_EQ(why(dir.path / "broken.png"), "That picture couldn't be opened.");
    QImage flat(200, 200, QImage::Format_RGB32);
    flat.fill(QColor(0, 255, 0));
    flat.save(QString::fromStdString((dir.path / "flat.png").string()));
    // An all-green picture has a background that can be keyed, but no box is left to crop; this is
    // the sentence cropBox throws.
    EXPECT_EQ(why(dir.path / "flat.png"),
              "Nothing was left after taking the background out: is the whole picture one colour?");
    std::ofstream(dir.path / "notes.mp4") << "not a video";
    // Only the opening word is checked here, as rfind with position 0 matches nowhere but at the
    // start.
    EXPECT_EQ(why(dir.path / "notes.mp4").rfind("That", 0), 0u);
    // The ball touching the edge is made, with the warning.
    QImage edge = QImage(QString::fromStdString(ballPicture(dir.path, "edge.png").string()));
    {
        QPainter p(&edge);
        // Columns 0 to 29 turn red, so the cut-out reaches the left side; that sets the note, and
        // the prop is still made.
        p.fillRect(0, 100, 30, 40, QColor(220, 30, 30));
    }
    edge.save(QString::fromStdString((dir.path / "edge.png").string()));
    const Result r = make(dir.path / "edge.png", props, [](double) {});
    ASSERT_TRUE(r.note);
    EXPECT_EQ(*r.note, "It touches the edge of the picture, so it may look cut off. Ask for \"empty space all around "
                       "it\" next time.");
    // Only the edge prop's files are there.
    int files = 0;
    // Listing the folder needs it to exist, which the edge prop ensures; each file with another
    // prefix counts as a leftover from a failed run.
    for (const auto& e : fs::directory_iterator(props))
        files += e.path().filename().string().rfind("prop_yours_edge", 0) == 0 ? 0 : 1;
    EXPECT_EQ(files, 0);
}

TEST(PropImport, AGreenScreenClipBecomesAStackedVideoAtFifteenFramesASecond)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const fs::path clip = dir.path / "hopping box.mp4";
    // Two seconds of green at 30 frames a second with a red 60 by 80 box sliding from x 40 towards
    // 200; its right side stays within 260 of 320, clear of the edge. shortest=1 ends the clip
    // with the green, as the box source has no end of its own.
    const std::string make_clip =
        "ffmpeg -v error -y -f lavfi -i color=c=0x00ff00:s=320x240:r=30:d=2 -f lavfi -i "
        "color=c=0xd02020:s=60x80:r=30 "
        "-filter_complex \"[0][1]overlay=x='40+t*80':y=80:shortest=1\" -c:v libx264 -pix_fmt yuv420p '" +
        clip.string() + "' < /dev/null";
    if (std::system(make_clip.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the clip";
    const fs::path props = dir.path / "Props";
    double last = 0;
    const Result made = make(clip, props, [&](double f) {
        EXPECT_GE(f, last);
        last = f;
    });
    EXPECT_EQ(made.name, "yours_hopping_box");
    EXPECT_EQ(last, 1);
    const auto meta = readJson(props / "prop_yours_hopping_box.json");
    EXPECT_EQ(meta["fps"], 15);
    // Two seconds at 15 frames a second make 30; one frame either way is allowed.
    EXPECT_NEAR(meta["count"].get<int>(), 30, 1);
    EXPECT_EQ(meta["cols"], meta["count"]);
    EXPECT_EQ(meta["feet"].size(), meta["count"].get<std::size_t>());
    EXPECT_EQ(meta["title"], "hopping box");
    // The video: colour above alpha, each half as high as the frame rounded up to 8.
    const fs::path video = props / "prop_yours_hopping_box.mp4";
    ASSERT_TRUE(fs::exists(video));
    // ffprobe prints the fields in its own order, so the codec comes first in the line although
    // the width is asked for first.
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,codec_name,"
                              "color_primaries -of csv=p=0 '" +
                              video.string() + "' > '" + (dir.path / "probe.txt").string() + "'";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::string line;
    std::getline(std::ifstream(dir.path / "probe.txt"), line);
    const int w = meta["frameW"], h = meta["frameH"];
    // The width is rounded up to even and each half's height to a multiple of 8: a frame 102 high
    // takes (102 + 7) / 8 * 8 = 104, so the video is 208 high.
    EXPECT_EQ(line, "h264," + std::to_string(w + w % 2) + "," + std::to_string(2 * ((h + 7) / 8 * 8)) + ",bt709");
    EXPECT_FALSE(fs::exists(props / "prop_yours_hopping_box.png"));
}

}  // namespace

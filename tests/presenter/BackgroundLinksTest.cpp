// Web video links (parsing, the player page), the links folder's listing, and the extension and name
// rules of adding a background file.
#include "presenter/BackgroundLinks.h"
#include "presenter/SlideFiles.h"

#include "tests/support/TempDir.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using presenter::WebSite;
namespace fs = std::filesystem;

namespace {

// Exactly eleven characters, the length validID insists on. The rows below shorten or wrap it to
// make their cases.
const std::string id11 = "dQw4w9WgXcQ";

// Wrapped in an optional so that it compares directly with what WebSite::parse returns. The last
// member is the hash, which the rows here expect only on Vimeo sites.
std::optional<WebSite> yt(std::string id)
{
    return WebSite{WebSite::Service::youtube, std::move(id), std::nullopt};
}
std::optional<WebSite> vimeo(std::string id, std::optional<std::string> hash = std::nullopt)
{
    return WebSite{WebSite::Service::vimeo, std::move(id), std::move(hash)};
}

TEST(WebSiteParse, TheLinkTable)
{
    // Spaces around the link and a missing scheme are allowed. For YouTube the id comes from a "v"
    // in the query or from the path after shorts, embed or live. The site's name must end the
    // host, so youtube.com.evil.net is refused although it begins with it. Vimeo needs a number in
    // the path, which channels/staff lacks.
    const struct {
        std::string text;
        std::optional<WebSite> site;
    } cases[] = {
        {"  youtu.be/" + id11 + " \n", yt(id11)},
        {"https://www.youtube.com/watch?v=" + id11 + "&t=10", yt(id11)},
        {"https://m.youtube.com/watch?v=" + id11 + "&v=aaaaaaaaaaa", yt(id11)},  // the first "v"
        {"https://www.youtube.com/shorts/" + id11, yt(id11)},
        {"https://www.youtube-nocookie.com/embed/" + id11, yt(id11)},
        {"https://youtube.com/live/" + id11, yt(id11)},
        {"https://www.youtube.com/watch", std::nullopt},
        // a 10-character "v" falls back to the path, which has no known first piece
        {"https://www.youtube.com/watch?v=dQw4w9WgXc", std::nullopt},
        {"https://www.youtube.com/shorts/short", std::nullopt},
        {"https://youtu.be/", std::nullopt},
        {"https://notyoutube.com/watch?v=" + id11, yt(id11)},  // ends with the host, without a dot
        {"https://youtube.com.evil.net/watch?v=" + id11, std::nullopt},
        {"https://vimeo.com/123456", vimeo("123456")},
        {"https://vimeo.com/123456/abc123ef", vimeo("123456", "abc123ef")},
        {"https://vimeo.com/123456/abc123ef?h=0fed", vimeo("123456", "0fed")},  // "h" wins
        {"https://player.vimeo.com/video/987", vimeo("987")},
        {"https://vimeo.com/channels/staff", std::nullopt},
        {"not a link at all", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT rather than ASSERT, so one failing row doesn't hide the others. The link is printed
    // because a row has no other name.
    for (const auto& c : cases)
        EXPECT_EQ(WebSite::parse(c.text), c.site) << c.text;
}

TEST(WebSiteParse, IdsAreElevenLettersDigitsDashesOrUnderscores)
{
    EXPECT_EQ(WebSite::validID("a-b_c1234XY"), "a-b_c1234XY");
    // Each é takes two bytes in UTF-8, so these eleven letters are 22 bytes long. The length is
    // counted in characters, not bytes.
    EXPECT_EQ(WebSite::validID("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");  // letters in Unicode's sense
    // Ten characters, then twelve: the length must match exactly, with no cutting to fit.
    EXPECT_FALSE(WebSite::validID("a-b_c1234X"));
    EXPECT_FALSE(WebSite::validID("a-b_c1234XYZ"));
    // Eleven characters each, so it is the quote and the angle bracket that get these refused.
    EXPECT_FALSE(WebSite::validID("a'b_c1234XY"));
    EXPECT_FALSE(WebSite::validID("a<b_c1234XY"));
}

TEST(WebSiteParse, ACraftedHashNeverReachesThePage)
{
    // Only hexadecimal digits are a hash: anything else is left out, in the query and in the path.
    const auto fromQuery = WebSite::parse("https://vimeo.com/42?h=\"><script>alert(1)</script>");
    // The link itself is still accepted with its number. Just the hash is dropped, so a bad one
    // costs the hash and not the whole background.
    ASSERT_TRUE(fromQuery);
    EXPECT_EQ(fromQuery->hash, std::nullopt);
    const auto fromPath = WebSite::parse("https://vimeo.com/42/\"onload=alert(1)");
    ASSERT_TRUE(fromPath);
    EXPECT_EQ(fromPath->hash, std::nullopt);

    // A site made by hand (not through parse) still can't break out of the attribute or the script.
    const std::string page = presenter::webPage(*vimeo("42\"><b>", "\"><script>x</script>"));
    // The Vimeo page has no bare script tag of its own, so finding one would mean the hash had got
    // through unescaped.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The local variable hides the helper of the same name from its own initialiser on, so the
    // helper has to be called with the leading colons.
    const std::string yt = presenter::webPage(*::yt("');</script>x"));
    // This page has a script of its own, so a search for a script tag would prove nothing. The
    // whole injected text is searched for instead.
    EXPECT_EQ(yt.find("');</script>x"), std::string::npos);
}

TEST(WebSitePage, ThePlayerPagesOfBothServices)
{
    const std::string y = presenter::webPage(*yt(id11));
    EXPECT_TRUE(y.starts_with("<html><body style=\"margin:0;background:#000;overflow:hidden\">"));
    EXPECT_NE(y.find("<div id=\"p\"></div>"), std::string::npos);
    EXPECT_NE(y.find("/iframe_api"), std::string::npos);
    EXPECT_NE(y.find("videoId:\"" + id11 + "\""), std::string::npos);
    // The id is there twice because YouTube's player loops a single video only when the playlist
    // names it as well.
    EXPECT_NE(y.find("playlist:\"" + id11 + "\""), std::string::npos);
    EXPECT_NE(y.find("post('playing')"), std::string::npos);
    EXPECT_NE(y.find("post('yt'+e.data)"), std::string::npos);

    const std::string v = presenter::webPage(*vimeo("76979871", "abc123"));
    // The address stands in an HTML attribute, so each & between parameters is written as &amp;
    // and the browser turns it back. Muted matters because browsers commonly block autoplay with
    // sound. The hash is added last, as "h".
    EXPECT_NE(v.find("<iframe width=\"1280\" height=\"720\" frameborder=\"0\" allow=\"autoplay\" "
                     "src=\"https://player.vimeo.com/video/76979871?autoplay=1&amp;muted=1&amp;loop=1&amp;"
                     "controls=0&amp;title=0&amp;byline=0&amp;portrait=0&amp;dnt=1&amp;h=abc123\"></iframe>"),
              std::string::npos)
        << v;
}

// GoogleTest builds a new fixture for each test, so the tests don't share a folder object.
class LinksFolder : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& text)
    {
        const fs::path file = dir.path / name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when its path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    quillora::test::TempDir dir;
};

TEST_F(LinksFolder, LinksOldestFirstAndTheBrokenLeftOut)
{
    write("A.link", "https://youtu.be/" + id11);
    write("broken.link", "no link here");
    write("C.link", "https://vimeo.com/42");  // listed and playable, though adding one is refused
    write("A.jpg", "a list picture, not listed itself");
    // A directory with the right extension: the name alone must not get it listed.
    fs::create_directories(dir.path / "folder.link");
    const auto listed = presenter::listLinkFiles(dir.path);
    std::vector<std::string> ids;
    for (const auto& b : listed)
        ids.push_back(b.id);
    // The id is the file name with its extension. This check is fatal because the lines below
    // index into the list.
    ASSERT_EQ(ids, (std::vector<std::string>{"A.link", "C.link"}));
    EXPECT_TRUE(listed[0].isVideo);
    EXPECT_EQ(listed[0].site, yt(id11));
    EXPECT_EQ(listed[1].site, vimeo("42"));
    // The list picture is found by name: same folder, same stem, with .jpg in place of .link.
    EXPECT_EQ(presenter::listPictureOf(listed[0].url), dir.path / "A.jpg");
}

TEST_F(LinksFolder, OnlyPictureAndVideoExtensionsAreAdded)
{
    // One small valid PNG serves as the content of each row, so only the file name can decide
    // between added and refused. OpenCV orders channels blue, green, red, which makes this red.
    const cv::Mat red(8, 8, CV_8UC3, cv::Scalar(0, 0, 255));
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", red, png));
    const fs::path folder = dir.path / "Backgrounds";
    // The copy gets the extension in lower case. A name without one takes .png from the content,
    // while photo.jpeg keeps its own although the bytes are PNG. An extension that is neither
    // picture nor video is refused, whatever the content.
    const struct {
        std::string name;
        bool added;
        std::string ext;
    } cases[] = {{"photo.PNG", true, ".png"},
                 {"noext", true, ".png"},
                 {"page.html", false, ""},
                 {"photo.exe", false, ""},
                 {"photo.jpeg", true, ".jpeg"}};
    for (const auto& c : cases) {
        const fs::path source = dir.path / c.name;
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        std::string problem;
        // The id is the name of the copy within the folder. It is empty on refusal, and then the
        // reason is in problem.
        const auto id = presenter::addBackgroundFile(source, folder, &problem);
        EXPECT_EQ(id.has_value(), c.added) << c.name << ": " << problem;
        if (id)
            EXPECT_EQ(fs::path(*id).extension(), c.ext) << c.name;
        else
            EXPECT_EQ(problem, "Couldn't add that background: " + c.name + " is neither a picture nor a video.");
    }
    // Nothing half-made is left behind by the refused ones.
    std::size_t files = 0;
    // The iterator also returns names that begin with a dot, so a leftover temporary copy would be
    // counted.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++files;
    // photo.PNG, noext and photo.jpeg were added; page.html and photo.exe were not.
    EXPECT_EQ(files, 3u);
}

}  // namespace

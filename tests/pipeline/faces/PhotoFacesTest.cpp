// Photo faces on a temporary Faces folder with a stand-in loader: adding, listing, choosing (A then B),
// wearing, the no-face sentence, deleting the worn face, remakes, and the per-face rows restored.
#include "pipeline/PhotoFaces.h"
#include "facetta/looks/CustomFace.h"
#include "tests/support/FilterStateFixture.h"

#include <QImage>

#include <fstream>
#include <map>

namespace pipeline::testing {
namespace {

namespace fs = std::filesystem;

// Joins a real FilterState and a real PhotoFaces, which call each other: the state asks for faces
// to be loaded or remade, and PhotoFaces reports to the state what is worn. Only the loader, the
// detector, the background thread and the file dates are replaced.
class PhotoFacesFixture : public FilterFixture {
public:
    std::unique_ptr<PhotoFaces> photos;
    std::vector<std::function<void()>> jobs;  // background work, run when the test says
    std::vector<std::shared_ptr<facetta::CustomFace>> handed;
    std::vector<std::string> loads;
    // Read when a load job runs, not when a face is chosen, so a test can set this and `loadFails`
    // up to the moment it calls settle().
    bool faceFound = true;
    bool loadFails = false;
    // An entry without a value stands for a file that has no date. A name that is missing here
    // falls back to the file's real date.
    std::map<std::string, std::optional<double>> dates;  // creation dates by file name, over the real ones

    fs::path facesDir() const { return dir.path / "data" / "Faces"; }

    void SetUp() override
    {
        quillora::test::guiApp();
        fs::create_directories(facesDir());
        auto h = host();
        // `photos` is still empty at this point. The callback looks it up when it is called, so
        // the state must not ask for a face before SetUp() has ended.
        h.loadFace = [this](const std::string& id, bool wear) { photos->loadPhotoFace(id, wear); };
        h.faceListed = [this](const std::string& id) { return photos->hasFace(id); };
        h.faceChosen = [this](const std::string& id) { photos->faceChosen(id); };
        h.remakeFace = [this](const std::string& id) { photos->remakeFace(id); };
        h.dropPendingFaceLoad = [this] { photos->dropPendingFaceLoad(); };
        state = std::make_unique<FilterState>(std::move(h));
        PhotoFaces::Host p;
        p.filters = state.get();
        p.setStatus = [this](const QString& t) { statusLine = t; };
        p.toEngine = [this](std::shared_ptr<facetta::CustomFace> f) { handed.push_back(f); };
        p.load = [this](const fs::path& file, double neck, double hair) {
            if (loadFails)
                throw facetta::CustomFaceError();
            facetta::CustomFace f;
            f.faceFound = faceFound;
            f.neck = neck;
            f.hair = hair;
            f.jaw = {QPointF(file.filename().string().size(), 0)};
            return f;
        };
        // Works on a copy, so the face already handed out keeps its old neck and hair.
        p.remake = [](const facetta::CustomFace& from, double neck, double hair) {
            facetta::CustomFace f = from;
            f.neck = neck;
            f.hair = hair;
            return f;
        };
        // Finds no face in any picture, so list pictures take the path without a face.
        p.detectFaces = [](const QImage&) { return std::vector<QRectF>{}; };
        // Only stores the job, so a test can make several choices before any load has run and can
        // count the jobs waiting.
        p.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        p.dateOf = [this](const fs::path& file) {
            const auto it = dates.find(file.filename().string());
            return it == dates.end() ? PhotoFaces::creationDate(file) : it->second;
        };
        // Built after the state, which it points to. As a member of the derived class it is also
        // destroyed before the state.
        photos = std::make_unique<PhotoFaces>(facesDir(), std::move(p));
    }

    // Runs the waiting jobs (and those they queue) and delivers their answers.
    void settle()
    {
        // The limit of ten rounds keeps jobs that go on queuing others from holding the test
        // forever.
        for (int round = 0; round < 10 && !jobs.empty(); ++round) {
            // The list is moved out first, because a running job may add to `jobs`, which would
            // disturb the loop over it.
            auto now = std::move(jobs);
            jobs.clear();
            for (auto& j : now)
                j();
            // Answers come back through the event loop and may queue further jobs, which the next
            // round then runs.
            quillora::test::pumpQtEvents(std::chrono::milliseconds(50));
        }
    }

    fs::path picture(const std::string& name, int w = 64, int h = 48)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(200, 120, 90));
        const fs::path file = dir.path / name;
        // Without an extension the image writer has nothing to choose a format by, so PNG is
        // named. Otherwise the extension decides.
        const std::string format = fs::path(name).extension().empty() ? "PNG" : "";
        img.save(QString::fromStdString(file.string()), format.empty() ? nullptr : format.c_str());
        return file;
    }

    // Two listed faces named a.png and b.png.
    void twoFaces()
    {
        // Copied straight into the folder and not through addFace(), so the faces are listed under
        // their plain file names and none is chosen yet.
        fs::copy_file(picture("a.png"), facesDir() / "a.png");
        fs::copy_file(picture("b.png"), facesDir() / "b.png");
        photos->reloadFaces();
        settle();
        ASSERT_EQ(photos->faces().size(), 2u);
    }
};

struct ExtensionRow {
    const char* name;
    const char* file;
    const char* extension;
};

// PhotoFacesFixture is already a test class, so only the parameter interface is added.
// TestWithParam would bring in a second test base.
class AddedExtension : public PhotoFacesFixture, public ::testing::WithParamInterface<ExtensionRow> {};

TEST_P(AddedExtension, CopyIsNamedWithANewIdAndLowerCaseExtension)
{
    photos->addFace(picture(GetParam().file));
    settle();
    ASSERT_EQ(photos->faces().size(), 1u);
    const std::string id = photos->faces()[0].id;
    EXPECT_EQ(fs::path(id).extension().string(), GetParam().extension);
    // The id is 36 characters plus the extension, 40 in these rows. The picture's own name is not
    // kept, so two added files of the same name do not meet.
    EXPECT_EQ(id.size(), 36 + std::string(GetParam().extension).size());
    // The picture is only 64 by 48, so the list picture is enlarged to its fixed size.
    EXPECT_EQ(photos->faces()[0].thumb.size(), QSize(320, 320));
    EXPECT_TRUE(fs::exists(dir.path / "data" / "FaceThumbs" / (id + ".jpg")));
    // Added faces are worn once loaded.
    EXPECT_EQ(state->selectedFace(), id);
    EXPECT_EQ(state->effect(), Effect::custom);
    ASSERT_FALSE(handed.empty());
    // The engine and PhotoFaces share one object, not two equal copies.
    EXPECT_EQ(photos->loadedFace(), handed.back());
}

INSTANTIATE_TEST_SUITE_P(Rows, AddedExtension,
                         ::testing::Values(ExtensionRow{"upperCase", "Face.PNG", ".png"},
                                           ExtensionRow{"none", "face", ".png"},
                                           ExtensionRow{"jpeg", "face.jpg", ".jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhotoFacesFixture, NonPictureIsRefusedBeforeAnythingIsCopied)
{
    // The extension says picture, the content does not: the content decides.
    const fs::path text = dir.path / "notes.png";
    std::ofstream(text) << "not a picture at all";
    photos->addFace(text);
    settle();
    EXPECT_TRUE(statusLine.startsWith("Couldn't add that picture: ")) << statusLine.toStdString();
    EXPECT_TRUE(fs::is_empty(facesDir()));
    EXPECT_TRUE(photos->faces().empty());
}

TEST_F(PhotoFacesFixture, ChoosingAThenBWearsOnlyB)
{
    twoFaces();
    // Both loads wait in `jobs`, so the second choice is made before the first has been answered.
    photos->selectFace("a.png", true);
    photos->selectFace("b.png", true);
    ASSERT_EQ(jobs.size(), 2u);
    settle();
    EXPECT_EQ(state->selectedFace(), "b.png");
    EXPECT_EQ(state->effect(), Effect::custom);
    // A's late load is neither worn nor handed to the engine.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(photos->loadedFace(), handed[0]);
    EXPECT_EQ(handed[0]->jaw[0].x(), 5);  // "b.png"
}

TEST_F(PhotoFacesFixture, UnknownIdDoesNothing)
{
    twoFaces();
    photos->selectFace("missing.png", true);
    // twoFaces() ran all its jobs, so an empty list shows that the unknown id started no load.
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(state->selectedFace());
}

TEST_F(PhotoFacesFixture, FaceWithoutAFaceIsWornWithTheSentence)
{
    twoFaces();
    faceFound = false;
    photos->selectFace("a.png", true);
    settle();
    EXPECT_EQ(state->effect(), Effect::custom);
    EXPECT_EQ(statusLine, "No face found in that picture, so your eyes and mouth go in the middle.");
}

TEST_F(PhotoFacesFixture, UnreadableFaceSaysSoAndWearsNothing)
{
    twoFaces();
    // An effect is put on first, to show that a failed load leaves the present one as it was.
    state->setEffect(Effect::turvel);
    loadFails = true;
    photos->selectFace("a.png", true);
    settle();
    EXPECT_EQ(statusLine, "Couldn't read that picture.");
    EXPECT_EQ(state->effect(), Effect::turvel);
    EXPECT_TRUE(handed.empty());
}

TEST_F(PhotoFacesFixture, DeletingTheWornFaceTakesTheEffectOff)
{
    twoFaces();
    photos->selectFace("a.png", true);
    settle();
    ASSERT_EQ(state->effect(), Effect::custom);
    photos->deleteFace("a.png");
    // No settle() in between: deleting the worn face clears the effect, the choice and the stored
    // id at once.
    EXPECT_EQ(state->effect(), Effect::none);
    EXPECT_FALSE(state->selectedFace());
    EXPECT_FALSE(store->string("faceID"));
    ASSERT_FALSE(handed.empty());
    // An empty pointer tells the engine to let go of the face it holds.
    EXPECT_EQ(handed.back(), nullptr);
    EXPECT_FALSE(fs::exists(facesDir() / "a.png"));
    // List pictures are named after the whole id, its extension included.
    EXPECT_FALSE(fs::exists(dir.path / "data" / "FaceThumbs" / "a.png.jpg"));
    ASSERT_EQ(photos->faces().size(), 1u);
}

TEST_F(PhotoFacesFixture, DeletingAnotherFaceLeavesTheEffect)
{
    twoFaces();
    photos->selectFace("a.png", true);
    settle();
    photos->deleteFace("b.png");
    EXPECT_EQ(state->effect(), Effect::custom);
    EXPECT_EQ(state->selectedFace(), "a.png");
}

TEST_F(PhotoFacesFixture, ChangingNeckTwiceUsesOnlyTheSecondRemake)
{
    twoFaces();
    photos->selectFace("a.png", true);
    settle();
    // Clears the hand-over from the choice, so that the count below covers only the remakes.
    handed.clear();
    state->setNeck(0.3);
    // Queues a second remake before the first has run. The result for 0.3 is then out of date and
    // is dropped, so only 0.6 reaches the engine.
    state->setNeck(0.6);
    ASSERT_EQ(jobs.size(), 2u);
    settle();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_DOUBLE_EQ(handed[0]->neck, 0.6);
    EXPECT_DOUBLE_EQ(photos->loadedFace()->neck, 0.6);
    EXPECT_DOUBLE_EQ(store->dictionary("necks")->at("a.png").get<double>(), 0.6);
}

TEST_F(PhotoFacesFixture, ChoosingRestoresStoredRowsAndDefaultsForWrongShapes)
{
    twoFaces();
    // The rows are stored per face id and read when the face is chosen, so they must be there
    // before selectFace().
    store->setDictionary("necks", {{"a.png", 0.4}});
    store->setDictionary("photoEyes", {{"a.png", false}});
    store->setDictionary("faceNudges", {{"a.png", {0.1, 0.1, 0.1}}});  // three numbers: 0, 0
    store->setDictionary("faceTones", {{"a.png", {0.2, -0.3}}});       // two numbers: tan 0
    store->set("hairs", 3.0);                                          // not a dictionary: empty
    photos->selectFace("a.png", false);
    // These values hold before any job has run: they come from the store and not from the loaded
    // face.
    EXPECT_DOUBLE_EQ(state->neck(), 0.4);
    EXPECT_DOUBLE_EQ(state->hair(), 0);
    EXPECT_FALSE(state->photoEyes());
    // No row was stored for the mouth, so it keeps its default, on.
    EXPECT_TRUE(state->photoMouth());
    EXPECT_EQ(state->fit({pipeline::PieceKind::photoFace}).x, 0);
    EXPECT_EQ(state->fit({pipeline::PieceKind::photoFace}).y, 0);
    EXPECT_DOUBLE_EQ(state->faceExposure(), 0.2);
    EXPECT_DOUBLE_EQ(state->faceWarmth(), -0.3);
    EXPECT_DOUBLE_EQ(state->faceTan(), 0);
    EXPECT_EQ(store->string("faceID"), "a.png");
    // Chosen without wear: handed to the engine, not worn.
    settle();
    EXPECT_EQ(handed.size(), 1u);
    // `loadedFace` stays empty for a face that was loaded without being worn, although the engine
    // has it.
    EXPECT_FALSE(photos->loadedFace());
    EXPECT_NE(state->effect(), Effect::custom);
}

TEST_F(PhotoFacesFixture, ListPictureWithoutAFaceIsTheCentredSquare)
{
    const fs::path wide = picture("wide.png", 400, 200);
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (int y = 0; y < 200; ++y)
        for (int x = 100; x < 300; ++x)
            img.setPixelColor(x, y, Qt::white);  // the centred square is white
    // Overwrites the plain picture made above, of which only the path is needed.
    img.save(QString::fromStdString(wide.string()));
    fs::copy_file(wide, facesDir() / "wide.png");
    const auto thumb = photos->faceThumb(facesDir() / "wide.png");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), QSize(320, 320));
    // The middle 200 columns fill the 320 wide picture, so x = 5 comes from about column 103 and x
    // = 314 from about column 296, both white. Had the whole width been squeezed in, x = 5 would
    // come from about column 6, which is black.
    EXPECT_GT(qGray(thumb->pixel(5, 160)), 200);
    EXPECT_GT(qGray(thumb->pixel(314, 160)), 200);
}

TEST_F(PhotoFacesFixture, FilesThatAreNotPicturesAreNotListed)
{
    std::ofstream(facesDir() / "readme.txt") << "hello";
    fs::copy_file(picture("a.png"), facesDir() / "a.png");
    photos->reloadFaces();
    settle();
    ASSERT_EQ(photos->faces().size(), 1u);
    EXPECT_EQ(photos->faces()[0].id, "a.png");
    // A file that is not a picture is left out of the list but not deleted.
    EXPECT_TRUE(fs::exists(facesDir() / "readme.txt"));
}

TEST_F(PhotoFacesFixture, OldestFirstWithEqualDatesInListingOrder)
{
    // Copied in mixed order, so the result cannot come from the names happening to be sorted.
    for (const char* name : {"c.png", "a.png", "e.png", "b.png", "d.png"})
        fs::copy_file(picture(name), facesDir() / name);
    dates = {{"a.png", 20.0}, {"b.png", 20.0}, {"c.png", 20.0}, {"d.png", 10.0}, {"e.png", std::nullopt}};
    photos->reloadFaces();
    settle();
    // The undated file counts as the oldest; the three of one date keep the folder's listing order.
    std::vector<std::string> tied;
    // The order in which a folder is listed is not fixed, so the expected order of the tied files
    // is read from the folder itself.
    for (const auto& entry : fs::directory_iterator(facesDir()))
        if (dates.count(entry.path().filename().string()) && dates[entry.path().filename().string()] == 20.0)
            tied.push_back(entry.path().filename().string());
    std::vector<std::string> expected{"e.png", "d.png"};
    expected.insert(expected.end(), tied.begin(), tied.end());
    std::vector<std::string> ids;
    for (const auto& f : photos->faces())
        ids.push_back(f.id);
    EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace pipeline::testing

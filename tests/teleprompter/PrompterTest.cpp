/*
 * Runs Prompter against real files in a temporary folder: one text file per script, named by its
 * id, and an index.json with the ids and names in list order. A test lays down files, calls open()
 * for a Prompter on that folder and compares what the object reports with what is on disk; a
 * second open() shows what a restart would find. Delayed saves hang on a SteppedScheduler that
 * moves only when a test advances it, so timing needs no real waiting. Imports do run in a child
 * process, and those tests pump the event loop until importsRunning is 0.
 */
#include "teleprompter/Prompter.h"

#include "platform/Defaults.h"
#include "teleprompter/import/TextImport.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/teleprompter/SteppedScheduler.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using teleprompter::Prompter;

namespace {

// Fixed ids in UUID form. They hold only digits, so they read the same in upper and lower case.
const QString idA = "11111111-1111-4111-8111-111111111111";
const QString idB = "22222222-2222-4222-8222-222222222222";
const QString idC = "33333333-3333-4333-8333-333333333333";

class PrompterStore : public ::testing::Test {
protected:
    quillora::test::TempDir temp{"prompter"};
    // Built from temp, so it has to be declared after it. The folder is not created here, because
    // making it is part of what opening a Prompter must do.
    fs::path dir = temp.path / "Scripts";
    platform::Defaults defaults{fs::path()};
    // Shared with each Prompter that open() makes, so a test can advance the time of their pending
    // saves and count them.
    std::shared_ptr<quillora::test::SteppedScheduler> clock = std::make_shared<quillora::test::SteppedScheduler>();

    std::unique_ptr<Prompter> open() { return std::make_unique<Prompter>(Prompter::Setup{dir, &defaults, clock}); }

    // Creates the parent folder first, since tests write scripts before a Prompter has made it.
    // The unnamed stream closes at the end of its statement, so the bytes are on file for the next
    // reader.
    void write(const fs::path& file, const std::string& bytes)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    void writeScript(const QString& id, const std::string& text) { write(dir / (id.toStdString() + ".txt"), text); }
    void writeIndex(const std::string& json) { write(dir / "index.json", json); }
    // A missing file reads as an empty string, so it shows up as a failed comparison in the test.
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string scriptFile(const QString& id) const { return read(dir / (id.toStdString() + ".txt")); }
    // Tells whether a file was replaced: one renamed over the old one brings another inode even if
    // its content is equal. Gives 0 when the file cannot be examined.
    static ino_t inode(const fs::path& file)
    {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Three scripts A, B, C on disk.
    void threeScripts()
    {
        // The order and the names come from the index, the texts from the files. Both halves are
        // needed, as an entry without its text file is dropped on opening.
        writeScript(idA, "alpha text");
        writeScript(idB, "bravo text");
        writeScript(idC, "charlie text");
        writeIndex(R"([{"id":")" + idA.toStdString() + R"(","name":"A"},{"id":")" + idB.toStdString() +
                   R"(","name":"B"},{"id":")" + idC.toStdString() + R"(","name":"C"}])");
    }
};

TEST_F(PrompterStore, FirstStartHasNothingAndMakesTheFolder)
{
    auto p = open();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(p->scripts().empty());
    EXPECT_FALSE(p->currentID());
    EXPECT_TRUE(p->text().isEmpty());
    EXPECT_FALSE(p->showing());
    EXPECT_EQ(p->version(), 0);
    EXPECT_FALSE(fs::exists(dir / "index.json"));  // nothing to keep yet
}

TEST_F(PrompterStore, StartsOnTheStoredScriptOrTheFirst)
{
    threeScripts();
    {
        // No script is stored in the defaults yet, so the first of the list is current. The block
        // ends this Prompter before the next one opens the same folder.
        auto p = open();
        ASSERT_EQ(p->scripts().size(), 3u);
        EXPECT_EQ(p->currentID(), idA);
        EXPECT_EQ(p->text(), "alpha text");
    }
    defaults.set("prompterScript", idB.toStdString());
    auto p = open();
    EXPECT_EQ(p->currentID(), idB);
    EXPECT_EQ(p->text(), "bravo text");
}

TEST_F(PrompterStore, AStoredScriptThatIsGoneLeavesNoneCurrent)
{
    threeScripts();
    // A well-formed id that is not in the index. Unlike a missing setting, it does not fall back
    // to the first script.
    defaults.set("prompterScript", std::string("44444444-4444-4444-8444-444444444444"));
    auto p = open();
    EXPECT_EQ(p->scripts().size(), 3u);
    EXPECT_FALSE(p->currentID());
    EXPECT_TRUE(p->text().isEmpty());
}

TEST_F(PrompterStore, EntriesWithoutTextFileOrWithAPathForAnIdAreDropped)
{
    threeScripts();
    fs::remove(dir / (idB.toStdString() + ".txt"));
    // With ".txt" added, the id "../secret" leads from the scripts folder to exactly this file. It
    // exists, so checking for the text file alone would let the entry in; the form of the id has
    // to be checked too.
    write(temp.path / "secret.txt", "not a script");
    const std::string before = R"([{"id":")" + idA.toStdString() + R"(","name":"A"},{"id":")" + idB.toStdString() +
                               R"(","name":"B"},{"id":"../secret","name":"Out"},{"id":")" + idC.toStdString() +
                               R"(","name":"C"}])";
    writeIndex(before);
    auto p = open();
    ASSERT_EQ(p->scripts().size(), 2u);
    EXPECT_EQ(p->scripts()[0].id, idA);
    EXPECT_EQ(p->scripts()[1].id, idC);
    EXPECT_EQ(read(dir / "index.json"), before);  // not rewritten at start
    // The same string as an argument must not reach outside the folder either.
    p->deleteScript("../secret");
    EXPECT_TRUE(fs::exists(temp.path / "secret.txt"));
}

TEST_F(PrompterStore, ADamagedIndexIsKeptAsideBeforeANewOneIsWritten)
{
    writeScript(idA, "kept");
    // The index ends in the middle of an entry. The text of A is on disk, but without a readable
    // index no script is listed.
    writeIndex("[{\"id\": \"" + idA.toStdString() + "\", \"name\": ");  // cut short
    auto p = open();
    EXPECT_TRUE(p->scripts().empty());
    EXPECT_EQ(read(dir / "index.json").substr(0, 2), "[{");  // untouched until something is saved

    // The first change that has to be saved, and so the moment when the damaged index is moved
    // aside under a name of its own, before the new one takes its place.
    p->newScript("New", "words");
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("index.json.unreadable-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), "[{\"id\": \"" + idA.toStdString() + "\", \"name\": ");
    // The new index does not mention A, yet its text file stays.
    EXPECT_EQ(scriptFile(idA), "kept");
    auto again = open();
    ASSERT_EQ(again->scripts().size(), 1u);
    EXPECT_EQ(again->scripts()[0].name, "New");
}

TEST_F(PrompterStore, IndexIsCompactJsonInListOrder)
{
    auto p = open();
    p->newScript("One", "1");
    p->newScript("Two", "2");
    const auto json = nlohmann::json::parse(read(dir / "index.json"));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["name"], "One");
    EXPECT_EQ(json[1]["name"], "Two");
    // Neither name holds a space, so one found here could come only from formatting.
    EXPECT_EQ(read(dir / "index.json").find(' '), std::string::npos);
    EXPECT_TRUE(Prompter::isValidID(QString::fromStdString(json[0]["id"].get<std::string>())));
    // Ids made by newScript are in upper case, so converting them changes nothing.
    EXPECT_EQ(QString::fromStdString(json[0]["id"].get<std::string>()),
              QString::fromStdString(json[0]["id"].get<std::string>()).toUpper());
}

TEST_F(PrompterStore, EditsAreWrittenOnce0_6SecondsAfterTheLast)
{
    threeScripts();
    auto p = open();
    // The second edit restarts the wait. Edits at 0 and 0.3 seconds put the save at 0.9: the clock
    // stands at 0.89 after the step of 0.59, with nothing written, and at 0.91 after the step of
    // 0.02.
    p->setText("first edit");
    clock->advance(0.3);
    p->setText("second edit");
    const ino_t before = inode(dir / (idA.toStdString() + ".txt"));
    clock->advance(0.59);
    EXPECT_EQ(scriptFile(idA), "alpha text");
    EXPECT_EQ(inode(dir / (idA.toStdString() + ".txt")), before);  // no write in between
    clock->advance(0.02);
    EXPECT_EQ(scriptFile(idA), "second edit");
    // The wait begun by the first edit must be gone as well, not left to fire later.
    EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(PrompterStore, SwitchingScriptsWritesTheEditToTheOldScriptOnly)
{
    threeScripts();
    auto p = open();
    p->setText("edited alpha");
    clock->advance(0.2);
    // Only 0.2 seconds have passed, so the save is not due; select has to write the edit itself
    // before it loads B.
    p->select(idB);
    EXPECT_EQ(scriptFile(idA), "edited alpha");
    EXPECT_EQ(p->text(), "bravo text");
    // Goes well past the time the save was due. A wait that outlived the switch could now put text
    // into the wrong file.
    clock->advance(2);
    EXPECT_EQ(scriptFile(idB), "bravo text");
    EXPECT_EQ(scriptFile(idA), "edited alpha");
}

TEST_F(PrompterStore, SameTextAgainNeitherReindexesNorSaves)
{
    threeScripts();
    auto p = open();
    const auto version = p->version();
    // Equal text counts as no edit: the version, which changes when words are indexed again,
    // stays, and no save is scheduled.
    p->setText("alpha text");
    EXPECT_EQ(p->version(), version);
    EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(PrompterStore, NewScriptNamesAndRenames)
{
    threeScripts();
    auto p = open();
    // A text file without an index entry does not count. Three scripts are listed, so the next
    // unnamed one is "Script 4", and the one after it "Script 5".
    writeScript("44444444-4444-4444-8444-444444444444", "");
    p->newScript("", "");
    EXPECT_EQ(p->scripts().back().name, "Script 4");
    p->newScript(" \t ", "x");
    EXPECT_EQ(p->scripts().back().name, "Script 5");
    // The no-break space is trimmed like the ordinary space and the tab, and only "Talk" is left.
    p->newScript("\u00a0 Talk \t", "x");
    EXPECT_EQ(p->scripts().back().name, "Talk");
    EXPECT_EQ(p->currentID(), p->scripts().back().id);

    // A name that is blank once trimmed is refused and the old one stays; for newScript the same
    // input leads to a numbered name.
    p->renameScript(idA, "   ");
    EXPECT_EQ(p->scripts()[0].name, "A");
    p->renameScript(idA, "  Opening ");
    EXPECT_EQ(p->scripts()[0].name, "Opening");
    p->renameScript("55555555-5555-4555-8555-555555555555", "Nobody");
    EXPECT_EQ(nlohmann::json::parse(read(dir / "index.json"))[0]["name"], "Opening");
}

TEST_F(PrompterStore, DeletingTheCurrentScriptSelectsTheFirstLeft)
{
    threeScripts();
    defaults.set("prompterScript", idB.toStdString());
    auto p = open();
    // Leaves a save waiting for B at the moment B is deleted.
    p->setText("unsaved edit");
    p->deleteScript(idB);
    EXPECT_FALSE(fs::exists(dir / (idB.toStdString() + ".txt")));  // the edit is not written back
    EXPECT_EQ(p->currentID(), idA);
    EXPECT_EQ(p->text(), "alpha text");
    // Passes the 0.6 seconds of the waiting save, which must have been dropped with the script or
    // it would bring the file back.
    clock->advance(1);
    EXPECT_FALSE(fs::exists(dir / (idB.toStdString() + ".txt")));

    p->deleteScript(idA);
    p->deleteScript(idC);
    EXPECT_FALSE(p->currentID());
    EXPECT_TRUE(p->text().isEmpty());
    // With the last script gone the index is still written, as an empty list.
    EXPECT_EQ(read(dir / "index.json"), "[]");
}

TEST_F(PrompterStore, WordsAreReindexedAndPositionsClamped)
{
    auto p = open();
    p->newScript("s", "One two, three! Don't stop.");
    ASSERT_EQ(p->wordKeys().size(), 5u);
    EXPECT_EQ(p->wordKeys()[3], "dont");
    // "Don't" starts at offset 16 and takes 5 characters of the text as typed, apostrophe
    // included, though its key is the four letters "dont". Ranges belong to the text, keys to the
    // comparison of words.
    EXPECT_EQ(p->wordRanges()[3], (teleprompter::WordRange{16, 5}));
    // Set to the far end of five words: 4 is the last index, 5 the position after it. The text
    // that follows has no words at all, so heard must drop to -1 and target to 0 and not point
    // past the end.
    p->reading().heard = 4;
    p->reading().target = 5;
    const auto version = p->version();
    p->setText("... !!! ---");
    EXPECT_EQ(p->version(), version + 1);
    EXPECT_TRUE(p->wordKeys().empty());
    EXPECT_EQ(p->reading().heard, -1);
    EXPECT_EQ(p->reading().target, 0);
}

TEST_F(PrompterStore, SelectingSendsTheViewToTheStart)
{
    threeScripts();
    auto p = open();
    // Starts at -1, so a 0 afterwards can come only from the callback.
    double placed = -1;
    p->placeFromView = [&](double w) { placed = w; };
    p->reading().heard = 1;
    p->reading().target = 2;
    p->reading().lastHeardAt = 9;
    p->select(idC);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(p->reading().heard, -1);
    EXPECT_EQ(p->reading().target, 0);
    EXPECT_EQ(p->reading().lastHeardAt, 0);
    // The choice is stored at once, so the next start opens on C.
    EXPECT_EQ(defaults.string("prompterScript"), idC.toStdString());
}

TEST_F(PrompterStore, AScriptThatCannotBeReadIsNeverSavedOver)
{
    threeScripts();
    // In UTF-8 the byte E9 opens a sequence of three, and a space cannot continue it, so the text
    // fails to decode.
    const std::string notUtf8 = "caf\xE9 au lait";  // Latin-1, written by another program
    writeScript(idB, notUtf8);
    auto p = open();
    p->select(idB);
    EXPECT_TRUE(p->readOnly());
    EXPECT_TRUE(p->text().isEmpty());
    EXPECT_EQ(p->note(), "Couldn't read the script B; it was left as it is.");
    // Tries the ways in which text reaches the disk: an edit, a direct save, the delayed save and
    // the save on switching scripts. Writing in any of them would replace B's bytes with "typed
    // over" or with nothing.
    p->setText("typed over");
    p->saveText();
    clock->advance(1);
    p->select(idA);
    EXPECT_EQ(scriptFile(idB), notUtf8);
    EXPECT_FALSE(p->readOnly());
}

TEST_F(PrompterStore, AFailedSaveIsToldToTheUser)
{
    threeScripts();
    auto p = open();
    fs::remove(dir / (idA.toStdString() + ".txt"));
    // Writing to this path fails whatever rights the user has, which removing a write permission
    // would not ensure for root.
    fs::create_directory(dir / (idA.toStdString() + ".txt"));  // a folder where the file goes
    p->setText("lost?");
    clock->advance(1);
    ASSERT_TRUE(p->note());
    EXPECT_TRUE(p->note()->startsWith("Couldn't save the script: ")) << p->note()->toStdString();
    EXPECT_TRUE(p->note()->endsWith("."));
    EXPECT_EQ(p->text(), "lost?");  // still there to save again
    // With the obstacle gone, the next edit saves as usual, and that success also clears the note.
    fs::remove(dir / (idA.toStdString() + ".txt"));
    p->setText("saved now");
    clock->advance(1);
    EXPECT_FALSE(p->note());
    EXPECT_EQ(scriptFile(idA), "saved now");
}

TEST_F(PrompterStore, HidingStoresTheSwitchAndStopsScrolling)
{
    auto p = open();
    p->setShowing(true);
    EXPECT_EQ(defaults.boolValue("prompterShowing"), true);
    // Scrolling has to be on before hiding, so that hiding is what turns it off.
    p->setPlaying(true);
    p->setShowing(false);
    EXPECT_EQ(defaults.boolValue("prompterShowing"), false);
    EXPECT_FALSE(p->playing());
    // Set behind the back of p, so the new Prompter below can know it only from the defaults.
    defaults.set("prompterShowing", true);
    EXPECT_TRUE(open()->showing());
}

TEST_F(PrompterStore, ImportReadsInAChildAndMakesACurrentScriptNamedAfterTheFile)
{
    quillora::test::guiApp();
    auto p = open();
    // The heading mark, the asterisks and the final newline disappear on import, while the blank
    // line between the paragraphs stays.
    write(temp.path / "My talk.md", "# Hello\n\nWorld **now**\n");
    write(temp.path / "blank.txt", " \n\t\n");
    p->importFiles({temp.path / "My talk.md"});
    // The window does not wait for the reading.
    EXPECT_EQ(p->importsRunning(), 1);
    EXPECT_EQ(p->note(), QString::fromUtf8("Reading My talk.md\u2026"));
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p->importsRunning() == 0; }));
    ASSERT_EQ(p->scripts().size(), 1u);
    EXPECT_EQ(p->scripts()[0].name, "My talk");
    EXPECT_EQ(p->text(), "Hello\n\nWorld now");
    EXPECT_FALSE(p->note());
    // One file has only white space, the other does not exist, and neither makes a script. Which
    // reading ends last is not fixed, so the note may name either.
    p->importFiles({temp.path / "blank.txt", temp.path / "missing.txt"});
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p->importsRunning() == 0; }));
    EXPECT_EQ(p->scripts().size(), 1u);
    EXPECT_TRUE(p->note() == "Couldn't read missing.txt." || p->note() == "Couldn't read blank.txt.");
}

// One file to import and what must come of it. The content is a function, so inputs of many
// megabytes are built only when their test runs, not when the table is set up.
struct ImportRow {
    const char* name;
    const char* file;
    std::function<std::string()> bytes;
    qsizetype scripts;    // made of it
    const char* note;     // after it, or empty for none
    qsizetype maxLength;  // of the script made
};

// Joins the store fixture with a parameter, so each row gets its own folder, defaults and clock.
class ImportOutcomes : public PrompterStore, public ::testing::WithParamInterface<ImportRow> {};

TEST_P(ImportOutcomes, EndWithAScriptOrASentence)
{
    quillora::test::guiApp();
    auto p = open();
    write(temp.path / GetParam().file, GetParam().bytes());
    p->importFiles({temp.path / GetParam().file});
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p->importsRunning() == 0; }));
    ASSERT_EQ(qsizetype(p->scripts().size()), GetParam().scripts);
    // An empty string in the row means that there must be no note at all, not an empty one.
    if (*GetParam().note)
        EXPECT_EQ(p->note(), QString::fromUtf8(GetParam().note));
    else
        EXPECT_EQ(p->note(), std::nullopt);
    if (GetParam().scripts)
        EXPECT_LE(p->text().size(), GetParam().maxLength);
}

// The fixed seed gives the same bytes in every run. Values run from 1 to 255, so a check for NUL
// bytes alone would not tell this from text.
std::string noise(std::size_t size)
{
    std::mt19937 random(46);
    std::string out(size, ' ');
    for (char& c : out)
        c = char(1 + random() % 255);  // no NUL
    return out;
}

std::string lines(std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "Line " + std::to_string(i) + " of a very long talk that nobody could read aloud in one go.\n";
    return out;
}

// The limit on length counts the text made, not the file: 400,000 quote marks shrink to "words",
// which needs no note. The bytes 93, 94 and 96 are no valid UTF-8 but are quotes and a dash in
// Windows-1252, and such a file is still imported, while a stored script with bad bytes is only
// left alone.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportOutcomes,
    ::testing::Values(
        ImportRow{"randomBytes", "noise.txt", [] { return noise(299 * 1024); }, 0,
                  "noise.txt doesn't look like text, so no script was made of it.", 0},
        ImportRow{"randomBytesAsMarkdown", "noise.md", [] { return noise(4096); }, 0,
                  "noise.md doesn't look like text, so no script was made of it.", 0},
        ImportRow{"longText", "long.txt", [] { return lines(20'000); }, 1,
                  "long.txt was longer than a script can hold: only its first 200,000 characters were imported.",
                  teleprompter::import::maxScriptCharacters},
        ImportRow{"textOverTheFileLimit", "huge.txt",
                  [] { return lines(std::size_t(teleprompter::import::maxDocumentBytes) / 80 + 1000); }, 1,
                  "huge.txt was longer than a script can hold: only its first 200,000 characters were imported.",
                  teleprompter::import::maxScriptCharacters},
        ImportRow{"documentOverTheFileLimit", "huge.rtf",
                  [] {
                      // Seven characters before the filler and one after it put the file 8 bytes
                      // over the limit. It is refused as a whole, where a long plain text is cut
                      // to its first part.
                      return "{\\rtf1 " + std::string(std::size_t(teleprompter::import::maxDocumentBytes), 'a') + "}";
                  },
                  0, "huge.rtf is larger than 20 MB, the most a document to import may be, so no script was made of it.",
                  0},
        ImportRow{"deepQuotes", "quotes.md", [] { return std::string(400'000, '>') + " words\n"; }, 1, "", 5},
        ImportRow{"windows1252", "quotes.txt", [] { return std::string("\x93Hello\x94 \x96 world\n"); }, 1, "", 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrompterStore, CancelEndsTheReadingAndMakesNoScript)
{
    quillora::test::guiApp();
    // A reader that would take a minute.
    const fs::path slow = temp.path / "slow-reader";
    // With exec the shell becomes the sleep itself, so ending the child leaves no sleeping process
    // behind.
    write(slow, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(slow, fs::perms::owner_all);
    write(temp.path / "talk.txt", "Hello");
    Prompter p(Prompter::Setup{dir, &defaults, clock, {}, {}, slow});
    int changes = 0;
    QObject::connect(&p, &Prompter::importsRunningChanged, [&] { ++changes; });
    p.importFiles({temp.path / "talk.txt"});
    ASSERT_EQ(p.importsRunning(), 1);
    p.cancelImports();
    // The count need not be 0 when cancelImports returns; the event loop has to run until the end
    // of the child is noticed.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p.importsRunning() == 0; }));
    EXPECT_TRUE(p.scripts().empty());
    EXPECT_EQ(p.note(), "The import of talk.txt was cancelled.");
    // One signal when the count goes from 0 to 1 and one when it returns to 0; the cancelling adds
    // none of its own.
    EXPECT_EQ(changes, 2);
}

}  // namespace

// The reader child on hostile documents, as the app runs it: each ends with an exit status the app
// turns into a sentence, in bounded time and memory, and a text too long for a script comes back cut
// with its "cut" line. Under the sanitizer build this also runs the readers under ASan and UBSan.
#include "teleprompter/import/TextImport.h"

#include "tests/support/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the child starts.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Wraps `body` in the smallest document and packs it as the zip's one entry. It returns void
// because ASSERT macros need that; a failed one leaves only this helper, and the test goes on.
void writeDocx(const fs::path& file, const std::string& body)
{
    const std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
        body + "</w:body></w:document>";
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so
    // `xml` has to stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    const auto index = zip_file_add(archive, "word/document.xml", source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    ASSERT_EQ(zip_close(archive), 0);
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Values run from 1
// to 255.
std::string noise(std::size_t size)
{
    std::mt19937 random(46);
    std::string out(size, ' ');
    for (char& c : out)
        c = char(1 + random() % 255);  // no NUL
    return out;
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    out.reserve(piece.size() * std::size_t(times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct ChildRow {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> make;
    int exitCode;  // 0 text, 1 no text, 3 not text
    bool cut;      // the text was cut to what a script holds
    // Compared only when exitCode is 0; the other rows leave it empty and expect no output at all.
    const char* startsWith;
};

class ImportChild : public ::testing::TestWithParam<ChildRow> {
protected:
    quillora::test::TempDir temp{"import-child"};
};

// Writes the row's document, runs the reader on it as a separate process, then checks the exit
// status, the error lines and the text against the row.
TEST_P(ImportChild, EndsWithAStatusTheAppCanSay)
{
    const fs::path file = temp.path / GetParam().file;
    GetParam().make(file);
    QProcess child;
    child.start(QUILLORA_IMPORT_SCRIPT, {QString::fromStdString(file.string())});
    ASSERT_TRUE(child.waitForStarted(60'000));
    QByteArray out;
    // Each 100 ms timeout moves what has arrived into `out`; the read after the loop picks up what
    // came in just before the child ended.
    while (!child.waitForFinished(100))
        out += child.readAllStandardOutput();
    out += child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    // Checked first because an exit code means nothing after a crash.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), GetParam().exitCode) << err.toStdString();
    // Splitting into lines makes "cut" count only as a line of its own, not as part of a longer
    // message.
    EXPECT_EQ(err.split('\n').contains("cut"), GetParam().cut) << err.left(300).toStdString();
    const QString text = QString::fromUtf8(out);
    // The limit is compared with the decoded text, so an accented letter of two UTF-8 bytes counts
    // once.
    EXPECT_LE(text.size(), teleprompter::import::maxScriptCharacters);
    if (GetParam().exitCode == 0)
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(GetParam().startsWith))) << text.left(80).toStdString();
    else
        EXPECT_TRUE(out.isEmpty());
}

// The nul row passes its length, 9, because a plain literal would end at the NUL and lose "more".
// The long text is 20,000 lines of 37 bytes, 740,000 in all, and must be cut, while a million
// quote marks leave just "words" and must not be.
INSTANTIATE_TEST_SUITE_P(
    Documents, ImportChild,
    ::testing::Values(
        ChildRow{"randomBytes", "noise.txt", [](const fs::path& f) { writeFile(f, noise(299 * 1024)); }, 3, false,
                 ""},
        ChildRow{"nul", "binary.txt", [](const fs::path& f) { writeFile(f, std::string("text\0more", 9)); }, 1, false,
                 ""},
        ChildRow{"empty", "empty.txt", [](const fs::path& f) { writeFile(f, ""); }, 1, false, ""},
        ChildRow{"quotesByTheMillion", "quotes.md",
                 [](const fs::path& f) { writeFile(f, std::string(1'000'000, '>') + " words\n"); }, 0, false,
                 "words"},
        ChildRow{"unclosedBrackets", "brackets.md",
                 [](const fs::path& f) { writeFile(f, std::string(500'000, '[') + "\n"); }, 0, true, "[[["},
        ChildRow{"longLines", "long.txt",
                 [](const fs::path& f) { writeFile(f, repeated("Another line of a talk that goes on.\n", 20'000)); },
                 0, true, "Another line"},
        ChildRow{"inflatingDocx", "huge.docx",
                 [](const fs::path& f) {
                     // 6,000 paragraphs of 10,000 letters make 60 million characters once
                     // inflated, yet pack into a small file because they repeat.
                     writeDocx(f, repeated("<w:p><w:t>" + std::string(10'000, 'a') + "</w:t></w:p>", 6'000));
                 },
                 0, true, "aaa"},
        ChildRow{"deepRtf", "deep.rtf",
                 [](const fs::path& f) { writeFile(f, "{\\rtf1 " + std::string(200'000, '{') + "x}"); }, 1, false,
                 ""},
        ChildRow{"deepHtml", "deep.html", [](const fs::path& f) { writeFile(f, repeated("<div>", 200'000) + "x"); },
                 1, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

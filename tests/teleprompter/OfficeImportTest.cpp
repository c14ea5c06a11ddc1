/*
 * Writes small .docx and .odt archives into a temporary directory and checks what the document
 * readers make of them. A test wraps its markup in wordXml or odtXml, packs it with zipOf and
 * passes the path to readWordDocument, readOpenDocument or readDocument. The readers return an
 * optional string, so a refused document shows up as no value, not as empty text. The later tests
 * feed very large, broken or self-expanding parts and expect either a bounded text or none.
 */
#include "teleprompter/import/OfficeImport.h"
#include "teleprompter/import/TextImport.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace teleprompter::import;

namespace {

class OfficeImport : public ::testing::Test {
protected:
    quillora::test::TempDir temp{"office"};

    // A zip archive holding the given parts, deflated.
    fs::path zipOf(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts)
    {
        const fs::path file = temp.path / name;
        int error = 0;
        zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& [part, bytes] : parts) {
            // The final 0 leaves the data with the caller: libzip only points into the string and
            // does not free it, so parts must outlive zip_close.
            zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            const auto index = zip_file_add(archive, part.c_str(), source, ZIP_FL_OVERWRITE);
            EXPECT_GE(index, 0);
            // Level 1 is the fastest deflate setting, and still shrinks the long runs of one byte
            // used below by a large factor.
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
        }
        EXPECT_EQ(zip_close(archive), 0);  // reads the buffers, which are still alive here
        return file;
    }

    // The body goes in verbatim, without escaping or balancing, which lets the tests for broken
    // input pass unclosed tags.
    static std::string wordXml(const std::string& body)
    {
        return R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
               body + "</w:body></w:document>";
    }
    static std::string odtXml(const std::string& body)
    {
        return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>)" +
               body + "</office:text></office:body></office:document-content>";
    }
};

TEST_F(OfficeImport, WordParagraphsTabsAndBreaks)
{
    // Runs join without a separator, and each paragraph ends with a newline. The last paragraph
    // holds only a field instruction, whose text is dropped, so it adds just its newline: hence
    // "two\n\n" at the end.
    const auto file = zipOf(
        "talk.docx",
        {{"[Content_Types].xml", "<Types/>"},
         {"word/document.xml",
          wordXml("<w:p><w:r><w:t>Good </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>evening</w:t></w:r><w:r><w:tab/>"
                  "<w:t>caf\xC3\xA9</w:t></w:r></w:p><w:p><w:r><w:t>one</w:t><w:br/><w:t>two</w:t></w:r></w:p>"
                  "<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>")}});
    EXPECT_EQ(readWordDocument(file), u"Good evening\tcaf\u00e9\none\ntwo\n\n"_qs);
    EXPECT_EQ(readDocument(file), readWordDocument(file));
}

TEST_F(OfficeImport, OpenDocumentParagraphsSpacesAndNoNotes)
{
    // A text:s with a count of 3 becomes three spaces. The annotation sits inside the paragraph
    // and has a paragraph of its own, yet neither its words nor an extra newline may appear after
    // "d".
    const auto file = zipOf(
        "talk.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml",
                      odtXml("<text:h>Title</text:h><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d"
                             "<office:annotation><text:p>a note</text:p></office:annotation></text:p>"
                             "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>")}});
    EXPECT_EQ(readOpenDocument(file), "Title\na   b\tc\nd\nitem\n");
    EXPECT_EQ(readDocument(file), readOpenDocument(file));
}

TEST_F(OfficeImport, AHugeTextPartIsReadOnlyAsFarAsAScriptHolds)
{
    // 92 KB of archive, 30 MB of text when inflated: reading stops soon after what a script holds.
    std::string paragraphs;
    const std::string paragraph = "<w:p><w:t>" + std::string(10'000, 'a') + "</w:t></w:p>";
    for (int i = 0; i < 3000; ++i)
        paragraphs += paragraph;
    const auto text = readWordDocument(zipOf("huge.docx", {{"word/document.xml", wordXml(paragraphs)}}));
    ASSERT_TRUE(text);
    // The reader may overshoot the limit but not by much. A paragraph gives 10,001 characters with
    // its newline, so the slack of 20,000 is just under two paragraphs.
    EXPECT_GT(text->size(), teleprompter::import::maxScriptCharacters);
    EXPECT_LT(text->size(), teleprompter::import::maxScriptCharacters + 20'000);
}

TEST_F(OfficeImport, AZipBombStopsBeforeInflating)
{
    // That is 68,157,440 bytes in one part, while the archive stays under 1,048,576, so the size
    // of the file on disk says nothing about the size of the part.
    const std::string zeros(std::size_t(65) << 20, '\0');
    const auto file = zipOf("bomb.docx", {{"word/document.xml", zeros}});
    EXPECT_LT(fs::file_size(file), std::uintmax_t(1) << 20);
    EXPECT_FALSE(readWordDocument(file));
}

TEST_F(OfficeImport, DamagedOrHostileDocumentsGiveNoText)
{
    std::ofstream(temp.path / "fake.docx") << "just text, not a zip";
    EXPECT_FALSE(readDocument(temp.path / "fake.docx"));
    EXPECT_FALSE(readWordDocument(zipOf("empty.docx", {{"other.xml", "<a/>"}})));
    // Here "cut" stands in a paragraph that is not closed before the body ends. Text met before
    // the XML error must not be returned as if it were the whole document.
    EXPECT_FALSE(readWordDocument(zipOf("broken.docx", {{"word/document.xml", wordXml("<w:p><w:t>cut")}})));
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<w:p>";
    EXPECT_FALSE(readWordDocument(zipOf("deep.docx", {{"word/document.xml", wordXml(deep)}})));
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1,000, d
    // 10,000 and e 100,000. The ten references in the paragraph would thus grow to 1,000,000
    // characters.
    const std::string entities =
        R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]><office:document-content xmlns:office="o" xmlns:text="t"><text:p>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</text:p></office:document-content>)";
    EXPECT_FALSE(readOpenDocument(zipOf("laughs.odt", {{"content.xml", entities}})));
}

}  // namespace

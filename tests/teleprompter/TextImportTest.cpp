/*
 * Checks how raw bytes and whole files become script text, and which inputs must give no text. The
 * first half calls the steps on their own: decoding bytes, cleaning Markdown, judging whether a
 * decoded string is plausible text, cutting it to length and tidying its lines. The second half
 * writes small files into a temporary folder and sends them through readDocument, where the file's
 * name decides how its bytes are treated. Tables of named rows drive the parameterised tests, and
 * an empty optional is the expected answer for input that can't be read.
 */
#include "teleprompter/import/TextImport.h"

#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace teleprompter::import;

namespace {

using quillora::test::PrintTo;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Encodes one UTF-16 code unit at a time and adds no byte order mark; rows that need a mark put it
// in front themselves. U+00E9 gives 00 E9 in big-endian order and E9 00 in little-endian. A
// character beyond the BMP is already two units in a QString, so it comes out as a correct
// surrogate pair.
QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray out;
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return out;
}

// An empty optional in text means the bytes must be refused, which differs from an empty string:
// the row with no bytes expects a successful, empty result.
struct DecodeRow {
    const char* name;
    QByteArray data;
    std::optional<QString> text;
};

class ReadTextData : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(ReadTextData, FindsTheEncoding)
{
    EXPECT_EQ(readTextData(GetParam().data), GetParam().text);
}

// The rows fix the order of precedence. A byte order mark is final: after a UTF-8 mark, invalid
// UTF-8 is refused and not retried as cp1252, and after a UTF-16 mark an odd byte count is
// refused. Without a mark, valid UTF-8 wins even with zero bytes in it. One byte that cp1252
// leaves undefined moves the whole text to Latin-1, so in 93 78 81 the 93 becomes U+0093 and no
// longer a curly quote. The length 5 is spelled out because a zero byte would otherwise end the
// literal.
INSTANTIATE_TEST_SUITE_P(
    TextImport, ReadTextData,
    ::testing::Values(
        DecodeRow{"utf8", QByteArray("caf\xC3\xA9"), u"caf\u00e9"_qs},
        DecodeRow{"utf8_with_zero_bytes_stays_utf8", QByteArray("a\0b\0c", 5),
                  QString::fromUtf8(QByteArray("a\0b\0c", 5))},
        DecodeRow{"utf8_bom", QByteArray("\xEF\xBB\xBFhi"), "hi"},
        DecodeRow{"utf8_bom_then_invalid_is_final", QByteArray("\xEF\xBB\xBF\xE9t\xE9"), std::nullopt},
        DecodeRow{"utf16le_without_bom", utf16(u"caf\u00e9 au lait"_qs, false), u"caf\u00e9 au lait"_qs},
        DecodeRow{"utf16le_with_bom", bytes({0xFF, 0xFE}) + utf16(u"caf\u00e9"_qs, false), u"caf\u00e9"_qs},
        DecodeRow{"utf16be_without_bom", utf16(u"\u00e9t\u00e9 ici"_qs, true), u"\u00e9t\u00e9 ici"_qs},
        DecodeRow{"utf16be_with_bom", bytes({0xFE, 0xFF}) + utf16(u"\u00e9t\u00e9"_qs, true), u"\u00e9t\u00e9"_qs},
        DecodeRow{"utf16_bom_with_odd_length_fails", bytes({0xFF, 0xFE, 0x41}), std::nullopt},
        DecodeRow{"cp1252_letter_at_the_end", QByteArray("caf\xE9"), u"caf\u00e9"_qs},
        DecodeRow{"cp1252_quotes", QByteArray("\x93Hi\x94 \x80"), u"\u201cHi\u201d \u20ac"_qs},
        DecodeRow{"cp1252_undefined_byte_falls_to_latin1", QByteArray("\x93x\x81"), u"\u0093x\u0081"_qs},
        DecodeRow{"empty", QByteArray(), QString()}),
    quillora::test::RowName());

struct MarkdownRow {
    const char* name;
    QString markdown;
    QString text;
};

class CleanScriptText : public ::testing::TestWithParam<MarkdownRow> {};

TEST_P(CleanScriptText, KeepsTheWords)
{
    EXPECT_EQ(cleanScriptText(GetParam().markdown), GetParam().text);
}

// Many rows come in pairs that mark where a rule stops: "# " needs its space and at most six
// hashes, "1. item" loses its number while "1.5 litres" keeps it, and a bracket without a target
// is left alone. A heading mark or rule on its own leaves an empty line, but a fenced block goes
// with its fences and leaves none. CR and LF each count as a line break, so a CRLF turns into an
// empty line. Marks inside a link's label survive, unlike the same marks in running text.
INSTANTIATE_TEST_SUITE_P(
    TextImport, CleanScriptText,
    ::testing::Values(
        MarkdownRow{"heading", "## Title", "Title"}, MarkdownRow{"hashtag_stays", "#hashtag", "#hashtag"},
        MarkdownRow{"seven_hashes_stay", "####### x", "####### x"},
        MarkdownRow{"bare_heading", "a\n###\nb", "a\n\nb"}, MarkdownRow{"nested_quote", "> > quoted", "quoted"},
        MarkdownRow{"dash_item", "- item", "item"}, MarkdownRow{"star_item", "* item", "item"},
        MarkdownRow{"plus_item", "+ item", "item"}, MarkdownRow{"numbered_dot", "1. item", "item"},
        MarkdownRow{"numbered_paren", "12) item", "item"}, MarkdownRow{"decimal_stays", "1.5 litres", "1.5 litres"},
        MarkdownRow{"task_done", "- [x] done", "done"}, MarkdownRow{"task_open", "- [ ] todo", "todo"},
        MarkdownRow{"emphasis", "**bold** and _em_", "bold and em"},
        MarkdownRow{"snake_case", "snake_case", "snake_case"}, MarkdownRow{"link", "[site](target)", "site"},
        MarkdownRow{"image", "![logo](logo.png)", "logo"}, MarkdownRow{"bracket_stays", "[note]", "[note]"},
        MarkdownRow{"escaped_star", "\\*not bold\\*", "*not bold*"}, MarkdownRow{"trailing_backslash", "a\\", "a\\"},
        MarkdownRow{"link_label_keeps_marks", "[**bold**](target)", "**bold**"},
        MarkdownRow{"rules", "a\n---\nb\n* * *\nc\n___\nd", "a\n\nb\n\nc\n\nd"},
        MarkdownRow{"fenced_code_goes", "before\n```\ncode\n```\nafter\n  ~~~\nmore\n~~~", "before\nafter"},
        MarkdownRow{"crlf_gives_empty_lines", "one\r\ntwo", "one\n\ntwo"},
        MarkdownRow{"tidied", u"\n\n\u00a0a\u00a0b \n\n\n\nc\n\n"_qs, "a b\n\nc"}),
    quillora::test::RowName());

TEST(TextImport, QuotesAndBracketsByTheHundredThousandKeepTheirMeaning)
{
    // Each costs one pass over its line: 400 000 quote marks, and as many unclosed brackets.
    EXPECT_EQ(cleanScriptText(QString(400'000, u'>') + " deep"), "deep");
    EXPECT_EQ(cleanScriptText(QString("> ").repeated(100'000) + "spaced"), "spaced");
    // Brackets that never close are no link, so the line has to come back unchanged.
    const QString brackets = QString(200'000, u'[') + "x";
    EXPECT_EQ(cleanScriptText(brackets), brackets);
    // Each link shrinks to "a" and its following space stays, except the last space, which is
    // trimmed: 50,000 letters and 49,999 spaces make 99,999.
    EXPECT_EQ(cleanScriptText(QString("[a](b) ").repeated(50'000)).size(), 2 * 50'000 - 1);
    // The first target runs up to the first closing parenthesis, so "b [c](d" is all target and
    // only the label "a" is left.
    EXPECT_EQ(cleanScriptText("[a](b [c](d)"), "a");
}

struct PlausibleRow {
    const char* name;
    QByteArray bytes;
    bool text;
};

class LooksLikeText : public ::testing::TestWithParam<PlausibleRow> {};

// Decoding has to succeed first, since the optional is dereferenced next. A false row therefore
// shows that looksLikeText turned the string down, not that the decoder did.
TEST_P(LooksLikeText, OnlyWhatAPersonWrote)
{
    const auto decoded = readTextData(GetParam().bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(looksLikeText(*decoded), GetParam().text);
}

// Values run from 1 to 255, so a refusal can't rest on a zero byte. The standard fixes the output
// of mt19937 for a given seed, which makes the bytes the same on each run.
QByteArray noise(qsizetype size, quint32 seed)
{
    std::mt19937 random(seed);
    QByteArray out(size, ' ');
    for (char& c : out)
        c = char(1 + random() % 255);
    return out;
}

// Tabs, CRLF and a form feed are accepted as part of written text, while "controlsHere" has 20
// control characters among 30 and is refused. The two noise rows differ in size, so that neither a
// long nor a 64-byte sample of random bytes gets through.
INSTANTIATE_TEST_SUITE_P(
    Samples, LooksLikeText,
    ::testing::Values(PlausibleRow{"randomBytes", noise(299 * 1024, 1), false},
                      PlausibleRow{"fewRandomBytes", noise(64, 2), false},
                      PlausibleRow{"english", "Good evening.\tWelcome\r\n\fto the show.\n", true},
                      PlausibleRow{"windows1252", bytes({0x93, 'H', 'i', 0x94, ' ', 0x96, ' ', 'y', 'o', 'u'}), true},
                      PlausibleRow{"utf16", "\xFF\xFE" + utf16(QString::fromUtf8("Grüße aus Köln"), false), true},
                      PlausibleRow{"controlsHere", "Hello" + QByteArray(20, '\x01') + "world", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The return value says whether anything was removed, and a short text must stay as it was. The
// repeated line is 20 characters long, 400,000 in all, so stopping at a line break costs less than
// the 40 characters allowed. Ending in "talk." shows that the break itself is dropped too. An
// emoji takes two UTF-16 units, so that string is twice the limit, and a high surrogate at its end
// would be half a character.
TEST(TextImport, CutToScriptEndsAtALineBreakOrWholeCharacter)
{
    QString small = "short";
    EXPECT_FALSE(cutToScript(small));
    EXPECT_EQ(small, "short");

    QString lines = QString("A line of the talk.\n").repeated(20'000);
    ASSERT_TRUE(cutToScript(lines));
    EXPECT_LE(lines.size(), maxScriptCharacters);
    EXPECT_GT(lines.size(), maxScriptCharacters - 40);
    EXPECT_TRUE(lines.endsWith("talk."));

    // One endless line of emoji: the cut never splits a pair.
    QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(maxScriptCharacters);
    ASSERT_TRUE(cutToScript(emoji));
    EXPECT_LE(emoji.size(), maxScriptCharacters);
    EXPECT_FALSE(emoji.back().isHighSurrogate());
}

// Lines holding only blanks count as empty, and U+2028 counts as a line break: three in a row,
// like the four newlines before them, shrink to one empty line. Empty lines at both ends
// disappear, as does the tab after "One".
TEST(TextImport, TidyLinesKeepsOneEmptyLineBetweenParagraphs)
{
    EXPECT_EQ(tidyLines(u"\n \t\nOne\t\n\n\n\nTwo\u2028\u2028\u2028Three\n \n"_qs), "One\n\nTwo\n\nThree");
    EXPECT_EQ(tidyLines(""), "");
}

class ReadDocument : public ::testing::Test {
protected:
    quillora::test::TempDir temp{"import"};
    // The temporary stream closes at the end of its statement, so the bytes are on file before the
    // path is returned. Writing the same name again replaces the earlier content.
    fs::path write(const std::string& name, const QByteArray& data)
    {
        const fs::path file = temp.path / name;
        std::ofstream(file, std::ios::binary).write(data.constData(), data.size());
        return file;
    }
};

// Spacing and empty lines come back exactly as written, and a name without an extension is treated
// as plain text, so its "# " stays.
TEST_F(ReadDocument, PlainTextIsNotTidied)
{
    EXPECT_EQ(readDocument(write("a.txt", "  one\n\n\n\ntwo  \n")), "  one\n\n\n\ntwo  \n");
    EXPECT_EQ(readDocument(write("notes", "# not markdown")), "# not markdown");
}

// The upper-case extension shows that the choice of reader ignores case.
TEST_F(ReadDocument, MarkdownIsCleaned)
{
    EXPECT_EQ(readDocument(write("talk.MD", "# Intro\n\nHello *there*")), "Intro\n\nHello there");
}

TEST_F(ReadDocument, RichTextByItsReader)
{
    EXPECT_EQ(readDocument(write("letter.RTF", "{\\rtf1\\ansi Dear \\'93you\\'94\\par Bye}")),
              u"Dear \u201cyou\u201d\nBye"_qs);
}

// The checks look for pieces instead of one exact string, which leaves open how the blocks are
// separated. "Hello world" has to come out unbroken although a bold tag splits it in the source.
TEST_F(ReadDocument, HtmlGivesItsTextAndFetchesNothing)
{
    quillora::test::guiApp();
    const auto text = readDocument(
        write("page.html", "<html><body><h1>Title</h1><p>Hello <b>world</b></p><img src=\"http://127.0.0.1:9/x.png\">"
                           "<p>Bye</p></body></html>"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains("Title"));
    EXPECT_TRUE(text->contains("Hello world"));
    EXPECT_TRUE(text->contains("Bye"));
}

struct HostileRow {
    const char* name;
    std::string file;
    QByteArray data;
};

// ReadDocument is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class HostileDocuments : public ReadDocument, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileDocuments, GiveNoText)
{
    quillora::test::guiApp();
    EXPECT_FALSE(readDocument(write(GetParam().file, GetParam().data)));
}

// The file name in each row picks the reader that has to refuse the data. The PNG bytes carry an
// explicit length of 16 because they contain zeros that would cut the literal short. The HTML row
// opens 100,000 nested elements and closes none of them.
INSTANTIATE_TEST_SUITE_P(
    TextImport, HostileDocuments,
    ::testing::Values(HostileRow{"binary_named_txt", "photo.txt", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                      HostileRow{"deep_html", "deep.html", QByteArray("<div>").repeated(100000) + "x"},
                      HostileRow{"pdf_without_reader", "doc.pdf", QByteArray("%PDF-1.4\n")},
                      HostileRow{"docx_without_reader", "doc.docx", QByteArray("PK\x03\x04")}),
    quillora::test::RowName());

TEST_F(ReadDocument, LargeFilesAndOddFilesAreNotRead)
{
    const fs::path big = temp.path / "big.docx";
    std::ofstream(big).close();
    // Resizing gives the file a length one byte over the limit without composing that much data.
    fs::resize_file(big, std::uintmax_t(maxDocumentBytes) + 1);
    EXPECT_TRUE(tooLargeToRead(big));
    EXPECT_FALSE(readDocument(big));
    EXPECT_FALSE(tooLargeToRead(write("big.docx", "PK")));  // the limit, not the name, refused it
    // A plain-text file of zeros is read in part, and refused as binary.
    const fs::path zeros = temp.path / "zeros.txt";
    std::ofstream(zeros).close();
    fs::resize_file(zeros, std::uintmax_t(maxDocumentBytes) + 1);
    // The same size that refuses a .docx doesn't refuse a .txt, because a text file is read only
    // in part. The missing file and the folder named like a text file below must also give an
    // empty result, not an exception.
    EXPECT_FALSE(tooLargeToRead(zeros));
    EXPECT_FALSE(readDocument(zeros));
    EXPECT_FALSE(readDocument(temp.path / "missing.txt"));
    fs::create_directory(temp.path / "folder.txt");
    EXPECT_FALSE(readDocument(temp.path / "folder.txt"));
}

// A plain-text file longer than a document may be: its start is read, in its own encoding even where
// the limit falls inside a character, and it is said to be cut.
TEST_F(ReadDocument, TheStartOfALongTextFileIsRead)
{
    // The encoder is a plain function pointer. The unary plus further down turns each captureless
    // lambda into one, which also lets a row be compared with utf16le.
    struct Row {
        const char* name;
        const char* file;
        QByteArray (*encode)(const QString&);
    };
    auto utf8 = [](const QString& t) { return t.toUtf8(); };
    auto utf16le = [](const QString& t) {
        return QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
    };
    const QString line = QString::fromUtf8("Caf\u00e9 \U0001F600 na\u00efve words\n");
    const std::vector<Row> rows = {{"UTF-8", "long.txt", +utf8}, {"UTF-8 Markdown", "long.md", +utf8},
                                   {"UTF-16 little-endian", "wide.txt", +utf16le}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray one = row.encode(line);
        // Two lines more than fit in the limit: the shift below removes less than one line from
        // the front, so the file still runs past the limit.
        const QByteArray data = one.repeated(int(maxDocumentBytes / one.size()) + 2);
        // Each shift puts the limit inside another character: after each continuation byte of UTF-8,
        // between the halves of a surrogate pair of UTF-16.
        const bool wide = row.encode == +utf16le;
        // Collects the offsets in one line at which a cut would split a character. In UTF-8 these
        // are the continuation bytes: 4 for the é, 7 to 9 for the emoji and 14 for the ï. In
        // UTF-16 it is the even offset just after a high surrogate, whose upper byte, stored
        // second, lies between D8 and DB; here that is 12.
        std::vector<qsizetype> inside;
        for (qsizetype i = 1; i < one.size(); ++i)
            if (wide ? i % 2 == 0 && uchar(one[i - 1]) >= 0xD8 && uchar(one[i - 1]) <= 0xDB
                     : (uchar(one[i]) & 0xC0) == 0x80)
                inside.push_back(i);
        ASSERT_FALSE(inside.empty());
        for (const qsizetype at : inside) {
            // Dropping shift bytes from the front moves the limit to offset at within a line. If a
            // line had 24 bytes and the limit fell at offset 10, at = 4 would give (4 - 10 + 24) %
            // 24 = 18, and (10 + 18) % 24 is 4 again. Adding the line size keeps the left side of
            // the remainder positive.
            const qsizetype shift = (at - maxDocumentBytes % one.size() + one.size()) % one.size();
            SCOPED_TRACE(shift);
            const fs::path file = write(row.file, data.mid(shift));
            bool cut = false;
            const auto text = readDocument(file, &cut);
            ASSERT_TRUE(text);
            EXPECT_TRUE(cut);
            EXPECT_TRUE(text->contains(QString::fromUtf8("na\u00efve"))) << "decoded in another encoding";
            // U+FFFD is what a decoder puts in place of a broken character, so finding one would
            // mean that the half character at the limit was decoded and not dropped.
            EXPECT_FALSE(text->contains(QChar(0xFFFD)));
        }
    }
    // Starts as true, so the check below passes only if readDocument clears the flag for a file it
    // read whole.
    bool cut = true;
    EXPECT_TRUE(readDocument(write("short.txt", "short"), &cut));
    EXPECT_FALSE(cut);
}

}  // namespace

namespace {

struct RtfRow {
    const char* name;
    QByteArray rtf;
    std::optional<QString> text;
};

class ReadRtf : public ::testing::TestWithParam<RtfRow> {};

TEST_P(ReadRtf, GivesTheBodyText)
{
    EXPECT_EQ(readRtf(GetParam().rtf), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    TextImport, ReadRtf,
    ::testing::Values(
        RtfRow{"paragraphs", "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0\\fs24 Hello\\par World}", "Hello\nWorld"},
        RtfRow{"hex_quotes_cp1252", "{\\rtf1 \\'93Hi\\'94}", u"\u201cHi\u201d"_qs},
        RtfRow{"unicode_with_fallback", "{\\rtf1 caf\\u233?\\uc2\\u8364 EU!}", u"caf\u00e9\u20ac!"_qs},
        RtfRow{"negative_unicode", "{\\rtf1 \\u-10179?\\u-8704?}", u"\U0001F600"_qs},
        RtfRow{"hidden_groups", "{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}{\\pict 89504e47}Body\\tab x}",
               "Body\tx"},
        RtfRow{"escapes", "{\\rtf1 a\\{b\\}c\\\\d\\~e}", u"a{b}c\\d\u00a0e"_qs},
        RtfRow{"not_rtf", "plain text", std::nullopt},
        RtfRow{"too_deep", "{\\rtf1 " + QByteArray("{").repeated(100000) + "x", std::nullopt}),
    quillora::test::RowName());

// A bundle is a folder, and its text is the TXT.rtf inside it. Both halves are needed: the folder
// without that file is refused, and so is a plain file with the bundle's extension even though its
// content is valid RTF.
TEST_F(ReadDocument, RtfdBundleGivesItsRichText)
{
    const fs::path bundle = temp.path / "Talk.rtfd";
    fs::create_directory(bundle);
    std::ofstream(bundle / "TXT.rtf") << "{\\rtf1\\ansi Good evening\\par everyone}";
    const auto text = readDocument(bundle);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains("Good evening"));
    EXPECT_TRUE(text->contains("everyone"));
    // A bundle without its text, and a plain file named like a bundle, give none.
    fs::create_directory(temp.path / "Empty.rtfd");
    EXPECT_FALSE(readDocument(temp.path / "Empty.rtfd"));
    EXPECT_FALSE(readDocument(write("flat.rtfd", "{\\rtf1 x}")));
}

// A web archive as the browser writes it: a binary property list around the page's bytes.
QByteArray webArchive(const QByteArray& page, const char* encoding, bool binary = true)
{
    // Setting an item hands it to the dictionary, so freeing root at the end releases main and the
    // values as well; freeing them separately would release them twice.
    plist_t root = plist_new_dict();
    plist_t main = plist_new_dict();
    plist_dict_set_item(main, "WebResourceData", plist_new_data(page.constData(), uint64_t(page.size())));
    plist_dict_set_item(main, "WebResourceMIMEType", plist_new_string("text/html"));
    // A null encoding leaves the key out of the archive.
    if (encoding)
        plist_dict_set_item(main, "WebResourceTextEncodingName", plist_new_string(encoding));
    plist_dict_set_item(root, "WebMainResource", main);
    char* out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    // Copies the bytes, which is why the library's buffer can be freed right after.
    QByteArray result(out, qsizetype(length));
    std::free(out);
    plist_free(root);
    return result;
}

// The second archive is in the XML form of a property list, and its page has the single byte E9
// for é. That byte is not valid UTF-8 there, so the text comes out right only if the encoding
// named in the archive is used.
TEST_F(ReadDocument, WebArchiveGivesItsPageText)
{
    quillora::test::guiApp();
    const auto utf8 = readDocument(
        write("page.webarchive", webArchive("<html><body><p>Caf\xc3\xa9 <b>talk</b></p></body></html>", "UTF-8")));
    ASSERT_TRUE(utf8);
    EXPECT_TRUE(utf8->contains(u"Caf\u00e9 talk"_qs));
    const auto latin1 = readDocument(
        write("old.webarchive", webArchive("<p>Caf\xe9 ol\xe9</p>", "ISO-8859-1", false)));
    ASSERT_TRUE(latin1);
    EXPECT_TRUE(latin1->contains(u"Caf\u00e9 ol\u00e9"_qs));
}

// A second set of rows for the same test, under its own prefix. A binary property list ends with
// the trailer needed to find its objects, so keeping just the first 40 bytes loses it. The last
// row is a valid list without a main page; it is built in place because webArchive always adds
// one.
INSTANTIATE_TEST_SUITE_P(
    WebArchives, HostileDocuments,
    ::testing::Values(HostileRow{"not_a_property_list", "a.webarchive", QByteArray("<html>hello</html>")},
                      HostileRow{"truncated", "b.webarchive", webArchive("<p>hello</p>", "UTF-8").left(40)},
                      HostileRow{"no_main_page", "c.webarchive",
                                 [] {
                                     plist_t root = plist_new_dict();
                                     plist_dict_set_item(root, "WebSubresources", plist_new_string("x"));
                                     char* out = nullptr;
                                     uint32_t length = 0;
                                     plist_to_bin(root, &out, &length);
                                     QByteArray bytes(out, qsizetype(length));
                                     std::free(out);
                                     plist_free(root);
                                     return bytes;
                                 }()}),
    quillora::test::RowName());

}  // namespace

// PDFs: line order and paragraphs of a page, text layers written by QPdfWriter, a scanned page read by
// text recognition, the 300-page limit, and imports through the reading child.

#include "teleprompter/pdf/PdfImport.h"
#include "teleprompter/Prompter.h"

#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <functional>

namespace fs = std::filesystem;
using teleprompter::pdf::PageLine;

namespace {

// One row of the table: the lines as found on a page, each with its text, its top and its left
// edge, and the page text expected from them. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct LinesCase {
    const char* name;
    std::vector<PageLine> lines;
    const char* text;
};

class PageLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(PageLines, OrderAndParagraphs)
{
    EXPECT_EQ(teleprompter::pdf::pageText(GetParam().lines), QString::fromUtf8(GetParam().text));
}

// Tops 100 and 114 are 14 apart and join with a space; 114 to 142 is 28 and starts a paragraph. In
// the row case, tops 100 and 101 count as one row, so the left edge decides and left1 (50) comes
// before right1 (300), although its top is lower on the page.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageLines,
    ::testing::Values(
        LinesCase{"Empty", {}, ""},
        LinesCase{"StepsOf14JoinAndOf28Break",
                  {{"one", 100, 50}, {"two", 114, 50}, {"three", 142, 50}, {"four", 156, 50}},
                  "one two\n\nthree four"},
        LinesCase{"RowsWithin3PointsReadLeftToRight",
                  {{"right1", 100, 300}, {"left1", 101, 50}, {"right2", 114, 300}, {"left2", 115, 50}},
                  "left1 right1 left2 right2"},
        LinesCase{"OutOfOrderLinesAreSortedByTop", {{"second", 120, 50}, {"first", 100, 50}}, "first second"}),
    [](const auto& info) { return std::string(info.param.name); });

class PdfFiles : public ::testing::Test {
protected:
    // Fonts and painting need a QGuiApplication, so it has to exist before write() creates its
    // first QFont.
    void SetUp() override { quillora::test::guiApp(); }
    quillora::test::TempDir temp{"prompter-pdf"};

    // A PDF in points (72 per inch) of `pages` pages, each drawn by `draw` with its index.
    fs::path write(const std::string& name, int pages, const std::function<void(QPainter&, int)>& draw)
    {
        const fs::path file = temp.path / name;
        QPdfWriter writer(QString::fromStdString(file.string()));
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Without margins the painter's origin is the corner of the page, so a text drawn at (50,
        // 100) has its baseline 100 points below the top edge.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font("DejaVu Sans");
        font.setPixelSize(10);
        painter.setFont(font);
        for (int page = 0; page < pages; ++page) {
            // The writer already stands on its first page when painting begins; calling newPage
            // for index 0 too would put a blank page in front.
            if (page > 0)
                writer.newPage();
            draw(painter, page);
        }
        // Ending the painter finishes the PDF, so the file is complete when its path is returned.
        painter.end();
        return file;
    }
};

TEST_F(PdfFiles, ParagraphsOfATextLayer)
{
    // The baselines repeat the steps of the table above, 14 within a paragraph and 28 between two,
    // but this time they pass through a real PDF and its text layer.
    const auto file = write("paragraphs.pdf", 1, [](QPainter& p, int) {
        p.drawText(QPointF(50, 100), "The first line of a paragraph");
        p.drawText(QPointF(50, 114), "and its second line.");
        p.drawText(QPointF(50, 142), "A new paragraph starts");
        p.drawText(QPointF(50, 156), "after a larger step.");
    });
    EXPECT_EQ(teleprompter::pdf::readPDF(file),
              QString("The first line of a paragraph and its second line.\n\nA new paragraph starts after a larger "
                      "step."));
}

TEST_F(PdfFiles, TwoColumnsReadAcrossEachRow)
{
    // Both pieces of a row share a baseline and lie 270 points apart. Such a gap does not make
    // them separate columns: left0 is followed by right0, not by left1.
    const auto file = write("columns.pdf", 1, [](QPainter& p, int) {
        for (int row = 0; row < 3; ++row) {
            p.drawText(QPointF(50, 100 + 14 * row), QString("left%1").arg(row));
            p.drawText(QPointF(320, 100 + 14 * row), QString("right%1").arg(row));
        }
    });
    EXPECT_EQ(teleprompter::pdf::readPDF(file), QString("left0 right0 left1 right1 left2 right2"));
}

TEST_F(PdfFiles, OnlyTheFirst300PagesAreRead)
{
    // One page more than the limit, numbered from 1 in the text, so page300 must be the last one
    // read. The blank lines in the expected start also show that pages are kept apart as
    // paragraphs.
    const auto file = write("long.pdf", 301, [](QPainter& p, int page) {
        p.drawText(QPointF(50, 100), QString("page%1").arg(page + 1));
    });
    const auto text = teleprompter::pdf::readPDF(file);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith("page1\n\npage2\n\n"));
    EXPECT_TRUE(text->endsWith("page300"));
    EXPECT_FALSE(text->contains("page301"));
}

TEST_F(PdfFiles, BlankPagesAndDamagedFilesGiveNoText)
{
    EXPECT_FALSE(teleprompter::pdf::readPDF(write("blank.pdf", 3, [](QPainter&, int) {})));
    const fs::path junk = temp.path / "junk.pdf";
    QFile out(QString::fromStdString(junk.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The header alone looks like a PDF, but no objects follow, so recognising the first bytes is
    // not enough to accept the file.
    out.write("%PDF-1.4\nthis is not a document at all\n");
    out.close();
    EXPECT_FALSE(teleprompter::pdf::readPDF(junk));
    // A real document cut in half.
    const auto whole = write("whole.pdf", 2, [](QPainter& p, int) { p.drawText(QPointF(50, 100), "words"); });
    QFile in(QString::fromStdString(whole.string()));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const fs::path cut = temp.path / "cut.pdf";
    QFile half(QString::fromStdString(cut.string()));
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    // Keeps the first third of the bytes, such as 900 of 2,700. The cross-reference table stands
    // at the end of a PDF and is lost with the rest.
    half.write(bytes.left(bytes.size() / 3));
    half.close();
    const auto text = teleprompter::pdf::readPDF(cut);
    EXPECT_TRUE(!text || text->startsWith("words")) << "a cut file reads what it can, or nothing";
}

TEST_F(PdfFiles, AScannedPageIsReadByTextRecognition)
{
    QImage scan(1200, 400, QImage::Format_RGB32);
    scan.fill(Qt::white);
    {
        QPainter p(&scan);
        QFont font("DejaVu Sans");
        font.setPixelSize(60);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(60, 150), "Welcome back");
        p.drawText(QPointF(60, 300), "to the mountains");
    }
    // The picture is 1200 by 400 pixels on 480 by 160 points, or 2.5 pixels a point (180 per
    // inch), which makes the 60-pixel letters 24 points high. The page has no text layer, so the
    // words can come only from recognition.
    const auto file = write("scan.pdf", 1, [&](QPainter& p, int) { p.drawImage(QRectF(40, 80, 480, 160), scan); });
    const auto text = teleprompter::pdf::readPDF(file);
    ASSERT_TRUE(text);
    // Recognition may get a letter or its case wrong, so only two distinctive words are looked
    // for, not the full text.
    EXPECT_TRUE(text->contains("Welcome", Qt::CaseInsensitive)) << text->toStdString();
    EXPECT_TRUE(text->contains("mountains", Qt::CaseInsensitive)) << text->toStdString();
}

TEST_F(PdfFiles, ImportReadsInTheChildAndNamesTheFileInItsNotes)
{
    platform::Defaults defaults{fs::path()};
    teleprompter::Prompter p({temp.path / "Scripts", &defaults, nullptr});
    const auto good = write("Speech.pdf", 1,
                            [](QPainter& painter, int) { painter.drawText(QPointF(50, 100), "Hello"); });
    p.importFiles({good});
    // The note is there as soon as importFiles returns; the script itself arrives later, while
    // pumpUntil runs the event loop.
    EXPECT_EQ(p.note(), QString::fromUtf8("Reading Speech.pdf\u2026"));
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p.importsRunning() == 0; }));
    ASSERT_EQ(p.scripts().size(), 1u);
    EXPECT_EQ(p.scripts().front().name, QString("Speech"));
    EXPECT_EQ(p.text(), QString("Hello"));
    EXPECT_EQ(p.note(), std::nullopt);

    const fs::path junk = temp.path / "Broken.pdf";
    QFile out(QString::fromStdString(junk.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(4096, '\xff'));
    out.close();
    p.importFiles({junk});
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p.importsRunning() == 0; }));
    // A failure names the file with its extension, whereas the script made above was named without
    // it. The earlier script must survive the failed import.
    EXPECT_EQ(p.note(), QString("Couldn't read Broken.pdf."));
    EXPECT_EQ(p.scripts().size(), 1u);
}

TEST_F(PdfFiles, AMissingReaderFailsTheImportWithItsSentence)
{
    platform::Defaults defaults{fs::path()};
    teleprompter::Prompter::Setup setup{temp.path / "Scripts", &defaults, nullptr};
    // The PDF is a good one, so the failure comes from the reading program alone. A child that
    // cannot start must still bring importsRunning back to 0, or the wait below would not succeed.
    setup.importTool = temp.path / "no-such-reader";
    teleprompter::Prompter p(std::move(setup));
    p.importFiles({write("Talk.pdf", 1, [](QPainter& painter, int) { painter.drawText(QPointF(50, 100), "Hi"); })});
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return p.importsRunning() == 0; }));
    EXPECT_EQ(p.note(), QString("Couldn't read Talk.pdf."));
}

}  // namespace

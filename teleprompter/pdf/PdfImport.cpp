/*
 * Pulls the text out of a PDF one page at a time. A page gives the lines of its text layer or,
 * when it has none, is drawn as a picture and put through Tesseract; both routes yield the same
 * line records in page points, so one routine orders and joins them. The pages are gathered into a
 * single string that is tidied once at the end. The recognition engine is one static object used
 * without a lock, so only one thread may recognise at a time.
 */
#include "teleprompter/pdf/PdfImport.h"

#include "teleprompter/import/TextImport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>

#include <poppler-qt6.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace teleprompter::pdf {

namespace {

Q_LOGGING_CATEGORY(lcPdf, "quillora.teleprompter.pdf")

constexpr double sameRow = 3;
// With a usual step of 12 points, a step above 16.2 starts a paragraph.
constexpr double paragraphStep = 1.35;
constexpr double maxRenderSide = 4000;
constexpr double maxRenderScale = 2.5;
constexpr qint64 maxRenderMs = 30000;

// Typographic ligatures ("ﬁ", "ﬂ") as their letters, so the words read and match as typed.
QString withoutLigatures(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Only the Latin ligatures U+FB00 to U+FB06 are normalised. Applying NFKC to the whole
        // text would also rewrite other characters, such as superscripts and fractions.
        if (c.unicode() >= 0xFB00 && c.unicode() <= 0xFB06)
            out += QString(c).normalized(QString::NormalizationForm_KC);
        else
            out += c;
    }
    return out;
}

// The text layer's lines: words chain into a line until one has no next word on its line.
std::vector<PageLine> textLayerLines(Poppler::Page& page)
{
    std::vector<PageLine> lines;
    PageLine line;
    QRectF box;
    bool open = false;
    for (const auto& word : page.textList()) {
        if (!open) {
            line = {};
            box = word->boundingBox();
            open = true;
        } else {
            // The box grows over the whole line, so its top is that of the highest word and its
            // left edge that of the leftmost.
            box = box.united(word->boundingBox());
        }
        line.text += withoutLigatures(word->text());
        if (word->hasSpaceAfter())
            line.text += u' ';
        if (!word->nextWord()) {
            line.text = line.text.trimmed();
            if (!line.text.isEmpty())
                lines.push_back({line.text, box.top(), box.left()});
            open = false;
        }
    }
    // The word list can end while a line is still open; without this its last words would be lost.
    if (open && !line.text.trimmed().isEmpty())
        lines.push_back({line.text.trimmed(), box.top(), box.left()});
    return lines;
}

// Poppler calls this while it draws, and true abandons the page. The start time comes in as the
// payload because a plain function can hold no state of its own.
bool renderTooLong(const QVariant& started)
{
    return started.value<qint64>() + maxRenderMs < QDateTime::currentMSecsSinceEpoch();
}

std::vector<PageLine> recognizePage(Poppler::Page& page)
{
    const QSizeF bounds = page.pageSizeF();
    // An empty page would make the scale below divide by zero.
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return {};
    // A page 842 points high would allow 4.75, so the cap of 2.5 applies and the picture is 2105
    // pixels high. One of 3200 points gets 1.25 and exactly 4000 pixels.
    const double scale = std::min(maxRenderSide / std::max(bounds.width(), bounds.height()), maxRenderScale);
    // A point is 1/72 inch, so 72 * scale dots per inch makes each point `scale` pixels, the ratio
    // recognizeLines divides by.
    const QImage picture = page.renderToImage(72 * scale, 72 * scale, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr,
                                              nullptr, renderTooLong, QVariant(QDateTime::currentMSecsSinceEpoch()));
    if (picture.isNull())
        return {};
    return recognizeLines(picture, scale);
}

}  // namespace

std::vector<PageLine> recognizeLines(const QImage& page, double scale)
{
    // Set up on the first call and then kept. A failed Init leaves a null engine, so later calls
    // return no lines without trying again.
    static tesseract::TessBaseAPI* engine = [] {
        auto* api = new tesseract::TessBaseAPI;
        if (api->Init(nullptr, "eng") != 0) {
            qCWarning(lcPdf) << "text recognition is not available (package tesseract-ocr-eng)";
            delete api;
            return static_cast<tesseract::TessBaseAPI*>(nullptr);
        }
        return api;
    }();
    if (!engine || page.isNull())
        return {};
    const QImage gray = page.convertToFormat(QImage::Format_Grayscale8);
    // One byte per pixel. The row length is passed separately because QImage pads its rows, so it
    // can exceed the width.
    engine->SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    engine->SetSourceResolution(int(std::lround(72 * scale)));
    std::vector<PageLine> lines;
    if (engine->Recognize(nullptr) != 0)
        return lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (!it)
        return lines;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // In a do-while, `continue` jumps to the Next() test, so a skipped line still advances the
        // iterator.
        if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2))
            continue;
        QString line = QString::fromUtf8(text.get());
        // Tesseract ends a line with a line feed, which would break up the paragraphs that
        // pageText joins with spaces.
        while (line.endsWith(u'\n'))
            line.chop(1);
        lines.push_back({line, y1 / scale, x1 / scale});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    engine->Clear();
    return lines;
}

QString pageText(std::vector<PageLine> lines)
{
    std::stable_sort(lines.begin(), lines.end(), [](const PageLine& a, const PageLine& b) {
        return std::abs(a.top - b.top) > sameRow ? a.top < b.top : a.x < b.x;
    });
    std::vector<double> steps;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const double step = lines[i].top - lines[i - 1].top;
        // Pieces of one row are left out, since their near-zero steps would drag the usual step
        // down.
        if (step > sameRow)
            steps.push_back(step);
    }
    std::sort(steps.begin(), steps.end());
    // The lower quartile, so that frequent paragraph gaps don't pass for the usual step. Steps of
    // 12, 12, 20, 20, 20 give index 1, which is 12, and each 20 then exceeds 16.2; the median
    // would be 20 and find no paragraph.
    const double usual = steps.empty() ? 0 : steps[steps.size() / 4];
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // When no step was measured, as with a single row, `usual` is 0 and everything is joined
        // with spaces.
        if (i > 0)
            text += usual > 0 && lines[i].top - lines[i - 1].top > paragraphStep * usual ? QStringLiteral("\n\n")
                                                                                         : QStringLiteral(" ");
        text += lines[i].text;
    }
    return text;
}

std::optional<QString> readPDF(const std::filesystem::path& file, const std::function<void(int, int)>& progress)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromStdString(file.string()));
    if (!document || document->isLocked())
        return std::nullopt;
    QString text;
    const int pages = std::min(document->numPages(), maxPages);
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        std::vector<PageLine> lines = textLayerLines(*page);
        if (lines.empty())
            lines = recognizePage(*page);
        text += pageText(std::move(lines));
        text += QStringLiteral("\n\n");
        if (progress)
            progress(i + 1, pages);
        if (text.size() > import::maxScriptCharacters)
            break;
    }
    text = import::tidyLines(text);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace teleprompter::pdf

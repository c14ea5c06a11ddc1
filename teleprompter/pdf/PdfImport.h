#pragma once

#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// Reading the text of PDFs, scanned pages included. Runs in the quillora-import-script child, never in
// the application: a parser fault there only fails the import.
namespace teleprompter::pdf {

// One line of a page: its text and where its top-left corner lies, in points from the page's top left.
struct PageLine {
    QString text;
    double top = 0;
    double x = 0;
};

inline constexpr int maxPages = 300;

// A page's lines in reading order (rows whose tops lie within 3 points read left to right), joined
// into paragraphs: lines of one paragraph with spaces, a step larger than 1.35 times the usual line
// step starting a new paragraph.
QString pageText(std::vector<PageLine> lines);

// The text of the first 300 pages, tidied; none when the document cannot be opened (damaged, locked)
// or holds no text. `progress` hears (pages read, pages to read) after each page; reading stops once
// the text is longer than a script holds.
std::optional<QString> readPDF(const std::filesystem::path& file, const std::function<void(int, int)>& progress = {});

// The lines found in a picture of a page by text recognition, scaled back to page points
// (`scale` = picture pixels per point).
std::vector<PageLine> recognizeLines(const QImage& page, double scale);

}  // namespace teleprompter::pdf

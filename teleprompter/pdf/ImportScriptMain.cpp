// quillora-import-script FILE: prints the tidied text of a document (PDFs included) as UTF-8. The
// application runs it as a child under memory and time limits, so a slow or hostile file costs only
// the child, and the import can be cancelled by ending it.
//
// Exit status: 0 with the text on standard output; 1 when the file gives no text; 3 when what it
// gives is not text a person wrote (random bytes, say); 4 when the file is larger than a document
// may be and cannot be read in part (a plain-text file's start is read instead). Standard error carries lines for the
// application: "page N of M" while a PDF is read, and "cut" when the text was cut to what a script holds.

#include "teleprompter/import/TextImport.h"
#include "teleprompter/pdf/PdfImport.h"

#include <QGuiApplication>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillora-import-script FILE\n");
        return 2;
    }
    // Pictures of pages are drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::filesystem::path file(argv[1]);
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    // An RTFD document is a folder; readDocument reads the RTF inside it.
    const bool bundle = extension == ".rtfd" && std::filesystem::is_directory(file, ec);
    if (!bundle && !std::filesystem::is_regular_file(file, ec))
        return 1;
    if (teleprompter::import::tooLargeToRead(file))
        return 4;
    bool cut = false;
    auto text = extension == ".pdf"
                    ? teleprompter::pdf::readPDF(file,
                                                 [](int read, int pages) {
                                                     std::fprintf(stderr, "page %d of %d\n", read, pages);
                                                     std::fflush(stderr);
                                                 })
                    : teleprompter::import::readDocument(file, &cut);
    if (!text || text->trimmed().isEmpty())
        return 1;
    if (!teleprompter::import::looksLikeText(*text))
        return 3;
    if (teleprompter::import::cutToScript(*text) || cut) {
        std::fprintf(stderr, "cut\n");
        std::fflush(stderr);
    }
    const QByteArray bytes = text->toUtf8();
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) == std::size_t(bytes.size()) ? 0 : 1;
}

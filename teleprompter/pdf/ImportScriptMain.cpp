// quillora-import-script FILE: prints the tidied text of a document (PDFs included) as UTF-8. Exits 1
// when the file gives no text. The application runs it as a child under memory and time limits.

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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) > std::uintmax_t(teleprompter::import::maxDocumentBytes) || ec)
        return 1;
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto text = extension == ".pdf" ? teleprompter::pdf::readPDF(file)
                                          : teleprompter::import::readDocument(file);
    if (!text)
        return 1;
    const QByteArray bytes = text->toUtf8();
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) == std::size_t(bytes.size()) ? 0 : 1;
}

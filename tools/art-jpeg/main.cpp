// PNG in, JPEG (quality 90, no alpha) out. Used by the build for the scene pictures.
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillora-art-jpeg in.png out.jpg\n");
        return 2;
    }
    // A missing or undecodable input gives a null image rather than an exception, so it is tested
    // before anything is written.
    const QImage in(QString::fromLocal8Bit(argv[1]));
    if (in.isNull()) {
        std::fprintf(stderr, "quillora-art-jpeg: can't read %s\n", argv[1]);
        return 1;
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[2]), "jpg");
    writer.setQuality(90);
    // Format_RGB32 has no alpha channel. Status 1 covers both a failed read and a failed write; 2
    // is kept for wrong arguments.
    if (!writer.write(in.convertToFormat(QImage::Format_RGB32))) {
        std::fprintf(stderr, "quillora-art-jpeg: can't write %s: %s\n", argv[2], qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}

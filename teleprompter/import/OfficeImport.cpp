/*
 * Pulls the readable text out of the zipped XML of two office formats. readPart inflates one named
 * archive member into memory under a size cap, and walk streams that XML through two callbacks,
 * one for element starts and ends and one for character data. Each reader supplies callbacks that
 * append to its own string, which walk also watches so that it can stop early. A missing part, a
 * read error or malformed XML yields no text at all, not a partial one.
 */
#include "teleprompter/import/OfficeImport.h"
#include "teleprompter/import/TextImport.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace fs = std::filesystem;

namespace teleprompter::import {

namespace {

// Far above any real document's text part.
constexpr zip_uint64_t maxPartBytes = zip_uint64_t(64) << 20;
constexpr int maxXmlDepth = 512;

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::optional<QByteArray> readPart(const fs::path& file, const char* part)
{
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(file.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), part, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || stat.size > maxPartBytes)
        return std::nullopt;
    // Declared after the archive, so it is destroyed first: the entry is closed while its archive
    // is still open.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen(archive.get(), part, 0));
    if (!entry)
        return std::nullopt;
    // The stated size may lie: read no more than the cap either way.
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
        if (zip_uint64_t(bytes.size()) > maxPartBytes)
            return std::nullopt;
    }
    return bytes;
}

// Walks the XML, calling `element` at every start and end; text goes through `text`. Fails on bad
// XML or nesting deeper than maxXmlDepth.
// Stops, content, once `out` holds more than a script can: the rest would be cut anyway.
template <class OnElement, class OnText>
bool walk(const QByteArray& xml, const QString& out, OnElement element, OnText text)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        // Checked before each token, so the text may pass the limit by one token's worth.
        // Returning true makes this a success, and the XML after this point is never checked for
        // errors.
        if (out.size() > maxScriptCharacters)
            return true;
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxXmlDepth)
                return false;
            element(reader, true);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            element(reader, false);
            break;
        case QXmlStreamReader::Characters: text(reader); break;
        default: break;
        }
    }
    // The loop also ends on a parse error, so XML that breaks off halfway is refused here even
    // though text was already collected.
    return !reader.hasError();
}

}  // namespace

std::optional<QString> readWordDocument(const fs::path& file)
{
    const auto xml = readPart(file, "word/document.xml");
    if (!xml)
        return std::nullopt;
    QString out;
    bool inText = false;
    const bool ok = walk(
        *xml, out,
        [&](const QXmlStreamReader& r, bool start) {
            // This is the local name without its namespace prefix, so "w:t" arrives as "t".
            const auto name = r.name();
            if (name == u"t")
                inText = start;
            else if (start && name == u"tab")
                out += u'\t';
            else if (start && (name == u"br" || name == u"cr"))
                out += u'\n';
            else if (!start && name == u"p")
                out += u'\n';
        },
        [&](const QXmlStreamReader& r) {
            // Character data also includes the white space between elements; only what stands
            // inside a "t" element is text.
            if (inText)
                out += r.text();
        });
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<QString> readOpenDocument(const fs::path& file)
{
    const auto xml = readPart(file, "content.xml");
    if (!xml)
        return std::nullopt;
    QString out;
    int paragraphs = 0;  // inside text:p or text:h (they nest in frames and notes)
    int notes = 0;       // annotations are not read aloud
    const bool ok = walk(
        *xml, out,
        [&](const QXmlStreamReader& r, bool start) {
            const auto name = r.name();
            if (name == u"annotation") {
                notes += start ? 1 : -1;
            } else if (name == u"p" || name == u"h") {
                // Counted even inside annotations so that starts and ends stay balanced; a plain
                // flag would be cleared by the end of an inner paragraph while the outer one still
                // runs.
                paragraphs += start ? 1 : -1;
                if (!start && notes == 0)
                    out += u'\n';
            } else if (start && paragraphs > 0 && notes == 0) {
                if (name == u"s") {
                    int count = 1;
                    for (const auto& attribute : r.attributes()) {
                        // A run of spaces is stored as one element with a count: c="3" gives three
                        // spaces, no attribute gives one. An unreadable count converts to 0 and is
                        // raised to 1, and the upper bound keeps a tiny element from producing a
                        // huge string.
                        if (attribute.name() == u"c")
                            count = std::clamp(attribute.value().toInt(), 1, 1000);
                    }
                    out += QString(count, u' ');
                } else if (name == u"tab")
                    out += u'\t';
                else if (name == u"line-break")
                    out += u'\n';
            }
        },
        [&](const QXmlStreamReader& r) {
            if (paragraphs > 0 && notes == 0)
                out += r.text();
        });
    if (!ok)
        return std::nullopt;
    return out;
}

}  // namespace teleprompter::import

#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

// Turning the user's documents into script text.
namespace teleprompter::import {

// Only this much of a file is read. Of a longer plain-text or Markdown file its start is read (and
// the script cut, as for any long text); other documents cannot be read in part and are refused.
inline constexpr qint64 maxDocumentBytes = qint64(20) << 20;

// True for a document whose start alone can be read: plain text and Markdown.
bool readableInPart(const std::filesystem::path& file);
// True for a regular file over maxDocumentBytes that cannot be read in part.
bool tooLargeToRead(const std::filesystem::path& file);

// The bytes of a text file's start cut back to whole characters, so that its encoding is still
// recognised: no half of a UTF-8 sequence or of a UTF-16 code unit or surrogate pair at the end.
QByteArray wholeCharacters(QByteArray start);

// The most a script holds: about 33 000 words, three and a half hours read aloud. Longer documents
// are cut to it (readers stop soon after it) and the user is told.
inline constexpr qsizetype maxScriptCharacters = 200'000;

// False for text that no person wrote: more than one in fifty characters are control characters
// (other than tabs and line and page breaks) or noncharacters, as when random bytes are read as Latin-1.
bool looksLikeText(const QString& text);

// Cuts the text to maxScriptCharacters, at a line break when one is near the end; true when it cut.
bool cutToScript(QString& text);

// A plain-text file's bytes in whatever common encoding they came: a byte-order mark decides outright;
// else UTF-8; else UTF-16 when the first 4096 bytes have many zeros at odd (little-endian) or even
// (big-endian) offsets; else Windows-1252 (strictly: a byte it leaves undefined fails); else Latin-1.
std::optional<QString> readTextData(const QByteArray& bytes);

// Markdown to plain script text: fenced code, rules, quote marks, heading marks, list and task
// markers, emphasis marks and link targets go; the words stay.
QString cleanScriptText(const QString& markdown);

// No-break spaces become spaces, lines are trimmed, runs of empty lines become one, and empty lines
// at the start and end go.
QString tidyLines(const QString& text);

// The plain text of a rich text (RTF) document: paragraphs and line breaks as line feeds, \u and \'hh
// characters decoded (code page 1252), font tables, pictures and other hidden groups left out. None
// when it is not RTF or its groups nest deeper than a sane document's.
std::optional<QString> readRtf(const QByteArray& bytes);

// The text of an old Word (.doc) file by Debian's antiword, run as its own process under a time limit
// and an output cap. None when it fails or is not installed.
std::optional<QString> readOldWordDocument(const std::filesystem::path& file,
                                           const QString& program = QStringLiteral("antiword"));

// The text of a document by its extension (lower-cased): Markdown cleaned, HTML as its plain text,
// RTF, Word (.docx) and OpenDocument (.odt) by their paragraphs, anything else not listed below as plain text. None
// when the file cannot be read, is larger than maxDocumentBytes (unless `readableInPart`: then only
// its start is read and `cut`, when given, is set), is not a regular file, or decodes to text holding
// NUL (a binary file). An RTFD bundle gives the text of its RTF; a web archive the plain text of its
// main page. PDF gives none (it is read in a separate process).
std::optional<QString> readDocument(const std::filesystem::path& file, bool* cut = nullptr);

// The plain text of a web archive's main page (a property list); none when it holds no page.
std::optional<QString> readWebArchive(const QByteArray& bytes);

}  // namespace teleprompter::import

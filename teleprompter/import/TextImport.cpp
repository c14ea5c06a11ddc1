/*
 * Turns files of many kinds into plain script text. readDocument picks a reader by lowercased
 * extension and loads the bytes under a size cap; the docx, odt and doc readers then open the file
 * again by path. Plain text runs through a chain of decoders, RTF through a group parser, HTML and
 * web archives through Qt's rich text document, and Markdown through a line cleaner that ends in
 * tidyLines. Failure is an empty optional, so an empty string means an empty text was read.
 * looksLikeText and cutToScript are separate steps that readDocument does not run.
 */
#include "teleprompter/import/TextImport.h"

#include "teleprompter/import/OfficeImport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace teleprompter::import {

namespace {

// One undecodable sequence fails the whole text instead of leaving replacement characters in it.
// readTextData relies on this to tell a wrong encoding from a right one and move on to the next.
std::optional<QString> decode(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    const bool utf16 = encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE;
    if (utf16 && bytes.size() % 2 != 0)
        return std::nullopt;  // half a character at the end: not UTF-16
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Strict: glibc's CP1252 refuses the five bytes the code page leaves undefined.
std::optional<QString> decodeWindows1252(QByteArrayView bytes)
{
    iconv_t cd = ::iconv_open("UTF-8", "CP1252");
    if (cd == iconv_t(-1))
        return std::nullopt;
    // A CP1252 character takes at most three bytes in UTF-8 (the euro sign is E2 82 AC), so the
    // output cannot run out of room; the extra four keep the buffer non-empty for empty input.
    std::vector<char> out(std::size_t(bytes.size()) * 3 + 4);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = std::size_t(bytes.size());
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &outLeft);
    ::iconv_close(cd);
    // Leftover input counts as failure too, so a partly converted text is never returned.
    if (done == std::size_t(-1) || inLeft != 0)
        return std::nullopt;
    return QString::fromUtf8(out.data(), qsizetype(out.size() - outLeft));
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// There is one more line than there are breaks: an empty text gives a single empty line, and a
// text ending in a break gives an empty last line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text[i])) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

// Spaces, tabs and the other space separators; not line breaks.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimHorizontal(const QString& line)
{
    qsizetype from = 0, to = line.size();
    while (from < to && isHorizontalSpace(line[from]))
        ++from;
    while (to > from && isHorizontalSpace(line[to - 1]))
        --to;
    return line.mid(from, to - from);
}

QString dropLeading(const QString& line, auto isDropped)
{
    qsizetype i = 0;
    while (i < line.size() && isDropped(line[i]))
        ++i;
    return line.mid(i);
}

// Three or more of the marks "-", "*" and "_", with spaces allowed between them: "- - -" is a
// rule, "--" is not. cleanScriptText asks this before it looks for list markers, or "* * *" would
// be taken for a list item.
bool isRule(const QString& line)
{
    int marks = 0;
    for (const QChar c : line) {
        if (c == u'-' || c == u'*' || c == u'_')
            ++marks;
        else if (c != u' ')
            return false;
    }
    return marks >= 3;
}

// Strips inline Markdown in one pass from left to right. For "![pic](a.png) **hi**" the bracket at
// 1 closes at 5, "(" follows at 6 and ")" is found at 12, so "pic" is kept and scanning resumes at
// 13; the asterisks are then dropped, leaving "pic hi".
QString inlineMarks(const QString& line)
{
    QString out;
    const qsizetype n = line.size();
    // The next "]" and ")" at or after each place, found once, so that a line of many "[" stays linear.
    std::vector<qsizetype> nextClose(std::size_t(n) + 1, -1), nextParen(std::size_t(n) + 1, -1);
    // Filled from the right so that each place inherits the answer of its neighbour. The extra
    // entry at n stays -1, which lets the lookups below index one past the last character.
    for (qsizetype k = n - 1; k >= 0; --k) {
        nextClose[std::size_t(k)] = line[k] == u']' ? k : nextClose[std::size_t(k) + 1];
        nextParen[std::size_t(k)] = line[k] == u')' ? k : nextParen[std::size_t(k) + 1];
    }
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        // The escaped character is copied and jumped over, so "\*" leaves a plain "*" that the
        // mark handling below never sees. A lone backslash at the end of the line is kept.
        if (c == u'\\') {
            if (i + 1 < n) {
                out.append(line[i + 1]);
                i += 2;
            } else {
                out.append(c);
                ++i;
            }
            continue;
        }
        if (c == u'[' || (c == u'!' && i + 1 < n && line[i + 1] == u'[')) {
            const qsizetype open = c == u'[' ? i : i + 1;
            const qsizetype close = nextClose[std::size_t(open) + 1];
            if (close != -1 && close + 1 < n && line[close + 1] == u'(') {
                const qsizetype end = nextParen[std::size_t(std::min(close + 2, n))];
                if (end != -1) {
                    out.append(line.mid(open + 1, close - open - 1));
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == u'*' || c == u'`' || c == u'~') {
            ++i;
            continue;
        }
        // An underscore between two letters or digits belongs to a name and stays, as in
        // "snake_case"; elsewhere it is emphasis, so "_word_" becomes "word".
        if (c == u'_') {
            if (i > 0 && i + 1 < n && line[i - 1].isLetterOrNumber() && line[i + 1].isLetterOrNumber())
                out.append(c);
            ++i;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

// Rich text readers must not reach outside the file: no pictures, style sheets or anything else fetched.
class OfflineDocument : public QTextDocument {
protected:
    // An invalid variant stands for a resource that is not there; the base class would go and look
    // for it, local files included.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// How deeply the tags of an HTML text nest, roughly: opening tags minus closing ones, ignoring the
// kinds that never take a closing tag. A bound for the reader, which recurses.
int htmlDepth(const QString& html)
{
    // Besides the void elements this holds "p" and "li", whose closing tags HTML lets authors
    // leave out: counting them would make a long flat page look deeply nested.
    static const QStringList empty = {"br",    "hr",    "img",    "meta",  "link", "input", "area", "base",    "col",
                                      "embed", "param", "source", "track", "wbr",  "p",     "li",   "!doctype"};
    int depth = 0, deepest = 0;
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (html[i] != u'<' || i + 1 >= n)
            continue;
        const bool closing = html[i + 1] == u'/';
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype start = j;
        while (j < n && (html[j].isLetterOrNumber() || html[j] == u'!'))
            ++j;
        if (j == start)
            continue;
        const QString tag = html.mid(start, j - start).toLower();
        if (empty.contains(tag))
            continue;
        const qsizetype end = html.indexOf(u'>', j);
        if (end != -1 && end > 0 && html[end - 1] == u'/')
            continue;  // <tag/>
        depth += closing ? -1 : 1;
        // Stray closing tags must not build up credit against later opening ones: "</b></b><i><u>"
        // counts as depth 2, not 0.
        depth = std::max(depth, 0);
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

constexpr int maxHtmlDepth = 256;

// Accepts UTF-8 only, which is why readWebArchive converts other encodings first. The depth is
// measured before setHtml because parsing is the step it has to protect.
std::optional<QString> readHtml(const QByteArray& bytes)
{
    const auto html = decode(QStringConverter::Utf8, bytes);
    if (!html || htmlDepth(*html) > maxHtmlDepth)
        return std::nullopt;
    OfflineDocument document;
    document.setHtml(*html);
    return document.toPlainText();
}

constexpr int maxRtfDepth = 256;

// Maps one byte to one character. The bytes CP1252 leaves undefined fall back to the code point of
// the same number, so 0x81 becomes U+0081 and a bad byte cannot fail the whole document.
QChar windows1252(char byte)
{
    const char bytes[1] = {byte};
    if (auto text = decodeWindows1252(QByteArrayView(bytes, 1)); text && text->size() == 1)
        return text->at(0);
    return QChar(uchar(byte));
}

bool isRtfLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Reads the body text of an RTF file in one pass over its bytes. Each "{" copies the state of the
// enclosing group and each "}" goes back to it, so a hidden destination hides everything nested in
// it and ends with its own group. Control words that are not handled here are skipped together
// with their number.
std::optional<QString> readRtf(const QByteArray& bytes)
{
    if (!bytes.startsWith("{\\rtf"))
        return std::nullopt;
    // Destinations whose text is not part of the document's body.
    static const QSet<QByteArray> hidden = {"fonttbl",
                                            "colortbl",
                                            "stylesheet",
                                            "info",
                                            "pict",
                                            "header",
                                            "footer",
                                            "headerl",
                                            "headerr",
                                            "headerf",
                                            "footerl",
                                            "footerr",
                                            "footerf",
                                            "object",
                                            "fldinst",
                                            "listtable",
                                            "listoverridetable",
                                            "revtbl",
                                            "rsidtbl",
                                            "generator",
                                            "themedata",
                                            "colorschememapping",
                                            "datastore",
                                            "latentstyles",
                                            "xmlnstbl",
                                            "filetbl",
                                            "bkmkstart",
                                            "bkmkend",
                                            "footnote",
                                            "annotation"};
    struct Group {
        bool hidden = false;
        int skipAfterUnicode = 1;  // \ucN: characters that stand in for each \u
    };
    // The first entry is the state outside any brace. It is never popped, so groups.back() is
    // valid throughout.
    std::vector<Group> groups{{}};
    QString out;
    int skip = 0;  // fallback characters still to drop after a \u
    const qsizetype n = bytes.size();
    // All output goes through here. Pending fallback characters are counted off before the hidden
    // check, so they are used up inside hidden groups as well.
    auto put = [&](QChar c) {
        if (skip > 0) {
            --skip;
            return;
        }
        if (!groups.back().hidden)
            out += c;
    };
    for (qsizetype i = 0; i < n;) {
        const char c = bytes[i];
        if (c == '{') {
            if (int(groups.size()) >= maxRtfDepth)
                return std::nullopt;
            groups.push_back(groups.back());
            ++i;
            // A fallback run does not reach across a brace, so whatever is still owed is dropped
            // at either end of a group.
            skip = 0;
        } else if (c == '}') {
            if (groups.size() <= 1)
                break;  // the document's own group closed
            groups.pop_back();
            ++i;
            skip = 0;
        } else if (c == '\\' && i + 1 < n) {
            const char next = bytes[i + 1];
            if (isRtfLetter(next)) {
                qsizetype j = i + 1;
                while (j < n && isRtfLetter(bytes[j]))
                    ++j;
                const QByteArray word = bytes.mid(i + 1, j - i - 1);
                qsizetype k = j;
                if (k < n && bytes[k] == '-')
                    ++k;
                // At most 11 characters including the sign are taken, which keeps the value within
                // a 64-bit long. For "\li-360 " the word is "li", the number is -360 and the space
                // after it is swallowed.
                while (k < n && k - j < 11 && bytes[k] >= '0' && bytes[k] <= '9')
                    ++k;
                const bool hasNumber = k > j && !(k == j + 1 && bytes[j] == '-');
                const long number = hasNumber ? bytes.mid(j, k - j).toLong() : 0;
                if (k < n && bytes[k] == ' ')
                    ++k;  // the delimiting space belongs to the control word
                i = k;
                if (hidden.contains(word)) {
                    groups.back().hidden = true;
                } else if (word == "par" || word == "line" || word == "sect" || word == "page") {
                    put(u'\n');
                } else if (word == "tab") {
                    put(u'\t');
                } else if (word == "uc") {
                    groups.back().skipAfterUnicode = int(std::clamp(number, 0L, 10L));
                } else if (word == "u" && hasNumber) {
                    const int unit = int(number < 0 ? number + 65536 : number);
                    skip = 0;
                    put(QChar(char16_t(unit & 0xFFFF)));
                    skip = groups.back().skipAfterUnicode;
                } else if (word == "emdash") {
                    put(QChar(0x2014));
                } else if (word == "endash") {
                    put(QChar(0x2013));
                } else if (word == "lquote" || word == "rquote") {
                    put(QChar(word == "lquote" ? 0x2018 : 0x2019));
                } else if (word == "ldblquote" || word == "rdblquote") {
                    put(QChar(word == "ldblquote" ? 0x201C : 0x201D));
                } else if (word == "bullet") {
                    put(QChar(0x2022));
                }
            } else if (next == '\'' && i + 3 < n) {
                // Two hex digits name a Windows-1252 byte: \'e9 gives "é". All four bytes are
                // consumed even if the digits are invalid, and then nothing is written.
                bool ok = false;
                const int value = bytes.mid(i + 2, 2).toInt(&ok, 16);
                i += 4;
                if (ok)
                    put(windows1252(char(value)));
            } else if (next == '*') {
                // This marks a destination that readers may ignore if they do not know it, so the
                // rest of the group is hidden whatever word follows.
                groups.back().hidden = true;
                i += 2;
            } else {
                i += 2;
                if (next == '\\' || next == '{' || next == '}')
                    put(QChar(next));
                else if (next == '~')
                    put(QChar(0x00A0));
                else if (next == '_')
                    put(QChar(0x2011));
                else if (next == '\n' || next == '\r')
                    put(u'\n');  // same as \par
            }
        } else {
            // Raw line breaks in the file only wrap the source and are not text; paragraphs come
            // from \par and its like.
            ++i;
            if (c != '\n' && c != '\r')
                put(uchar(c) < 0x80 ? QChar(c) : windows1252(c));
        }
    }
    return out;
}

// Tries encodings from the most to the least telling: a byte order mark decides alone, with no
// second attempt if the rest fails to decode. After that come strict UTF-8, UTF-16 if zero bytes
// hint at it, CP1252, and finally Latin-1, which has a character for every byte and so accepts
// anything.
std::optional<QString> readTextData(const QByteArray& bytes)
{
    const QByteArrayView data(bytes);
    if (data.startsWith("\xFE\xFF"))
        return decode(QStringConverter::Utf16BE, data.sliced(2));
    if (data.startsWith("\xFF\xFE"))
        return decode(QStringConverter::Utf16LE, data.sliced(2));
    if (data.startsWith("\xEF\xBB\xBF"))
        return decode(QStringConverter::Utf8, data.sliced(3));
    if (auto text = decode(QStringConverter::Utf8, data))
        return text;

    // Characters below U+0100 have a zero high byte in UTF-16: at odd offsets in little endian,
    // where "é" is E9 00, and at even offsets in big endian. More than one zero in eight sampled
    // bytes, 512 in a full sample, makes that order worth trying.
    const qsizetype n = std::min<qsizetype>(data.size(), 4096);
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] == '\0')
            ++(i % 2 == 0 ? evenZeros : oddZeros);
    }
    if (oddZeros > n / 8) {
        if (auto text = decode(QStringConverter::Utf16LE, data))
            return text;
    }
    if (evenZeros > n / 8) {
        if (auto text = decode(QStringConverter::Utf16BE, data))
            return text;
    }
    if (auto text = decodeWindows1252(data))
        return text;
    return decode(QStringConverter::Latin1, data);
}

// Reduces Markdown to the words to be spoken, peeling markers off the front of each line in a
// fixed order: quote, heading, list, checkbox. "> ## 1. [x] **Go**" becomes "## 1. [x] **Go**",
// then "1. [x] **Go**", then "[x] **Go**", then "**Go**", and inlineMarks leaves "Go".
QString cleanScriptText(const QString& markdown)
{
    QStringList out;
    bool fenced = false;
    for (QString line : splitLines(markdown)) {
        line = dropLeading(line, [](QChar c) { return c == u' ' || c == u'\t'; });
        // The fence lines and all between them are left out; a fence that is never closed drops
        // the rest of the text.
        if (line.startsWith(u"```") || line.startsWith(u"~~~")) {
            fenced = !fenced;
            continue;
        }
        if (fenced)
            continue;
        if (isRule(line)) {
            // A rule leaves a blank line behind so that the parts it separated stay apart;
            // tidyLines merges it with blank lines around it.
            out.append(QString());
            continue;
        }
        // Quote marks by index: one copy per line however many there are.
        qsizetype quoted = 0;
        while (quoted < line.size() && line[quoted] == u'>') {
            ++quoted;
            while (quoted < line.size() && line[quoted] == u' ')
                ++quoted;
        }
        if (quoted > 0)
            line = line.mid(quoted);
        if (line.startsWith(u'#')) {
            qsizetype h = 0;
            while (h < line.size() && line[h] == u'#')
                ++h;
            // Up to six "#" followed by a space or the end of the line make a heading. "#tag" and
            // longer runs of "#" are kept as text.
            if (h <= 6) {
                if (h == line.size())
                    line.clear();
                else if (line[h] == u' ')
                    line = dropLeading(line.mid(h), [](QChar c) { return c == u' '; });
            }
        }
        if (line.size() >= 2 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'+') && line[1] == u' ') {
            line = line.mid(2);
        } else {
            qsizetype d = 0;
            while (d < line.size() && line[d] >= u'0' && line[d] <= u'9')
                ++d;
            // The space after the mark is what tells a list number from other numbers: "12. Go"
            // has two digits and loses four characters, while "3.5 kg" stays because a 5 follows
            // the dot.
            if (d > 0 && line.size() - d >= 2 && (line[d] == u'.' || line[d] == u')') && line[d + 1] == u' ')
                line = line.mid(d + 2);
        }
        for (const auto box : {u"[ ] ", u"[x] ", u"[X] "}) {
            if (line.startsWith(QStringView(box)))
                line = line.mid(4);
        }
        // Comes last because it removes every unescaped "*", which the rule and list checks above
        // still need to see.
        out.append(inlineMarks(line));
    }
    return tidyLines(out.join(u'\n'));
}

QString tidyLines(const QString& text)
{
    QStringList kept;
    for (QString line : splitLines(text)) {
        line.replace(QChar(0x00A0), u' ');
        line = trimHorizontal(line);
        // A blank line is kept only after a non-blank one, so leading blanks vanish and longer
        // runs shrink to one. The loop below removes the one that may be left at the end: the
        // lines "", "a", "", "", "b", "" become "a", "", "b".
        if (!line.isEmpty() || (!kept.isEmpty() && !kept.last().isEmpty()))
            kept.append(line);
    }
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept.join(u'\n');
}

bool looksLikeText(const QString& text)
{
    // Control characters other than tabs and line and page breaks, C1 controls and noncharacters:
    // text has next to none, random bytes read as Latin-1 about one in four.
    qsizetype odd = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\v' && u != u'\f' && u != u'\r') ||
            (u >= 0x7f && u <= 0x9f) || u == 0xfffe || u == 0xffff)
            ++odd;
    }
    // At most one odd character in fifty is allowed: a text of 100 may hold two, one of 49 none.
    // An empty text passes.
    return odd * 50 <= text.size();
}

// Shortens the text in place and returns true only if something was removed.
bool cutToScript(QString& text)
{
    if (text.size() <= maxScriptCharacters)
        return false;
    qsizetype end = maxScriptCharacters;
    // End at a line break when one is near, and never inside a surrogate pair.
    const qsizetype lineEnd = text.lastIndexOf(u'\n', end - 1);
    // Only a break in the last tenth is used, so that little text is lost: with a limit of 1000 it
    // must lie beyond index 900. Without a break lineEnd is -1 and the cut stays at the limit.
    if (lineEnd > end - end / 10)
        end = lineEnd;
    else if (text[end - 1].isHighSurrogate())
        --end;
    text.truncate(end);
    return true;
}

Q_LOGGING_CATEGORY(lcImport, "quillora.teleprompter.import")

std::optional<QString> readOldWordDocument(const fs::path& file, const QString& program)
{
    // Old Word files go through Debian's antiword: its own process, a time limit and an output cap, so a
    // hostile file can only fail.
    constexpr int timeoutMs = 15000;
    constexpr qint64 maxOutput = qint64(32) << 20;
    QProcess child;
    child.setProgram(program);
    // The "--" ends the options, so a file name beginning with a dash is not read as one.
    child.setArguments({QStringLiteral("-w"), QStringLiteral("0"), QStringLiteral("-m"), QStringLiteral("UTF-8.txt"),
                        QStringLiteral("--"), QString::fromStdString(file.string())});
    // Keeps the program's messages out of the text, which is taken from standard output alone.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(QIODevice::ReadOnly);
    if (!child.waitForStarted(timeoutMs)) {
        qCWarning(lcImport) << "old Word reader" << program << "did not start:" << child.errorString();
        return std::nullopt;
    }
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (child.state() != QProcess::NotRunning) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || out.size() > maxOutput) {
            child.kill();
            child.waitForFinished(1000);
            return std::nullopt;
        }
        // Waits in slices of at most 200 ms so that the time limit and the output cap are checked
        // again even while the program is silent.
        child.waitForReadyRead(int(std::min<qint64>(left, 200)));
        out += child.readAllStandardOutput();
        child.readAllStandardError();
    }
    // Fetches what arrived between the last read and the exit, which the loop no longer sees. The
    // cap is therefore tested once more below.
    out += child.readAllStandardOutput();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || out.size() > maxOutput)
        return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(out);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

namespace {

// The bytes of a regular file of at most maxDocumentBytes.
std::optional<QByteArray> readCapped(const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > std::uintmax_t(maxDocumentBytes) || ec)
        return std::nullopt;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte more than allowed: the file may have grown since its size was checked, and
    // the extra byte gives that away.
    QByteArray bytes = in.read(maxDocumentBytes + 1);
    if (in.error() != QFileDevice::NoError || bytes.size() > maxDocumentBytes)
        return std::nullopt;
    return bytes;
}

// The first maxDocumentBytes of a regular file, whole characters only; `cut` when there was more.
std::optional<QByteArray> readStart(const fs::path& file, bool& cut)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || ec)
        return std::nullopt;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = in.read(maxDocumentBytes + 1);
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    // The extra byte requested above is the sign that the file goes on; it is not part of the
    // result.
    cut = bytes.size() > maxDocumentBytes;
    if (cut)
        bytes = wholeCharacters(bytes.left(maxDocumentBytes));
    return bytes;
}

QString extensionOf(const fs::path& file)
{
    return QString::fromStdString(file.extension().string()).mid(1).toLower();
}

}  // namespace

// True for plain text, Markdown and unknown extensions, whose beginning makes sense alone. The
// listed formats need their whole structure, so readDocument refuses them above the cap instead of
// cutting them.
bool readableInPart(const fs::path& file)
{
    static const QStringList whole = {"pdf", "rtfd", "rtf", "webarchive", "docx", "odt", "doc", "html", "htm"};
    return !whole.contains(extensionOf(file));
}

// True only if the size could be read and exceeds the cap; a missing file, a folder or a file
// system error gives false.
bool tooLargeToRead(const fs::path& file)
{
    std::error_code ec;
    return !readableInPart(file) && fs::is_regular_file(file, ec) &&
           fs::file_size(file, ec) > std::uintmax_t(maxDocumentBytes) && !ec;
}

// Drops a character that a cut left incomplete at the end. Without this, strict UTF-8 decoding in
// readTextData would fail on the last bytes and the whole text would be read in another encoding.
// The UTF-16 guess uses the same sample and threshold as readTextData, and the two must stay in
// step.
QByteArray wholeCharacters(QByteArray b)
{
    const qsizetype n = std::min<qsizetype>(b.size(), 4096);
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < n; ++i)
        if (b[i] == '\0')
            ++(i % 2 == 0 ? evenZeros : oddZeros);
    const bool little = b.startsWith("\xFF\xFE") || (!b.startsWith("\xFE\xFF") && oddZeros > n / 8);
    const bool big = !little && (b.startsWith("\xFE\xFF") || evenZeros > n / 8);
    if (little || big) {
        b.chop(b.size() % 2);
        if (b.size() >= 2) {
            // The high byte of the last unit is the final byte in little endian and the one before
            // it in big endian.
            const auto high = uchar(b[b.size() - (little ? 1 : 2)]);
            if (high >= 0xD8 && high <= 0xDB)
                b.chop(2);  // the first half of a surrogate pair
        }
        return b;
    }
    // UTF-8; in a single-byte code page this drops at most three characters at the cut.
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, b.size()); ++back) {
        const auto c = uchar(b[b.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        // The lead byte tells how long the character should be. If the euro sign E2 82 AC is cut
        // after 82, the scan steps back over 82 to E2, finds length 3 against 2 bytes present and
        // chops both; a complete one gives 3 against 3 and stays.
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back)
            b.chop(back);
        break;
    }
    return b;
}

std::optional<QString> readWebArchive(const QByteArray& bytes)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    // Frees the whole tree on every return. The nodes fetched below belong to it and must not be
    // freed singly, whereas the data and string values are copies with owners of their own.
    const std::unique_ptr<void, void (*)(plist_t)> rootOwner(root, plist_free);
    // Returns null for a missing key or an unexpected type and accepts a null dictionary, so
    // lookups can be chained and checked once at the end.
    const auto item = [](plist_t dict, const char* key, plist_type type) -> plist_t {
        if (!dict || plist_get_node_type(dict) != PLIST_DICT)
            return nullptr;
        plist_t value = plist_dict_get_item(dict, key);
        return value && plist_get_node_type(value) == type ? value : nullptr;
    };
    plist_t main = item(root, "WebMainResource", PLIST_DICT);
    plist_t data = item(main, "WebResourceData", PLIST_DATA);
    if (!data)
        return std::nullopt;
    char* raw = nullptr;
    uint64_t length = 0;
    plist_get_data_val(data, &raw, &length);
    const std::unique_ptr<char, void (*)(void*)> rawOwner(raw, std::free);
    if (!raw || length > uint64_t(maxDocumentBytes))
        return std::nullopt;
    QByteArray page(raw, qsizetype(length));
    // The page's own encoding when the archive names one Qt can decode; the HTML reader takes UTF-8.
    if (plist_t encoding = item(main, "WebResourceTextEncodingName", PLIST_STRING)) {
        char* name = nullptr;
        plist_get_string_val(encoding, &name);
        const std::unique_ptr<char, void (*)(void*)> nameOwner(name, std::free);
        QStringDecoder decoder(name ? name : "");
        // With an encoding name Qt does not know, the page is passed on unchanged, and readHtml
        // accepts it only if it is valid UTF-8.
        if (decoder.isValid() && decoder.name() != QStringLiteral("UTF-8")) {
            const QString text = decoder.decode(page);
            if (decoder.hasError())
                return std::nullopt;
            page = text.toUtf8();
        }
    }
    return readHtml(page);
}

// Sets *cut only once the bytes have been read; on the pdf and rtfd paths and after a failed read
// it is left as it was, so callers should initialise it.
std::optional<QString> readDocument(const fs::path& file, bool* cut)
{
    const QString extension = extensionOf(file);
    if (extension == u"pdf")
        return std::nullopt;
    if (extension == u"rtfd") {
        // A bundle folder: its text is the RTF inside it, its pictures are left out.
        std::error_code ec;
        if (!fs::is_directory(file, ec))
            return std::nullopt;
        const auto bytes = readCapped(file / "TXT.rtf");
        return bytes ? readRtf(*bytes) : std::nullopt;
    }

    bool shortened = false;
    // For docx, odt and doc the bytes themselves go unused, but loading them enforces the
    // regular-file and size checks before their readers open the path.
    const auto read = readableInPart(file) ? readStart(file, shortened) : readCapped(file);
    if (!read)
        return std::nullopt;
    const QByteArray& bytes = *read;
    if (cut)
        *cut = shortened;

    std::optional<QString> text;
    if (extension == u"rtf")
        text = readRtf(bytes);
    else if (extension == u"webarchive")
        text = readWebArchive(bytes);
    else if (extension == u"docx")
        text = readWordDocument(file);
    else if (extension == u"odt")
        text = readOpenDocument(file);
    else if (extension == u"doc")
        text = readOldWordDocument(file);
    else if (extension == u"html" || extension == u"htm")
        text = readHtml(bytes);
    else if (extension == u"md" || extension == u"markdown") {
        if (auto raw = readTextData(bytes))
            text = cleanScriptText(*raw);
    } else
        text = readTextData(bytes);
    if (text && text->contains(QChar(0)))
        return std::nullopt;  // a binary file, whatever its name says
    return text;
}

}  // namespace teleprompter::import

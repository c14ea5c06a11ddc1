/*
 * Cuts a text into words or user-perceived characters with Qt's boundary finder. splitWords passes
 * each piece between two boundaries through wordKey and keeps those with a non-empty key, so
 * spaces and punctuation drop out while the stored ranges still index the original text.
 */
#include "teleprompter/Words.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace teleprompter {

QString wordKey(const QString& lowercased)
{
    QString key;
    key.reserve(lowercased.size());
    // Going through UCS-4 joins surrogate pairs, so a letter beyond U+FFFF is judged by its own
    // category; its two halves taken singly would count as surrogates and be dropped.
    for (const uint u : lowercased.toUcs4()) {
        const char32_t c = u;
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other: key.append(QString::fromUcs4(&c, 1)); break;
        default: break;
        }
    }
    return key;
}

Words splitWords(const QString& text)
{
    Words words;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString piece = text.mid(start, end - start);
        // Only the key is lowercased: that can change a string's length, so the range is measured
        // on the untouched text.
        QString key = wordKey(piece.toLower());
        if (!key.isEmpty()) {
            words.ranges.push_back({int(start), int(end - start)});
            words.keys.push_back(std::move(key));
        }
        start = end;
    }
    return words;
}

std::vector<QString> graphemes(const QString& text)
{
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            out.push_back(text.mid(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace teleprompter

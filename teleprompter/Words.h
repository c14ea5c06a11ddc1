#pragma once

#include <QString>

#include <vector>

namespace teleprompter {

// One word of a text, in UTF-16 code units (what text layout and cursors count in).
struct WordRange {
    int location = 0;
    int length = 0;
    bool operator==(const WordRange&) const = default;
};

// The letters, marks and digits of an already lowercased word, in order: "don't" -> "dont",
// "3.5" -> "35". An empty key means the piece is not a word at all.
QString wordKey(const QString& lowercased);

struct Words {
    std::vector<WordRange> ranges;
    std::vector<QString> keys;  // parallel to ranges
};

// The words of a text in reading order, by Unicode word boundaries; pieces without a key are left out.
Words splitWords(const QString& text);

// The user-perceived characters of a text (grapheme clusters), each as its own string.
std::vector<QString> graphemes(const QString& text);

}  // namespace teleprompter

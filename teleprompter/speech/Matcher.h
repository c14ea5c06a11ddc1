#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

// Following a reader's voice through a script: heard words (as word keys) are aligned with the
// script's word keys near the last place heard, and the reading position glides on between matches
// at the measured speaking rate. Pure logic: the caller supplies the clock.
namespace teleprompter::speech {

// Small words that say little about where the reader is; they weigh 0.3 in an alignment.
bool isFillerWord(const QString& key);

// Levenshtein distance over grapheme clusters.
int editDistance(const QString& a, const QString& b);

// Equal; or both 4+ characters and one a prefix of the other; or both 5+ and one edit apart.
bool wordsMatch(const QString& a, const QString& b);

// Weighted longest common subsequence of the heard tail and a stretch of script.
double alignmentScore(std::span<const QString> tail, std::span<const QString> window);

// The script word the tail's last word most likely is, looking at most 60 words past `heard`
// (-1 = before the first word); none when nothing there fits well enough.
std::optional<int> matchPosition(std::span<const QString> tail, std::span<const QString> keys, int heard);

// Where the reader is. Positions are fractional word indexes: k is the start of word k.
struct Reading {
    int heard = -1;          // last word recognised
    double target = 0;       // the display reaches at least this
    double lastHeardAt = 0;  // media time of the last accepted match; 0 = none since a start, stop or place
    double rate = 2.3;       // words per second
    std::vector<QString> lastTail;

    // New recognised words (the whole transcription so far) at media time `now`. True when the
    // position moved.
    bool follow(std::span<const QString> heardKeys, std::span<const QString> script, double now);
    // The position to show at `now`.
    double position(double now, bool listening) const;
    // The user moved the text by hand to word position `w`.
    void place(double w, int wordCount);
};

// How long to wait before restarting a recogniser that failed: 0.3, 1, 2 then 5 s; none on the fifth
// failure in a row, when following should stop. A result that came through starts the count again.
class RestartBackoff {
public:
    std::optional<double> failed();
    void succeeded() { failures_ = 0; }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

}  // namespace teleprompter::speech

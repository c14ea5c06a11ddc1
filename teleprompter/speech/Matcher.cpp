/*
 * Works out how far a speaker has got in the script from the words just recognised. The last few
 * heard words are aligned with the script ahead of the current position, with common words
 * counting for little and longer jumps needing more evidence. An accepted match moves the position
 * forward and adjusts the estimated speaking rate, which carries the position on between results.
 * The retry delays at the end stand apart from this.
 */
#include "teleprompter/speech/Matcher.h"

#include "teleprompter/Words.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace teleprompter::speech {

// Expects keys in the form listed here, lower case and without apostrophes ("im", "dont"). These
// words turn up everywhere, so a match on one says little about the place.
bool isFillerWord(const QString& key)
{
    static const QSet<QString> filler = {"a",    "an",   "the",  "i",      "im",   "you",  "we",    "he",
                                         "she",  "it",   "its",  "they",   "is",   "are",  "was",   "be",
                                         "to",   "of",   "and",  "or",     "but",  "so",   "in",    "on",
                                         "at",   "for",  "with", "that",   "this", "what", "one",   "my",
                                         "me",   "your", "our",  "do",     "dont", "just", "about", "if",
                                         "not",  "no",   "yes",  "um",     "uh",   "like", "know",  "can",
                                         "will", "have", "has",  "all",    "up",   "out",  "there", "here",
                                         "then", "now",  "how",  "really", "very", "get",  "go",    "right"};
    return filler.contains(key);
}

namespace {

int distance(const std::vector<QString>& a, const std::vector<QString>& b)
{
    // A single row replaces the full edit-distance table: after round i, row[j] is the distance
    // between the first i items of `a` and the first j of `b`.
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as it is the diagonal for the next column.
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

int editDistance(const QString& a, const QString& b)
{
    return distance(graphemes(a), graphemes(b));
}

bool wordsMatch(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const auto ga = graphemes(a), gb = graphemes(b);
    // A word that begins the other matches, so "read" fits "reading". Both need four characters,
    // or "the" would fit "then".
    if (ga.size() >= 4 && gb.size() >= 4) {
        const auto& shorter = ga.size() <= gb.size() ? ga : gb;
        const auto& longer = ga.size() <= gb.size() ? gb : ga;
        if (std::equal(shorter.begin(), shorter.end(), longer.begin()))
            return true;
    }
    // One edit is forgiven in words of five characters or more: "house" fits "horse", but "cat"
    // does not fit "car".
    return ga.size() >= 5 && gb.size() >= 5 && distance(ga, gb) <= 1;
}

double alignmentScore(std::span<const QString> tail, std::span<const QString> window)
{
    const std::size_t n = tail.size(), m = window.size();
    std::vector<double> previous(m + 1, 0.0), current(m + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
        current[0] = 0;
        for (std::size_t j = 1; j <= m; ++j) {
            // Words may be skipped on either side at no cost. "the quick fox" against "the quick
            // brown fox" scores 0.3 + 1 + 1 = 2.3.
            if (wordsMatch(tail[i - 1], window[j - 1]))
                current[j] = previous[j - 1] + (isFillerWord(window[j - 1]) ? 0.3 : 1.0);
            else
                current[j] = std::max(previous[j], current[j - 1]);
        }
        // After the swap `previous` holds the newest row, which is why the result is read from it.
        std::swap(previous, current);
    }
    return previous[m];
}

std::optional<int> matchPosition(std::span<const QString> tail, std::span<const QString> keys, int heard)
{
    if (tail.empty() || keys.empty())
        return std::nullopt;
    const int count = int(keys.size());
    const int n = int(tail.size());
    const int last = std::min(heard + 60, count - 1);
    if (last < heard + 1)
        return std::nullopt;
    std::optional<int> best;
    double bestScore = 0;
    for (int t = std::max(heard + 1, 0); t <= last; ++t) {
        // A candidate must be the place of the newest heard word, so the match ends where the
        // speaker is now.
        if (!wordsMatch(tail.back(), keys[std::size_t(t)]))
            continue;
        // The window holds up to three words more than the tail, leaving room for script words
        // that were skipped or misheard. With six heard words and t = 20 it covers words 12 to 20.
        const int from = std::max(0, t - n - 2);
        const double score = alignmentScore(tail, keys.subspan(std::size_t(from), std::size_t(t - from + 1)));
        const int d = t - heard;
        // Up to two words ahead a single filler word is enough; up to twelve it takes, say, two
        // full words, and beyond that three. This keeps a chance match from jumping far ahead.
        const double needed = d <= 2 ? 0.3 : d <= 12 ? 1.6 : 2.6;
        // Scores are sums of 1 and 0.3: allow for rounding when comparing with the thresholds.
        if (score + 1e-9 < needed)
            continue;
        // Distance only ranks the candidates that passed: ten words further costs 0.3, as much as
        // one filler word. On a tie the nearer one stays.
        const double final = score - 0.03 * d;
        if (!best || final > bestScore + 1e-9) {
            best = t;
            bestScore = final;
        }
    }
    return best;
}

bool Reading::follow(std::span<const QString> heardKeys, std::span<const QString> script, double now)
{
    const std::size_t take = std::min<std::size_t>(heardKeys.size(), 6);
    std::vector<QString> tail(heardKeys.end() - std::ptrdiff_t(take), heardKeys.end());
    // The search starts past the last heard word, so the same words handed in again could match a
    // later repeat in the script.
    if (tail == lastTail)
        return false;
    lastTail = tail;
    const auto pos = matchPosition(tail, script, heard);
    if (!pos)
        return false;
    const double since = now - lastHeardAt;
    // The rate learns only from gaps between 0.05 and 3 seconds, so bursts and pauses don't
    // distort it. Six words in 2 seconds is 3 a second, and moves a rate of 2 to 2.25.
    if (lastHeardAt > 0 && heard < *pos && since > 0.05 && since < 3) {
        const double observed = std::clamp((*pos - heard) / since, 0.8, 5.0);
        rate += 0.25 * (observed - rate);
    }
    heard = *pos;
    lastHeardAt = now;
    target = std::max(target, double(*pos + 1));
    return true;
}

double Reading::position(double now, bool listening) const
{
    // Between results the position glides on at the estimated rate, for at most 1.2 seconds and
    // 1.6 words, so it halts soon after the speaker does. With word 9 heard half a second ago at
    // rate 2, it is 11.
    if (listening && lastHeardAt > 0)
        return std::max(target, heard + 1 + std::min(std::min(now - lastHeardAt, 1.2) * rate, 1.6));
    return target;
}

void Reading::place(double w, int wordCount)
{
    target = std::clamp(w, 0.0, double(std::max(wordCount, 0)));
    // The word at the new place counts as not yet heard: 7.4 gives 6, so the search starts at word
    // 7. At the start it is -1.
    heard = int(std::floor(target)) - 1;
    // Zero means nothing heard since placing, which stops the glide and keeps the jump out of the
    // rate.
    lastHeardAt = 0;
}

// Gives the seconds to wait before the next try: 0.3, 1, 2, then 5. From the fifth counted failure
// on there is none, which also keeps the index inside the table.
std::optional<double> RestartBackoff::failed()
{
    static constexpr double delays[] = {0.3, 1, 2, 5};
    ++failures_;
    if (failures_ >= 5)
        return std::nullopt;
    return delays[failures_ - 1];
}

}  // namespace teleprompter::speech

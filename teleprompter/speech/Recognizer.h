#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace teleprompter::speech {

// The words a recogniser should expect: the script's word keys in reading order, each with the
// lowercased spelling it had in the script ("dont" from "don't"), so a pronunciation can be found.
struct Vocabulary {
    std::vector<QString> keys;
    std::vector<QString> spellings;  // parallel to keys
};

// What one utterance has given so far.
struct Hypothesis {
    std::vector<QString> keys;  // word keys, in order
    bool final = false;         // the speaker paused: the utterance ended with these words
};

// A streaming speech recogniser of 16 kHz mono audio. Used from one thread at a time.
class Recognizer {
public:
    static constexpr int sampleRate = 16000;

    virtual ~Recognizer() = default;
    // Starts a new utterance expecting the script's words. False (with the reason) when it cannot.
    virtual bool begin(const Vocabulary& vocabulary, std::string* problem) = 0;
    // Feeds samples to the running utterance and tells what was heard so far. False on a failure.
    virtual bool feed(const std::int16_t* samples, int count, Hypothesis& out, std::string* problem) = 0;
};

// The installed PocketSphinx US English models (Debian's pocketsphinx-en-us); empty when missing.
std::string sphinxModelFolder();

// A recogniser on PocketSphinx with a language model made from the script at each begin(): a bigram
// model of the script's own words, so what is heard is read as the script. Words missing from the
// pronouncing dictionary get letter-to-sound pronunciations. None (with the reason, naming the package)
// when the models are not installed or do not load.
std::unique_ptr<Recognizer> makeSphinxRecognizer(std::string* problem);

// The ARPA text of a bigram language model of a word sequence (sentence marks around it).
std::string bigramModel(const std::vector<QString>& words);

// Phones (the CMU set the models use) for a spelling by letter-to-sound rules; empty when none.
std::string letterToSound(const QString& spelling);

}  // namespace teleprompter::speech

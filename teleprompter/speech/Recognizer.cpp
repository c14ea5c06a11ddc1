/*
 * Builds a PocketSphinx decoder around one script and streams audio through it. begin() hands the
 * decoder a temporary dictionary and a bigram model made from the script's words, then opens an
 * utterance. feed() pushes samples in and returns the whole hypothesis so far, until a pause ends
 * the utterance and begin() has to be called again. Pronunciations come from the installed
 * dictionary, which the recognisers share, and after that from flite's letter-to-sound rules
 * behind a lock. Failures come back as false or null with the reason written to `problem`, so that
 * pointer must be valid.
 */
#include "teleprompter/speech/Recognizer.h"

#include "teleprompter/Words.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryFile>

extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/cst_val.h>
}
#include <pocketsphinx.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

extern "C" cst_lexicon* cmu_lex_init(void);

namespace fs = std::filesystem;

namespace teleprompter::speech {

namespace {

constexpr const char* modelPackage = "pocketsphinx-en-us";

// Letter-to-sound rules are shared state of the lexicon: one caller at a time.
std::mutex& lexiconLock()
{
    static std::mutex lock;
    return lock;
}

// The pronouncing dictionary, read once: each word's first pronunciation.
class Pronunciations {
public:
    // A file that cannot be opened leaves the table empty; makeSphinxRecognizer() tests empty()
    // and reports it.
    explicit Pronunciations(const std::string& file)
    {
        QFile in(QString::fromStdString(file));
        if (!in.open(QIODevice::ReadOnly))
            return;
        const QByteArray all = in.readAll();
        for (const QByteArray& line : all.split('\n')) {
            const qsizetype space = line.indexOf(' ');
            // Skips lines with no space (-1), which includes blank ones, and lines that begin with
            // a space (0).
            if (space <= 0)
                continue;
            const QByteArray word = line.left(space);
            if (word.endsWith(')'))
                continue;  // a variant such as "read(2)": the first will do
            // "hat HH AE T" is stored as "hat" with "HH AE T"; trimming also removes a carriage
            // return at the line's end.
            phones_.insert(word, line.mid(space + 1).trimmed());
        }
    }
    bool empty() const { return phones_.isEmpty(); }
    // An unknown word gives an empty array, which pronunciation() takes as a sign to try the next
    // source.
    QByteArray find(const QString& word) const { return phones_.value(word.toUtf8()); }

private:
    QHash<QByteArray, QByteArray> phones_;
};

// A decoder per script: its dictionary holds only the script's words and its language model is the
// script's bigrams, so loading it is quick and what is heard is read as the script.
class SphinxRecognizer : public Recognizer {
public:
    SphinxRecognizer(std::string hmm, std::shared_ptr<const Pronunciations> dictionary)
        : hmm_(std::move(hmm))
        , dictionary_(std::move(dictionary))
    {
    }
    ~SphinxRecognizer() override { close(); }

    bool begin(const Vocabulary& vocabulary, std::string* problem) override
    {
        // PocketSphinx refuses to start an utterance while another is running, so a running one is
        // ended first.
        if (ps_ && inUtterance_)
            ps_end_utt(ps_);
        inUtterance_ = false;
        // The model is rebuilt when the script's keys differ or none is loaded; resuming the same
        // script after a pause just starts a new utterance.
        if (!ps_ || vocabulary.keys != modelWords_) {
            if (!load(vocabulary, problem))
                return false;
        }
        if (ps_start_utt(ps_) < 0) {
            *problem = "the recogniser did not start an utterance";
            return false;
        }
        inUtterance_ = true;
        // Forgets the speech of the previous utterance; otherwise silence in the first feed()
        // would look like a pause and end this one at once.
        wasInSpeech_ = false;
        return true;
    }

    bool feed(const std::int16_t* samples, int count, Hypothesis& out, std::string* problem) override
    {
        // Clears the caller's hypothesis first, so a failed call leaves no words from an earlier
        // one.
        out = {};
        if (!ps_ || !inUtterance_) {
            *problem = "no utterance is running";
            return false;
        }
        // The two FALSE flags mean that the search runs along with the audio and that this block
        // is not the whole utterance.
        if (ps_process_raw(ps_, samples, std::size_t(count), FALSE, FALSE) < 0) {
            *problem = "the recogniser refused the audio";
            return false;
        }
        // A pause is the change from speech to silence between two feeds, so silence before the
        // first word ends nothing. The utterance is ended before the hypothesis is read below, so
        // that the final search result is the one returned.
        const bool inSpeech = ps_get_in_speech(ps_) != 0;
        if (wasInSpeech_ && !inSpeech) {
            // A pause after speech ends the utterance: its words are final.
            ps_end_utt(ps_);
            inUtterance_ = false;
            out.final = true;
        }
        wasInSpeech_ = inSpeech;
        // The hypothesis is null while nothing has been recognised; that is a success with no
        // keys, not a failure.
        if (const char* hyp = ps_get_hyp(ps_, nullptr)) {
            std::istringstream words{std::string(hyp)};
            std::string word;
            while (words >> word) {
                if (word.front() == '<' || word.front() == '[')
                    continue;  // sentence marks, silence and noise fillers
                QString key = wordKey(QString::fromUtf8(word.data(), qsizetype(word.size())).toLower());
                if (!key.isEmpty())
                    out.keys.push_back(std::move(key));
            }
        }
        return true;
    }

private:
    // Ends a running utterance before freeing the decoder, then releases the configuration.
    // Nulling the pointers lets load(), a failed load and the destructor call this in any sequence
    // without freeing twice.
    void close()
    {
        if (ps_) {
            if (inUtterance_)
                ps_end_utt(ps_);
            ps_free(ps_);
            ps_ = nullptr;
        }
        if (config_) {
            cmd_ln_free_r(config_);
            config_ = nullptr;
        }
        inUtterance_ = false;
    }

    // The pronunciation of a script word: the dictionary's under its key or its spelling, else
    // letter-to-sound rules. Empty when none can be found (such a word cannot be heard).
    QByteArray pronunciation(const QString& key, const QString& spelling) const
    {
        // The key goes first: if "dont" has no entry, the spelling "don't" may still have one.
        for (const QString& word : {key, spelling}) {
            QByteArray found = dictionary_->find(word);
            if (!found.isEmpty())
                return found;
        }
        return QByteArray::fromStdString(letterToSound(spelling));
    }

    // Replaces the decoder with one for this vocabulary. The old one is closed first, so after a
    // failure ps_ is null and the next begin() loads again.
    bool load(const Vocabulary& vocabulary, std::string* problem)
    {
        close();
        std::vector<QString> heard;  // the script's words that have a pronunciation
        heard.reserve(vocabulary.keys.size());
        // One lookup per distinct key; the spelling at the key's first occurrence decides its
        // pronunciation.
        std::map<QString, QByteArray> known;
        for (std::size_t i = 0; i < vocabulary.keys.size(); ++i) {
            const QString& key = vocabulary.keys[i];
            auto it = known.find(key);
            if (it == known.end()) {
                // If the spellings run short, the key stands in for its own spelling.
                const QString spelling = i < vocabulary.spellings.size() ? vocabulary.spellings[i] : key;
                it = known.emplace(key, pronunciation(key, spelling)).first;
            }
            // Repeats stay in reading order, because the bigram counts need the word stream. A
            // word without a pronunciation drops out and its neighbours become a pair.
            if (!it->second.isEmpty())
                heard.push_back(key);
        }
        if (heard.empty()) {
            *problem = "the script has no word the recogniser can hear";
            return false;
        }
        // Both files are deleted when these objects go out of scope, so they have to live until
        // ps_init() has read them.
        QTemporaryFile words, model;
        if (!words.open() || !model.open()) {
            *problem = "no temporary files for the script's language model";
            return false;
        }
        for (const auto& [key, phones] : known) {
            if (!phones.isEmpty())
                words.write(key.toUtf8() + ' ' + phones + '\n');
        }
        // The decoder opens the files by name, so buffered text must be written out first; the
        // same holds for the model.
        words.flush();
        const std::string arpa = bigramModel(heard);
        model.write(arpa.data(), qint64(arpa.size()));
        model.flush();
        const QByteArray dictPath = words.fileName().toUtf8(), lmPath = model.fileName().toUtf8();
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm_.c_str(), "-dict", dictPath.constData(), "-lm",
                              lmPath.constData(), "-logfn", "/dev/null", nullptr);
        if (!config_) {
            *problem = std::string("the speech models could not be configured (package ") + modelPackage + ")";
            return false;
        }
        ps_ = ps_init(config_);
        if (!ps_) {
            cmd_ln_free_r(config_);
            config_ = nullptr;
            *problem = "the speech models did not load the script's language model";
            return false;
        }
        // Keeps the full key list, not `heard`, because begin() compares it with the whole
        // vocabulary.
        modelWords_ = vocabulary.keys;
        return true;
    }

    std::string hmm_;
    std::shared_ptr<const Pronunciations> dictionary_;
    ps_decoder_t* ps_ = nullptr;
    cmd_ln_t* config_ = nullptr;
    // True from a successful ps_start_utt() until the matching ps_end_utt().
    bool inUtterance_ = false;
    bool wasInSpeech_ = false;
    std::vector<QString> modelWords_;
};

}  // namespace

std::string sphinxModelFolder()
{
    // The first folder holding both the acoustic model and the dictionary wins; the error_code
    // overloads make a missing path count as false instead of throwing.
    for (const char* folder : {"/usr/share/pocketsphinx/model/en-us", "/usr/local/share/pocketsphinx/model/en-us"}) {
        std::error_code ec;
        if (fs::is_directory(fs::path(folder) / "en-us", ec) &&
            fs::is_regular_file(fs::path(folder) / "cmudict-en-us.dict", ec))
            return folder;
    }
    return {};
}

std::unique_ptr<Recognizer> makeSphinxRecognizer(std::string* problem)
{
    const std::string folder = sphinxModelFolder();
    if (folder.empty()) {
        *problem = std::string("the speech models are not installed (package ") + modelPackage + ")";
        return nullptr;
    }
    static std::mutex lock;
    static std::shared_ptr<const Pronunciations> dictionary;
    {
        std::lock_guard guard(lock);
        if (!dictionary)
            dictionary = std::make_shared<Pronunciations>(folder + "/cmudict-en-us.dict");
        // An empty dictionary is dropped rather than kept, so a later call reads the file again.
        if (dictionary->empty()) {
            dictionary.reset();
            *problem = std::string("the pronouncing dictionary did not load (package ") + modelPackage + ")";
            return nullptr;
        }
    }
    return std::make_unique<SphinxRecognizer>(folder + "/en-us", dictionary);
}

// For "a b a" the pairs are <s> a, a b, b a and a </s>, and `follows` of "a" is 2. The pair a b
// then gets log10(0.7 × 1 / 2) = -0.4559, and <s> a gets log10(0.7) = -0.1549.
std::string bigramModel(const std::vector<QString>& words)
{
    // Counts over the word stream with a sentence mark at each end.
    std::map<std::string, int> unigrams;
    std::map<std::pair<std::string, std::string>, int> bigrams;
    std::string previous = "<s>";
    for (const QString& w : words) {
        const std::string word = w.toStdString();
        ++unigrams[word];
        ++bigrams[{previous, word}];
        previous = word;
    }
    ++bigrams[{previous, "</s>"}];
    std::map<std::string, int> follows;  // how often each word starts a pair
    for (const auto& [pair, count] : bigrams)
        follows[pair.first] += count;

    // Add-one smoothing: "a b a" gives 3 + 2 + 2 = 7, so "a" gets log10(3 / 7) = -0.3680 and </s>
    // gets log10(1 / 7) = -0.8451.
    const double total = double(words.size()) + double(unigrams.size()) + 2;
    // The script's own pairs get most of the weight; any word may still follow any other, so a reader
    // who skips or repeats is heard too.
    constexpr double pairShare = 0.7;
    const double backoff = std::log10(1 - pairShare);
    std::ostringstream arpa;
    arpa.setf(std::ios::fixed);
    arpa.precision(4);
    // The counts must equal the lines that follow; the 2 added are the sentence marks.
    arpa << "\\data\\\nngram 1=" << unigrams.size() + 2 << "\nngram 2=" << bigrams.size() << "\n\n\\1-grams:\n";
    arpa << std::log10(1 / total) << " </s>\n";
    // The opening mark is never predicted, hence the -99 that ARPA files use for no probability,
    // but it needs a backoff weight because pairs start with it.
    arpa << "-99.0000 <s> " << backoff << "\n";
    for (const auto& [word, count] : unigrams)
        arpa << std::log10((count + 1) / total) << ' ' << word << ' ' << backoff << '\n';
    arpa << "\n\\2-grams:\n";
    for (const auto& [pair, count] : bigrams)
        arpa << std::log10(pairShare * count / follows[pair.first]) << ' ' << pair.first << ' ' << pair.second
             << '\n';
    arpa << "\n\\end\\\n";
    return arpa.str();
}

// Takes lowercase a to z and drops apostrophes, so "don't" is looked up as "dont"; another
// character, such as a digit or an accented letter, refuses the whole word.
std::string letterToSound(const QString& spelling)
{
    std::string word;
    for (QChar c : spelling) {
        if (c >= u'a' && c <= u'z')
            word += char(c.unicode());
        else if (c != u'\'' && c != u'\u2019')
            return {};  // the rules know English letters only
    }
    if (word.empty())
        return {};
    std::lock_guard lock(lexiconLock());
    // Created on the first call, while the lock is held, and kept for the life of the program.
    static cst_lexicon* lexicon = cmu_lex_init();
    if (!lexicon)
        return {};
    cst_val* phones = lex_lookup(lexicon, word.c_str(), nullptr, nullptr);
    std::string out;
    for (const cst_val* v = phones; v; v = val_cdr(v)) {
        std::string phone = val_string(val_car(v));
        // Stress digits go first so that the comparisons below match: "ax0" becomes "ax", then
        // "ah", and is written as "AH".
        while (!phone.empty() && std::isdigit(static_cast<unsigned char>(phone.back())))
            phone.pop_back();
        if (phone == "pau" || phone.empty())
            continue;
        if (phone == "ax")
            phone = "ah";
        else if (phone == "axr")
            phone = "er";
        for (char& ch : phone)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (!out.empty())
            out += ' ';
        out += phone;
    }
    // The list returned by lex_lookup() belongs to the caller; `out` holds copies, so it can be
    // freed here.
    delete_val(phones);
    return out;
}

}  // namespace teleprompter::speech

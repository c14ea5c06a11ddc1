// The teleprompter's costs against their goals: one tick and paint of the overlay over a 5,000-word
// script (goal 2 ms), the recogniser's time per second of speech on one core (goal 0.5 s), reading
// a 300-page text PDF (goal 10 s), and the Markdown clean-up of hostile lines by size. Each reports
// the goal beside what it measured; times are the thread's own CPU time, so a busy machine's
// preemptions do not count. Needs flite for the speech.

#include "app/prompter/PrompterView.h"
#include "bench/OneCore.h"
#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"
#include "teleprompter/import/TextImport.h"
#include "teleprompter/pdf/PdfImport.h"
#include "teleprompter/speech/Recognizer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include <sched.h>

namespace {

// Reads the calling thread's CPU clock. Only the difference between two readings on the same
// thread means anything; sleep and work done on other threads are left out.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Cycles through the 17 pool words, so the text is the same on every run, and ends a paragraph
// after each 80th word: 5,000 words hold 62 breaks. The modulus must match the pool's length.
QString script(int words)
{
    static const char* pool[] = {"good", "evening", "everyone", "and",      "welcome",  "to",
                                 "the",  "show",    "about",    "mountain", "railways", "tonight",
                                 "we",   "ride",    "the",      "steepest", "line"};
    QString text;
    for (int i = 0; i < words; ++i) {
        text += QString::fromLatin1(pool[i % 17]);
        text += (i % 80 == 79) ? QStringLiteral("\n\n") : QStringLiteral(" ");
    }
    return text;
}

void BM_TickAndPaint(benchmark::State& state)
{
    QTemporaryDir dir;
    platform::Defaults defaults{std::filesystem::path()};
    teleprompter::Prompter prompter({std::filesystem::path(dir.path().toStdString()), &defaults, nullptr});
    prompter.newScript("Long", script(5000));
    double now = 1;
    app::PrompterView view(prompter, nullptr);
    view.stop();
    // The view reads this variable instead of the real clock, so each pass of the loop moves it
    // exactly one sixtieth of a second however long the painting took.
    view.setClock([&] { return now; });
    view.setStyle(app::PrompterFont::system, 34, 0.35);
    view.resize(1280, 720);
    view.tick();  // the first layout is not a tick's cost
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    prompter.setPlaying(true);
    std::vector<double> costs;
    int i = 0;
    for (auto _ : state) {
        frame.fill(Qt::black);  // the preview's picture beneath, not the overlay's cost
        const double start = threadSeconds();
        now += 1.0 / 60;
        // Frame 30 jumps to place 7 and frame 600 to 140; the modulus would keep longer runs below
        // 4900, short of the script's end.
        if (++i % 30 == 0)
            prompter.place(std::fmod(i / 30.0 * 7, 4900));  // the dimming changes now and then
        view.tick();
        view.render(&frame, {}, {}, QWidget::DrawChildren);
        costs.push_back((threadSeconds() - start) * 1e3);
    }
    // Sorting turns the costs into percentiles: of 600 frames, index 300 is the median and index
    // 570 the 95th percentile. A median_vs_goal below 1 meets the goal.
    std::sort(costs.begin(), costs.end());
    state.counters["median_ms"] = costs[costs.size() / 2];
    state.counters["p95_ms"] = costs[costs.size() * 95 / 100];
    state.counters["goal_ms"] = 2;
    state.counters["median_vs_goal"] = costs[costs.size() / 2] / 2;
}
BENCHMARK(BM_TickAndPaint)->Iterations(600)->Unit(benchmark::kMillisecond);

// Has flite write a WAV file, then returns the samples of its data chunk. The result is empty when
// the command fails or no such chunk is found, which the caller reports as a skipped benchmark.
std::vector<std::int16_t> speak(const std::string& text, const std::string& wav)
{
    const std::string command = "flite -voice slt -t '" + text + "' -o '" + wav + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 12 bytes are the RIFF header; after them each chunk is a four-byte name, a
    // four-byte size and its body.
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            // The size in the header is capped at the bytes really present, so a cut-off file or
            // an overstated size cannot make the copy read past the end. Halving turns bytes into
            // 16-bit samples and drops an odd last byte.
            std::vector<std::int16_t> samples(std::min<std::size_t>(size, bytes.size() - pos - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + pos + 8, samples.size() * 2);
            return samples;  // flite's voices speak at 16 kHz, the recogniser's rate
        }
        // RIFF pads chunks to an even length: a 5-byte body moves the position by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return {};
}

void BM_RecognizerPerAudioSecond(benchmark::State& state)
{
    bench::pinToOneCore();
    QTemporaryDir dir;
    const std::string text = "Good evening everyone and welcome to the show about mountain railways. Tonight we ride "
                             "the steepest line in the country and meet the people who keep it running.";
    const auto audio = speak(text, (dir.path() + "/speech.wav").toStdString());
    if (audio.empty()) {
        state.SkipWithError("flite is not installed (scripts/setup installs it)");
        return;
    }
    std::string problem;
    auto recognizer = teleprompter::speech::makeSphinxRecognizer(&problem);
    if (!recognizer) {
        state.SkipWithError(problem.c_str());
        return;
    }
    teleprompter::speech::Vocabulary vocabulary;
    // The vocabulary holds the spoken sentences followed by 3,000 filler words, so the recogniser
    // works against a long script and not just the words it is about to hear.
    const auto words = teleprompter::splitWords(QString::fromStdString(text) + " " + script(3000));
    vocabulary.keys = words.keys;
    vocabulary.spellings = words.keys;
    const double seconds = double(audio.size()) / teleprompter::speech::Recognizer::sampleRate;
    // The script's language model is made once per script, not per second of speech.
    if (!recognizer->begin(vocabulary, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    double spent = 0;
    int runs = 0;
    QStringList said;
    std::vector<QString> lastHeard;
    for (auto _ : state) {
        said.clear();
        const double start = threadSeconds();
        // This begin is inside the timed part, but it repeats the vocabulary already given before
        // the loop, so the first run does not stand apart as the one that met the script first.
        if (!recognizer->begin(vocabulary, &problem)) {
            state.SkipWithError(problem.c_str());
            return;
        }
        teleprompter::speech::Hypothesis heard;
        // The audio goes in as a microphone would deliver it, in pieces of 1,600 samples, a tenth
        // of a second at 16 kHz; the last piece may be shorter.
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            const int count = int(std::min<std::size_t>(1600, audio.size() - at));
            if (!recognizer->feed(audio.data() + at, count, heard, &problem)) {
                state.SkipWithError(problem.c_str());
                return;
            }
            if (!heard.keys.empty())
                lastHeard = heard.keys;
            // A final hypothesis closes an utterance, so its words are kept and the recogniser is
            // begun again for the rest, unless the audio has ended.
            if (heard.final) {
                said += QStringList(heard.keys.begin(), heard.keys.end()).join(' ');
                if (at + count < audio.size())
                    recognizer->begin(vocabulary, &problem);
            }
        }
        spent += threadSeconds() - start;
        ++runs;
    }
    // The label shows the last run's finished utterances and the latest non-empty hypothesis, so a
    // fast time that came from hearing nothing can be told apart.
    state.SetLabel(said.join(" | ").toStdString() +
                   " / last: " + QStringList(lastHeard.begin(), lastHeard.end()).join(' ').toStdString());
    // Three runs over 10 s of speech that cost 9 s of CPU give 0.3 s per second of speech, and a
    // vs_goal of 0.6.
    const double perSecond = spent / runs / seconds;
    state.counters["s_per_audio_s"] = perSecond;
    state.counters["goal_s"] = 0.5;
    state.counters["vs_goal"] = perSecond / 0.5;
}
BENCHMARK(BM_RecognizerPerAudioSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Pdf300Pages(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/long.pdf";
    {
        // The inner block matters: the painter, declared last, ends first, and then the writer
        // closes, so the PDF is complete before it is read.
        QPdfWriter writer(file);
        // At 72 dots per inch one painter unit is one point, so the 45 baselines run from 60 to
        // 720 points down the page.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font("DejaVu Sans");
        font.setPixelSize(11);
        painter.setFont(font);
        const QString line = QStringLiteral("Good evening everyone and welcome to the show about mountain railways.");
        for (int page = 0; page < 300; ++page) {
            // The writer opens with a page ready, so a new one is asked for only from the second
            // on, which makes exactly 300.
            if (page > 0)
                writer.newPage();
            for (int row = 0; row < 45; ++row)
                painter.drawText(QPointF(50, 60 + 15 * row + (row / 5) * 0), line);
        }
    }
    double spent = 0;
    int runs = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        const auto text = teleprompter::pdf::readPDF(file.toStdString());
        spent += threadSeconds() - start;
        ++runs;
        if (!text) {
            state.SkipWithError("the PDF gave no text");
            return;
        }
    }
    state.counters["seconds"] = spent / runs;
    state.counters["goal_s"] = 10;
    state.counters["vs_goal"] = spent / runs / 10;
}
BENCHMARK(BM_Pdf300Pages)->Iterations(1)->Unit(benchmark::kSecond);

// Markdown clean-up of hostile shapes, by size: one line of quote marks, and one of unclosed link
// brackets. Linear work keeps ns_per_char the same from 400 KB to 20 MB (the largest file read).
void BM_MarkdownHostileLines(benchmark::State& state)
{
    const qsizetype size = qsizetype(state.range(0));
    const QString text = state.range(1) == 0 ? QString(size, u'>') + " words" : QString(size, u'[') + " words";
    double spent = 0;
    int runs = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(teleprompter::import::cleanScriptText(text));
        spent += threadSeconds() - start;
        ++runs;
    }
    state.counters["seconds"] = spent / runs;
    // 409,600 characters cleaned in 4.096 ms come to 10 ns each. The six characters of the
    // trailing word are not counted, too few to show at these sizes.
    state.counters["ns_per_char"] = spent / runs / double(size) * 1e9;
}
BENCHMARK(BM_MarkdownHostileLines)
    ->ArgNames({"chars", "brackets"})
    ->ArgsProduct({{400 << 10, 2 << 20, 20 << 20}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when the QApplication is made, so the variable must be set before it;
    // a value already given by the user stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The overlay is a widget and the PDF is drawn with fonts, so the application object must
    // exist before any benchmark runs.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

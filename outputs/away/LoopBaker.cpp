#include "outputs/away/LoopBaker.h"

#include "outputs/away/ClipReader.h"
#include "platform/AtomicFile.h"
#include "platform/JsonReader.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <sstream>
#include <thread>

namespace outputs::LoopBaker {

namespace {
constexpr int sigRows = 18, sigCols = 32;
// Descriptions are a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t largestMeta = 64 * 1024;
constexpr std::size_t mostCuts = 16;
// Two hours at 60 pictures a second: far beyond any loop, and a bound on what a bad file costs.
constexpr std::size_t mostPictures = 432'000;
// A measured rate is a ratio of times and may sit a hair below a whole number; truncations allow it.
constexpr double rateNoise = 1e-6;

int truncated(double v)
{
    return int(v + rateNoise);
}

int rounded(double v)
{
    return int(std::lround(v));
}

double pictureDistance(const Signature& a, const Signature& b)
{
    if (a.size() != b.size() || a.empty())
        return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(double(a[i]) - double(b[i]));
    return sum / double(a.size());
}
}  // namespace

double Meta::length() const
{
    if (cuts.empty())
        return 0;
    double last = cuts.front().t;
    for (const Cut& c : cuts)
        last = std::max(last, c.t);
    return last - start;
}

Signature signature(const platform::PixelBuffer& p)
{
    Signature s;
    if (!p.data() || p.width() <= 0 || p.height() <= 0)
        return s;
    s.reserve(sigRows * sigCols);
    for (int i = 0; i < sigRows; ++i) {
        const int y = p.height() * (2 * i + 1) / 36;
        const std::uint8_t* row = p.row(y);
        for (int j = 1; j < 2 * sigCols; j += 2) {
            const int x = p.width() * j / 64;
            s.push_back(float(row[4 * x + 1]));
        }
    }
    return s;
}

Meta findLoop(const std::vector<Signature>& sigs, const std::vector<double>& times)
{
    const int n = int(std::min(sigs.size(), times.size()));
    if (n < 9)
        throw Error(Failure::tooShort, "too few pictures");
    const double fps = double(n - 1) / std::max(times[n - 1] - times[0], 0.001);
    const int win = std::max(2, rounded(0.15 * fps));
    const int minLag = std::max(win, rounded(0.5 * fps));
    if (n < minLag + truncated(4 * fps))
        throw Error(Failure::tooShort, "too short");

    // Window distance: 2·win picture pairs centred on e and on s.
    auto windowDistance = [&](int e, int s) {
        double sum = 0;
        for (int k = -win; k < win; ++k)
            sum += pictureDistance(sigs[std::size_t(e + k)], sigs[std::size_t(s + k)]);
        return sum / (2.0 * win);
    };

    // Start search.
    const int step = n < 300 ? 1 : n / 300;
    const int threeSeconds = truncated(3 * fps);
    int best = minLag;
    double bestQuality = std::numeric_limits<double>::infinity();
    for (int s = minLag; s < std::max(n / 5, minLag + 1); s += step) {
        const int first = std::max(s + threeSeconds, n * 65 / 100);
        if (first >= n - win)
            continue;
        double quality = std::numeric_limits<double>::infinity();
        for (int e = first; e <= n - win - 1; ++e)
            quality = std::min(quality, windowDistance(e, s));
        if (quality < bestQuality) {
            bestQuality = quality;
            best = s;
        }
    }

    // End candidates.
    const int firstEnd = std::max(n * 65 / 100, best + threeSeconds);
    if (firstEnd >= n - win)
        throw Error(Failure::tooShort, "no room for an end");
    std::vector<std::pair<double, int>> ends;
    for (int e = firstEnd; e <= n - win - 1; ++e)
        ends.emplace_back(windowDistance(e, best), e);
    Meta meta;
    meta.start = times[std::size_t(best)];
    for (const auto& [score, e] : chooseCuts(std::move(ends), rounded(fps)))
        meta.cuts.push_back({times[std::size_t(e)], score});
    if (meta.cuts.empty())
        throw Error(Failure::tooShort, "no cut");
    return meta;
}

std::vector<std::pair<double, int>> chooseCuts(std::vector<std::pair<double, int>> candidates, int minGap)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, int>> chosen;
    for (const auto& [score, e] : candidates) {
        if (chosen.size() == 4)
            break;
        if (!chosen.empty()) {
            const double top = chosen.front().first;
            if (score > std::max(1.25 * top, top + 0.5))
                break;
        }
        if (std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return std::abs(e - c.second) < minGap; }))
            continue;
        chosen.emplace_back(score, e);
    }
    return chosen;
}

namespace {

// A picture's signature, straight from the decoded picture where its format allows; else through a
// BGRA copy. Empty when neither works.
Signature frameSignature(ClipReader& reader, const AVFrame* frame)
{
    const int w = frame->width, h = frame->height;
    Signature s;
    s.reserve(sigRows * sigCols);
    for (int i = 0; i < sigRows && w > 0 && h > 0; ++i) {
        const int y = h * (2 * i + 1) / 36;
        for (int j = 1; j < 2 * sigCols; j += 2) {
            auto g = ClipReader::greenAt(frame, w * j / 64, y);
            if (!g) {
                s.clear();
                i = sigRows;
                break;
            }
            s.push_back(float(*g));
        }
    }
    if (s.empty()) {
        if (auto bgra = reader.toBgra(frame))
            s = signature(*bgra);
    }
    return s;
}

// One stretch of the clip: the pictures with times from `from` (none: from the first) up to `to`
// (none: to the end), and the first picture at or after `to`, which the next stretch must begin with.
struct Stretch {
    Pictures pictures;
    std::optional<std::pair<double, Signature>> next;
    bool tooLong = false;
};

Stretch readStretch(ClipReader& reader, std::optional<double> from, std::optional<double> to)
{
    Stretch out;
    if (from && !reader.seek(*from))
        return out;  // an empty stretch fails the check at its start
    double time = 0;
    while (const AVFrame* frame = reader.nextFrame(time)) {
        if (from && time < *from)
            continue;  // decoded only to reach the stretch
        Signature s = frameSignature(reader, frame);
        if (s.empty())
            continue;
        if (to && time >= *to) {
            out.next.emplace(time, std::move(s));
            break;
        }
        if (out.pictures.times.size() >= mostPictures) {
            out.tooLong = true;
            break;
        }
        out.pictures.signatures.push_back(std::move(s));
        out.pictures.times.push_back(time);
    }
    if (auto damage = reader.damage())
        out.pictures.damage = *damage;
    return out;
}

// Each stretch starts with a seek and a run up to its start from the key picture before it, so
// stretches are kept long; each decoder gets a couple of threads of its own.
constexpr double shortestStretch = 10.0;
constexpr int mostParts = 4;
constexpr int threadsPerPart = 2;

}  // namespace

Pictures readPictures(const std::filesystem::path& clip, int parts)
{
    std::string why;
    auto reader = ClipReader::open(clip, why);
    if (!reader)
        throw Error(Failure::unreadable, "The loop clip can't be read: " + why + ".");
    const double duration = reader->duration();
    if (parts <= 0) {
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        parts = std::min({cores / threadsPerPart, mostParts, int(duration / shortestStretch)});
    }
    auto whole = [](Stretch s) {
        if (s.tooLong)
            throw Error(Failure::unreadable, "The loop clip is far too long.");
        return std::move(s.pictures);
    };
    if (parts <= 1 || duration <= 0)
        return whole(readStretch(*reader, std::nullopt, std::nullopt));

    // Stretches of equal length side by side, each with a decoder of its own. Every stretch after the
    // first must begin with the very picture its neighbour found at their border; when one does not
    // (a seek that lands late, a stream that decodes differently after a seek), one pass decides.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int threadsEach = std::max(1, cores / parts);
    std::vector<double> borders;
    for (int i = 1; i < parts; ++i)
        borders.push_back(duration * i / parts);
    std::vector<Stretch> stretches(static_cast<std::size_t>(parts));
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < parts; ++i) {
            workers.emplace_back([&, i] {
                try {
                    std::string problem;
                    auto own = ClipReader::open(clip, problem, threadsEach);
                    if (!own)
                        throw Error(Failure::unreadable, "The loop clip can't be read: " + problem + ".");
                    std::optional<double> from, to;
                    if (i > 0)
                        from = borders[std::size_t(i - 1)];
                    if (i + 1 < parts)
                        to = borders[std::size_t(i)];
                    stretches[std::size_t(i)] = readStretch(*own, from, to);
                } catch (...) {
                    errors[std::size_t(i)] = std::current_exception();
                }
            });
        }
    }
    for (const auto& e : errors)
        if (e)
            std::rethrow_exception(e);
    bool joined = true;
    std::size_t total = 0;
    for (int i = 0; i < parts && joined; ++i) {
        const Stretch& s = stretches[std::size_t(i)];
        total += s.pictures.times.size();
        if (s.tooLong || total > mostPictures) {
            joined = false;
            break;
        }
        if (i + 1 < parts) {
            const Pictures& after = stretches[std::size_t(i + 1)].pictures;
            if (!s.next)  // the clip ended before the border: nothing may follow
                joined = after.times.empty();
            else
                joined = !after.times.empty() && after.times.front() == s.next->first &&
                         after.signatures.front() == s.next->second;
        }
    }
    if (!joined)
        return whole(readStretch(*reader, std::nullopt, std::nullopt));
    Pictures out;
    out.signatures.reserve(total);
    out.times.reserve(total);
    for (Stretch& s : stretches) {
        std::move(s.pictures.signatures.begin(), s.pictures.signatures.end(), std::back_inserter(out.signatures));
        out.times.insert(out.times.end(), s.pictures.times.begin(), s.pictures.times.end());
        if (out.damage.empty())
            out.damage = std::move(s.pictures.damage);
    }
    return out;
}

Meta bake(const std::filesystem::path& clip, std::string* damage)
{
    Pictures pictures = readPictures(clip);
    if (damage)
        *damage = pictures.damage;
    if (pictures.times.empty())
        throw Error(Failure::tooShort, "no pictures");
    return findLoop(pictures.signatures, pictures.times);
}

std::filesystem::path metaPath(const std::filesystem::path& clip)
{
    auto p = clip;
    p.replace_extension("json");
    return p;
}

std::string encode(const Meta& meta)
{
    nlohmann::json cuts = nlohmann::json::array();
    for (const Cut& c : meta.cuts)
        cuts.push_back({{"t", c.t}, {"score", c.score}});
    return nlohmann::json{{"start", meta.start}, {"cuts", cuts}}.dump();
}

void writeMetaTo(const Meta& meta, const std::filesystem::path& file)
{
    std::string problem;
    std::string bytes;
    try {
        bytes = encode(meta);
    } catch (const std::exception& e) {
        throw Error(Failure::writeFailed, e.what());
    }
    if (!platform::writeFileAtomically(file, bytes, &problem))
        throw Error(Failure::writeFailed, problem.empty() ? std::string("the file could not be written") : problem);
}

void writeMeta(const Meta& meta, const std::filesystem::path& clip)
{
    writeMetaTo(meta, metaPath(clip));
}

std::optional<Meta> readMeta(const std::filesystem::path& file, std::optional<double> clipSeconds)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > largestMeta)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto parsed = platform::parseJson(bytes.str());
    if (!parsed)
        return std::nullopt;
    const nlohmann::json& json = *parsed;
    if (!json.is_object() || !json.contains("start") || !json.contains("cuts") || !json["start"].is_number() ||
        !json["cuts"].is_array() || json["cuts"].size() > mostCuts)
        return std::nullopt;
    Meta meta;
    meta.start = json["start"].get<double>();
    if (!std::isfinite(meta.start) || meta.start < 0)
        return std::nullopt;
    for (const auto& c : json["cuts"]) {
        if (!c.is_object() || !c.contains("t") || !c.contains("score") || !c["t"].is_number() ||
            !c["score"].is_number())
            return std::nullopt;
        Cut cut{c["t"].get<double>(), c["score"].get<double>()};
        if (!std::isfinite(cut.t) || !std::isfinite(cut.score) || cut.t <= meta.start)
            return std::nullopt;
        // A cut a little past the last picture's time still ends the pass there.
        if (clipSeconds && *clipSeconds > 0 && cut.t > *clipSeconds + 0.5)
            return std::nullopt;
        meta.cuts.push_back(cut);
    }
    return meta;
}

}  // namespace outputs::LoopBaker

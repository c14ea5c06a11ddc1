/*
 * Cuts an object out of a flat coloured background, working on plain pixel buffers. The steps
 * build on each other: a Mode comes from the picture's own alpha or from estimateBackground,
 * frameBounds grows a Box over one or more pictures, cropBox turns it into a Crop, and cutFrame
 * applies that Crop. Using one Crop for all pictures of a video gives its frames the same size and
 * position. No state is kept between calls; unusable content ends in a Failure, a buffer of the
 * wrong size in false or nullopt.
 */
#include "pipeline/PropCutout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace pipeline::PropImport {

namespace {

int roundHalfAway(double v)
{
    return int(std::round(v));
}

}  // namespace

bool hasOwnAlpha(const Source& s)
{
    // Each sampled column adds one to `sampled` but tests two pixels, top and bottom, so `clear >
    // sampled` asks for more than half of them. A width of 100 samples 25 columns and needs 26
    // nearly clear pixels out of 50.
    int sampled = 0, clear = 0;
    for (int x = 0; x < s.width; x += 4) {
        ++sampled;
        for (int y : {0, s.height - 1})
            if (s.bgra[(std::size_t(y) * s.width + x) * 4 + 3] <= 15)
                ++clear;
    }
    return clear > sampled;
}

std::uint8_t median(std::vector<std::uint8_t> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // An even count takes the upper of the two middle values: 10, 20, 30, 40 gives 30.
    return values[values.size() / 2];
}

Key estimateBackground(const Source& s)
{
    // Width of the border band that is sampled: 20 pixels, or an eighth of the shorter side for
    // small pictures (80 × 40 gives 5). A side below 8 pixels gives 0, which is refused below.
    const int g = (s.width >= 160 && s.height >= 160) ? 20 : std::min(s.width / 8, s.height / 8);
    std::vector<std::uint8_t> ch[3];
    // Points into s.bgra, so the buffer must stay as it is until the outlier count is done.
    std::vector<const std::uint8_t*> samples;
    for (int y = 0; y < s.height; y += 2)
        for (int x = 0; x < s.width; x += 2)
            if (x < g || y < g || x >= s.width - g || y >= s.height - g) {
                const std::uint8_t* p = &s.bgra[(std::size_t(y) * s.width + x) * 4];
                samples.push_back(p);
                for (int c = 0; c < 3; ++c)
                    ch[c].push_back(p[c]);
            }
    if (g <= 0 || samples.empty())
        throw Failure("The background couldn't be found.");
    // Medians rather than means, so an object that reaches into part of the border hardly moves
    // the estimate.
    const int m[3] = {median(ch[0]), median(ch[1]), median(ch[2])};
    Key k;
    // A tie for the highest channel needs no care here: the strength then comes out as 0 and the
    // picture is refused.
    if (m[2] > m[0] && m[2] > m[1])
        k.key = 2;
    else if (m[1] > m[0])
        k.key = 1;
    else
        k.key = 0;
    k.other1 = k.key == 0 ? 1 : 0;
    k.other2 = k.key == 2 ? 1 : 2;
    // Medians of blue 40, green 200, red 60 pick green with a strength of 140, measured against
    // red, the higher of the two others.
    k.strength = float(m[k.key] - std::max(m[k.other1], m[k.other2]));
    // The lower limit also matters to keyAlpha, which divides by a share of the strength.
    if (k.strength < 40)
        throw Failure("The background isn't a strong green or blue. Ask for \"one flat, solid green background\" and "
                      "try again.");
    std::size_t outliers = 0;
    for (const std::uint8_t* p : samples) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d += (p[c] - m[c]) * (p[c] - m[c]);
        // 900 is a distance of 30 squared, summed over the three channels: being off by 20 in each
        // gives 1200 and counts as an outlier.
        if (d > 900)
            ++outliers;
    }
    // Up to 8 percent may differ, so an object touching the border a little still passes: with
    // 1000 samples, 80 outliers are accepted and 81 are not.
    if (double(outliers) > 0.08 * double(samples.size()))
        throw Failure("The background isn't one flat colour all the way to the edges (a gradient, floor or shadow). "
                      "Ask for \"perfectly even, no shadow, no floor\" and try again.");
    return k;
}

double keyAlpha(const std::uint8_t* p, const Mode& mode)
{
    if (mode.ownAlpha)
        return p[3] / 255.0;
    const Key& k = mode.key;
    // A ramp from opaque to clear between 30 and 70 percent of the strength. With strength 100, a
    // key channel 30 above the others gives alpha 1, 50 above gives 0.5, and 70 or more gives 0.
    const double e = (p[k.key] - std::max(p[k.other1], p[k.other2]) - 0.3 * k.strength) / (0.4 * k.strength);
    return e <= 0 ? 1 : 1 - std::min(1.0, e);
}

bool frameBounds(const Source& s, int width, int height, const Mode& mode, Box& box)
{
    if (s.width != width || s.height != height)
        return false;
    // keyAlpha > 0.05 without the division: a key channel above the others by less than 0.68 of the
    // strength (any alpha of its own above 0.05 when the picture has one).
    const Key& k = mode.key;
    const double below = 0.3 * k.strength + 0.95 * 0.4 * k.strength;
    const auto shows = [&](const std::uint8_t* p) {
        if (mode.ownAlpha)
            return p[3] / 255.0 > 0.05;
        // The comparison was multiplied through by the strength, which holds only for a positive
        // one; other values go through keyAlpha itself.
        return k.strength > 0 ? p[k.key] - std::max(p[k.other1], p[k.other2]) < below : keyAlpha(p, mode) > 0.05;
    };
    // Only even rows and columns are looked at, so the box can miss an outermost odd one; the
    // margins of cropBox make up for it. The box only ever grows, which lets repeated calls
    // collect the union over a video.
    for (int y = 0; y < s.height; y += 2)
        for (int x = 0; x < s.width; x += 2)
            if (shows(&s.bgra[(std::size_t(y) * s.width + x) * 4])) {
                box.minX = std::min(box.minX, x), box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y), box.maxY = std::max(box.maxY, y);
            }
    return true;
}

Crop cropBox(const Box& b, int width, int height)
{
    // Box::empty has its minimum above its maximum and fails here. So does a box of a single
    // column or row, since both comparisons are strict.
    if (!(b.minX < b.maxX && b.minY < b.maxY))
        throw Failure("Nothing was left after taking the background out: is the whole picture one colour?");
    Crop c;
    // Touching means within four pixels of a side: for a width of 100, columns 0 to 3 or 96 to 99.
    c.edge = b.minX < 4 || b.minY < 4 || b.maxX > width - 5 || b.maxY > height - 5;
    c.x0 = std::max(0, b.minX - 12);
    // x1 and y1 are exclusive. Adding 14 leaves 13 columns after maxX, one more than on the left,
    // which covers the odd column frameBounds skips. The clamps keep cutFrame's reads inside the
    // source.
    c.x1 = std::min(b.maxX + 14, width);
    c.y0 = std::max(0, b.minY - 10);
    c.y1 = std::min(b.maxY + 12, height);
    // Frames are at most 600 high and never enlarged: a crop of 800 × 1200 becomes 400 × 600, a
    // smaller one keeps its size.
    const double s = std::min(1.0, 600.0 / (c.y1 - c.y0));
    c.frameW = std::max(2, roundHalfAway((c.x1 - c.x0) * s));
    c.frameH = std::max(2, roundHalfAway((c.y1 - c.y0) * s));
    return c;
}

std::vector<float> softenMask(const std::vector<float>& a, int w, int h)
{
    // A 3 × 3 minimum (the frame's edge takes the neighbours it has), then inside the edge the
    // 1-2-1 blur in both directions; edge pixels keep their minimum.
    const cv::Mat in(h, w, CV_32F, const_cast<float*>(a.data()));
    // The minimum pulls the edge in by a pixel before the blur spreads it. Away from the frame's
    // edge, a row of 0, 0, 1, 1, 1, 1 becomes 0, 0, 0, 1, 1, 1 and then 0, 0, 0.25, 0.75, 1, 1.
    cv::Mat eroded;
    cv::erode(in, eroded, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    std::vector<float> out(a.size());
    // Wraps the memory of `out`. Size and type must match what the filter produces, or OpenCV
    // would allocate a new matrix and `out` would stay zero.
    cv::Mat blurred(h, w, CV_32F, out.data());
    const cv::Matx13f k(0.25f, 0.5f, 0.25f);
    cv::sepFilter2D(eroded, blurred, CV_32F, k, k.t(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // The first and last rows visit every column, the rows between only the two end columns. The
    // inner max keeps a width of 1 from stepping by 0 forever.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += (y == 0 || y == h - 1) ? 1 : std::max(1, w - 1))
            blurred.at<float>(y, x) = eroded.at<float>(y, x);
    return out;
}

void bleedColour(CutFrame& f)
{
    // Six rounds; in each, every clear pixel next to a pixel coloured before the round takes the mean
    // colour of those neighbours. Only pixels next to the ones coloured in the round before can
    // change, so each round looks at those alone instead of the whole frame.
    const int w = f.width, h = f.height;
    const std::size_t n = std::size_t(w) * h;
    // colouredNow marks pixels filled in the current round. They don't serve as sources until the
    // round ends, so the result doesn't depend on the order of the list.
    enum : std::uint8_t { clear = 0, coloured = 1, colouredNow = 2 };
    std::vector<std::uint8_t> state(n);
    std::vector<int> queued(n, -1);  // the round a pixel was last listed for
    std::vector<std::size_t> next, now;
    for (std::size_t i = 0; i < n; ++i)
        state[i] = f.rgba[i * 4 + 3] != 0 ? coloured : clear;
    const auto listNeighbours = [&](std::size_t i, int round) {
        const int x = int(i % std::size_t(w)), y = int(i / std::size_t(w));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || xx >= w || yy < 0 || yy >= h)
                    continue;
                const std::size_t j = std::size_t(yy) * w + xx;
                if (state[j] == clear && queued[j] != round) {
                    queued[j] = round;
                    next.push_back(j);
                }
            }
    };
    for (std::size_t i = 0; i < n; ++i)
        if (state[i] == coloured)
            listNeighbours(i, 0);
    for (int round = 0; round < 6 && !next.empty(); ++round) {
        now.swap(next);
        next.clear();
        std::vector<std::size_t> coloured_;
        for (const std::size_t i : now) {
            const int x = int(i % std::size_t(w)), y = int(i / std::size_t(w));
            int sum[3] = {0, 0, 0}, k = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || xx >= w || yy < 0 || yy >= h || state[std::size_t(yy) * w + xx] != coloured)
                        continue;
                    const std::uint8_t* q = &f.rgba[(std::size_t(yy) * w + xx) * 4];
                    sum[0] += q[0], sum[1] += q[1], sum[2] += q[2], ++k;
                }
            if (!k)
                continue;
            // Only the colour changes; alpha stays 0, so the pixel remains invisible.
            for (int c = 0; c < 3; ++c)
                f.rgba[i * 4 + c] = std::uint8_t(sum[c] / k);
            state[i] = colouredNow;
            coloured_.push_back(i);
        }
        for (const std::size_t i : coloured_)
            state[i] = coloured;
        for (const std::size_t i : coloured_)
            listNeighbours(i, round + 1);
    }
}

std::optional<CutFrame> cutFrame(const Source& s, int width, int height, const Crop& crop, const Mode& mode)
{
    if (s.width != width || s.height != height)
        return std::nullopt;
    const int cw = crop.x1 - crop.x0, ch = crop.y1 - crop.y0;
    std::vector<float> alpha(std::size_t(cw) * ch);
    std::vector<std::uint8_t> colour(std::size_t(cw) * ch * 3);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::uint8_t* p = &s.bgra[(std::size_t(y + crop.y0) * s.width + (x + crop.x0)) * 4];
            const std::size_t i = std::size_t(y) * cw + x;
            alpha[i] = float(keyAlpha(p, mode));
            std::uint8_t c[3] = {p[0], p[1], p[2]};
            if (!mode.ownAlpha) {
                const Key& k = mode.key;
                // Takes the background's tint out by capping the key channel at the higher of the
                // others: blue 90, green 200, red 110 becomes 90, 110, 110 with a green key.
                c[k.key] = std::min(c[k.key], std::max(c[k.other1], c[k.other2]));
            }
            // Swaps to RGB order here; everything after this works in RGBA.
            colour[i * 3 + 0] = c[2], colour[i * 3 + 1] = c[1], colour[i * 3 + 2] = c[0];
        }
    if (!mode.ownAlpha)
        alpha = softenMask(alpha, cw, ch);
    // Premultiplied for the scaling, so clear pixels lend no colour to their neighbours.
    cv::Mat pre(ch, cw, CV_8UC4);
    for (int y = 0; y < ch; ++y) {
        auto* row = pre.ptr<std::uint8_t>(y);
        for (int x = 0; x < cw; ++x) {
            const std::size_t i = std::size_t(y) * cw + x;
            const float a = alpha[i];
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = std::uint8_t(std::trunc(colour[i * 3 + c] * a + 0.5f));
            row[x * 4 + 3] = std::uint8_t(std::trunc(a * 255 + 0.5f));
        }
    }
    cv::Mat scaled;
    // Area averaging suits shrinking. The cubic branch is reached when only the height shrinks:
    // 100 × 601 scales to 100 × 600 because the width rounds back to 100.
    if (crop.frameW == cw && crop.frameH == ch)
        scaled = pre;
    else
        cv::resize(pre, scaled, cv::Size(crop.frameW, crop.frameH), 0, 0,
                   crop.frameW < cw ? cv::INTER_AREA : cv::INTER_CUBIC);
    CutFrame out;
    out.width = crop.frameW, out.height = crop.frameH;
    // Copying from start to end in one go relies on the matrix having no row padding, which holds
    // for one OpenCV allocated itself.
    out.rgba.assign(scaled.datastart, scaled.dataend);
    // Back to straight colour: 50 under alpha 100 becomes 128. Alpha 0 has nothing to divide by
    // and 255 needs no change; the limit catches colours that scaling left above their alpha.
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        const int a = out.rgba[i + 3];
        if (a >= 1 && a <= 254)
            for (int c = 0; c < 3; ++c)
                out.rgba[i + c] = std::uint8_t(std::min(255.0, out.rgba[i + c] / (a / 255.0) + 0.5));
    }
    // Has to follow the scaling and the division, since it fills the pixels whose final alpha is
    // 0.
    bleedColour(out);
    // Feet: the lowest solid band.
    const int w = out.width, h = out.height;
    int top = h, bottom = 0;
    bool any = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (out.rgba[(std::size_t(y) * w + x) * 4 + 3] > 128) {
                if (!any)
                    top = y;
                any = true;
                bottom = y;
                break;
            }
    // The band reaches up from the lowest solid row by 6 percent of the solid height, but by no
    // less than 3 rows: a span of 400 gives 24, a span of 50 gives 3.
    int depth = int(std::trunc(0.06 * std::max(0, bottom - top)));
    if (depth < 4)
        depth = 3;
    double sum = 0;
    int count = 0, smallest = w, largest = 0;
    for (int y = std::max(0, bottom - depth); y <= bottom && y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (out.rgba[(std::size_t(y) * w + x) * 4 + 3] > 128) {
                sum += x, ++count;
                smallest = std::min(smallest, x), largest = std::max(largest, x);
            }
    // Without a solid pixel the feet fall back to the middle column, row 0 and width 0.
    out.feet = {count > 0 ? sum / count : w * 0.5, double(bottom), double(std::max(0, largest - smallest))};
    return out;
}

double loopDifference(const Source& a, const Source& b)
{
    // Larger than a real mean difference can be (at most 255), so pictures of different sizes
    // never pass as alike.
    if (a.width != b.width || a.height != b.height)
        return 999;
    if (a.bgra.empty())
        return 0;
    double sum = 0;
    std::size_t n = 0;
    // Starts at the green byte and moves 28 bytes, which is seven BGRA pixels.
    for (std::size_t i = 1; i < a.bgra.size() && i < b.bgra.size(); i += 28, ++n)
        sum += std::abs(int(a.bgra[i]) - int(b.bgra[i]));
    return n ? sum / double(n) : 0;
}

}  // namespace pipeline::PropImport

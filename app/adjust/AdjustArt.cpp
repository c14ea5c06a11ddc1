/*
 * Loads the figure's masks and pictures into tables keyed by part name and answers questions asked
 * by Thing. The constructor parses the figure file, derives a box from each mask that has a true
 * cell, then loads the pictures. Lookups by Thing first turn it into a name through the
 * figureParts() table, so a Thing outside that table gets an empty answer. Missing or unusable
 * input leaves entries out instead of raising an error, and nothing changes the tables after
 * construction.
 */
#include "app/adjust/AdjustArt.h"

#include <QFile>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <mutex>

namespace app {

using facetta::AccessoryKind;
using facetta::Thing;

// The one link between a Thing and its name: the names must match the mask keys in the figure file
// and the picture file names.
const std::array<FigurePart, 6>& figureParts()
{
    static const std::array<FigurePart, 6> parts = {{
        {Thing::torso(), "body", "Body"},
        {Thing::face(), "head", "Head"},
        {Thing::wear(AccessoryKind::wig), "hair", "Hair"},
        {Thing::wear(AccessoryKind::beard), "beard", "Beard"},
        {Thing::wear(AccessoryKind::glasses), "glasses", "Glasses"},
        {Thing::wear(AccessoryKind::hat), "hat", "Hat"},
    }};
    return parts;
}

namespace {

// A grid number: an integer, or a number written with a fraction that has none.
std::optional<long long> wholeNumber(const nlohmann::json& v)
{
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float()) {
        // 12.0 gives 12, while 12.5 gives nothing. The bound of 1e9 keeps the cast within range.
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9)
            return static_cast<long long>(d);
    }
    return std::nullopt;
}

// One cell per user-perceived character; a cell is true exactly for "1".
std::vector<bool> cells(const std::string& row)
{
    // "101" gives true, false, true. Going by grapheme keeps the columns aligned when a row uses
    // characters of several code units: each is one false cell.
    const QString text = QString::fromStdString(row);
    std::vector<bool> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype to = finder.position();
        out.push_back(QStringView(text).mid(from, to - from) == u"1");
        from = to;
    }
    return out;
}

}  // namespace

AdjustArt::Figure AdjustArt::parseFigure(const QByteArray& bytes)
{
    // Parsing without exceptions yields a discarded value for broken JSON, which is not an object
    // and so ends in the empty figure below.
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object() || !j.contains("grid") || !j.contains("pieces"))
        return {};
    // `j` is const, and operator[] on a const object requires the key to exist, so the contains()
    // checks must come first.
    const auto& grid = j["grid"];
    const auto& pieces = j["pieces"];
    if (!grid.is_array() || !pieces.is_object())
        return {};
    std::vector<long long> numbers;
    for (const auto& n : grid) {
        auto whole = wholeNumber(n);
        if (!whole)
            return {};
        numbers.push_back(*whole);
    }
    std::map<std::string, std::vector<std::vector<bool>>> masks;
    for (const auto& [name, rows] : pieces.items()) {
        if (!rows.is_array())
            return {};
        // Rows may differ in length and need not match the grid; boxOf() and maskPath() go by each
        // row's own size.
        auto& mask = masks[name];
        for (const auto& row : rows) {
            if (!row.is_string())
                return {};
            mask.push_back(cells(row.get<std::string>()));
        }
    }
    // A grid of other than two numbers, or one that is not above zero, cannot be laid over the figure.
    if (numbers.size() != 2 || numbers[0] <= 0 || numbers[1] <= 0 || numbers[0] > std::numeric_limits<int>::max() ||
        numbers[1] > std::numeric_limits<int>::max())
        return {};
    Figure f;
    f.columns = int(numbers[0]);
    f.rows = int(numbers[1]);
    f.masks = std::move(masks);
    return f;
}

std::optional<QRectF> AdjustArt::boxOf(const Figure& figure, const std::string& name)
{
    auto it = figure.masks.find(name);
    if (it == figure.masks.end())
        return std::nullopt;
    std::optional<std::size_t> minI, maxI, minJ, maxJ;
    for (std::size_t i = 0; i < it->second.size(); ++i)
        for (std::size_t j = 0; j < it->second[i].size(); ++j)
            if (it->second[i][j]) {
                minI = minI ? std::min(*minI, i) : i;
                maxI = maxI ? std::max(*maxI, i) : i;
                minJ = minJ ? std::min(*minJ, j) : j;
                maxJ = maxJ ? std::max(*maxJ, j) : j;
            }
    // The four limits are set together, so one check covers them all.
    if (!minI)
        return std::nullopt;
    const double c = figure.columns, r = figure.rows;
    // The limits are inclusive, hence the + 1. On a grid of 10 columns and 20 rows, true cells in
    // columns 2 to 4 and rows 5 to 9 give x 0.2, y 0.25, width 0.3, height 0.25.
    return QRectF(double(*minJ) / c, double(*minI) / r, double(*maxJ - *minJ + 1) / c, double(*maxI - *minI + 1) / r);
}

QPainterPath AdjustArt::maskPath(const Figure& figure, const std::string& name, const QRectF& r)
{
    QPainterPath path;
    auto it = figure.masks.find(name);
    if (it == figure.masks.end())
        return path;
    const double cw = r.width() / figure.columns, ch = r.height() / figure.rows;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
        const auto& row = it->second[i];
        for (std::size_t j = 0; j < row.size();) {
            if (!row[j]) {
                ++j;
                continue;
            }
            // Finds the end of the run: for "0111", j is 1 and k stops at 4, giving one rectangle
            // three cells wide.
            std::size_t k = j;
            while (k < row.size() && row[k])
                ++k;
            path.addRect(QRectF(r.left() + double(j) * cw, r.top() + double(i) * ch, double(k - j) * cw, ch));
            j = k;
        }
    }
    // Under the default odd-even rule, an area covered twice, as rounding at shared edges may
    // cause, would count as outside.
    path.setFillRule(Qt::WindingFill);
    return path;
}

AdjustArt::AdjustArt(const std::filesystem::path& folder)
{
    QFile file(QString::fromStdString((folder / "adjust_figure.json").string()));
    if (file.open(QIODevice::ReadOnly))
        figure_ = parseFigure(file.readAll());
    // A mask without a true cell stays in the figure but gets no box.
    for (const auto& [name, mask] : figure_.masks)
        if (auto box = boxOf(figure_, name))
            boxes_[name] = *box;
    // "neck" has no entry in figureParts(), so its picture is reached only by name.
    for (const char* name : {"body", "neck", "head", "hair", "beard", "glasses", "hat"}) {
        QImage image(QString::fromStdString((folder / (std::string("adjust_") + name + ".png")).string()));
        if (!image.isNull())
            pictures_[name] = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

// The first caller's folder decides; later ones are ignored. Threads arriving together wait for
// that one load, and the object is never deleted, so the reference stays valid.
const AdjustArt& AdjustArt::shared(const std::filesystem::path& folder)
{
    static std::once_flag once;
    static const AdjustArt* art = nullptr;
    std::call_once(once, [&folder] { art = new AdjustArt(folder); });
    return *art;
}

std::optional<std::string> AdjustArt::partName(const Thing& thing)
{
    for (const auto& p : figureParts())
        if (p.thing == thing)
            return std::string(p.name);
    return std::nullopt;
}

QString AdjustArt::title(const Thing& thing)
{
    for (const auto& p : figureParts())
        if (p.thing == thing)
            return QString::fromLatin1(p.title);
    return {};
}

// The pointer leads into this object's map and is valid as long as the object lives.
const QImage* AdjustArt::picture(const std::string& name) const
{
    auto it = pictures_.find(name);
    return it == pictures_.end() ? nullptr : &it->second;
}

const QImage* AdjustArt::picture(const Thing& thing) const
{
    auto name = partName(thing);
    return name ? picture(*name) : nullptr;
}

// None either for a Thing without a part or for a part whose mask is missing or has no true cell.
std::optional<QRectF> AdjustArt::unitBox(const Thing& thing) const
{
    auto name = partName(thing);
    if (!name)
        return std::nullopt;
    auto it = boxes_.find(*name);
    if (it == boxes_.end())
        return std::nullopt;
    return it->second;
}

QPainterPath AdjustArt::shape(const Thing& thing, const QRectF& r) const
{
    auto name = partName(thing);
    return name ? maskPath(figure_, *name, r) : QPainterPath();
}

}  // namespace app

/*
 * Turns a constant table of worn items into an ordered id list and a lookup by id, lists the items
 * of one kind from those two, and cuts a loaded picture down to its visible part. The id prefix
 * ties this together: items() picks a kind's rows by the kind's stored value plus an underscore,
 * and AccessoryItem::id() joins the same pieces again. The catalogue does not change once the
 * first call has built it, so the references and pointers handed out stay valid while the program
 * runs.
 */
#include "facetta/wearables/Accessory.h"

#include "facetta/wearables/Pictures.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <map>

namespace facetta {

namespace {

// The table's size is written out beside it. A row added without raising 22 does not compile,
// while a size too large leaves rows with null ids, from which no std::string can be built.
struct CatalogueRow {
    const char* id;
    const char* title;
    AccessorySeat seat;
};

// clang-format off
constexpr std::array<CatalogueRow, 22> kCatalogue{{
    {"hat_tophat",       "Top hat",        {0.95, 0.32, 0}},
    {"hat_santa",        "Santa hat",      {1.2, 0.42, 0}},
    {"hat_cowboy",       "Cowboy hat",     {1.7, 0.36, 0}},
    {"hat_cap",          "Cap",            {1.1, 0.5, 0}},
    {"hat_party",        "Party hat",      {0.5, 0.08, 0}},
    {"hat_crown",        "Crown",          {0.8, 0.14, 0}},
    {"hat_beanie",       "Beanie",         {1.1, 0.68, 0}},
    {"hat_wizard",       "Wizard hat",     {1.45, 0.34, 0}},
    {"glasses_aviator",  "Aviators",       {2.3, 0.5, 0}},
    {"glasses_classic",  "Classic square", {2.3, 0.5, 0}},
    {"glasses_round",    "Round",          {2.2, 0.5, 0}},
    {"glasses_black",    "Thick frames",   {2.3, 0.5, 0}},
    {"glasses_star",     "Stars",          {2.6, 0.5, 0}},
    {"glasses_wire",     "Gold wire",      {2.2, 0.5, 0}},
    {"glasses_browline", "Browline",       {2.3, 0.52, 0}},
    {"glasses_crystal",  "Clear frames",   {2.3, 0.5, 0}},
    {"glasses_cateye",   "Cat-eye",        {2.4, 0.52, 0}},
    {"beard_full",       "Full beard",     {2.4, 0.29, 0.41}},
    {"beard_goatee",     "Short beard",    {2.0, 0.305, 0.46}},
    {"beard_handlebar",  "Handlebar",      {1.6, 1.2, 0}},
    {"beard_santa",      "Santa beard",    {2.9, 0.245, 0.313}},
    {"beard_pencil",     "Pencil",         {1.1, 1.6, 0}},
}};
// clang-format on

struct Catalogue {
    std::vector<std::string> ids;
    // The transparent std::less<> lets find() search with a string_view without building a string
    // first.
    std::map<std::string, AccessoryEntry, std::less<>> entries;
};

const Catalogue& catalogue()
{
    // A function-local static is built once even when several threads ask first at the same time.
    static const Catalogue c = [] {
        Catalogue out;
        for (const CatalogueRow& row : kCatalogue) {
            out.ids.emplace_back(row.id);
            out.entries.emplace(row.id, AccessoryEntry{row.title, row.seat});
        }
        return out;
    }();
    return c;
}

}  // namespace

std::string AccessoryItem::id() const
{
    return std::string(textValue(kind)) + "_" + name;
}

const std::vector<std::string>& AccessoryLibrary::ids()
{
    return catalogue().ids;
}

const AccessoryEntry* AccessoryLibrary::find(std::string_view id)
{
    const auto& entries = catalogue().entries;
    const auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

std::vector<AccessoryItem> AccessoryLibrary::items(AccessoryKind kind)
{
    std::vector<AccessoryItem> out;
    if (kind == AccessoryKind::wig)
        return out;
    // With the underscore the prefix for hats is "hat_", 4 characters, so "hat_tophat" passes and
    // leaves the name "tophat".
    const std::string prefix = std::string(textValue(kind)) + "_";
    for (const std::string& id : ids()) {
        if (id.compare(0, prefix.size(), prefix) != 0)
            continue;
        const AccessoryEntry* entry = find(id);
        if (!entry)
            continue;
        out.push_back(AccessoryItem{kind, id.substr(prefix.size()), entry->title});
    }
    return out;
}

image::Img trimToOpaque(const QImage& picture)
{
    const cv::Mat alpha = alphaPlane(picture);
    image::Img whole = imgFromPicture(picture);
    // The bounds start inside out, so the first visible pixel sets all four; maxX still at -1
    // afterwards means none was found.
    int minX = alpha.cols, maxX = -1, minY = alpha.rows, maxY = -1;
    for (int r = 0; r < alpha.rows; ++r) {
        const std::uint8_t* a = alpha.ptr<std::uint8_t>(r);
        for (int c = 0; c < alpha.cols; ++c) {
            if (a[c] > 24) {
                minX = std::min(minX, c);
                maxX = std::max(maxX, c);
                minY = std::min(minY, r);
                maxY = std::max(maxY, r);
            }
        }
    }
    if (maxX < 0)
        return whole;
    // The kept rows in picture coordinates (origin bottom-left).
    const cv::Rect keep(minX, alpha.rows - 1 - maxY, maxX - minX + 1, maxY - minY + 1);
    // For a picture 100 rows high whose visible rows are 10 to 29 from the top, `keep` starts at y
    // = 100 - 1 - 29 = 70 and is 20 high.
    image::Img out;
    image::copy(image::crop(whole, keep), out);
    out.extent.x = 0;
    out.extent.y = 0;
    return out;
}

}  // namespace facetta

std::size_t std::hash<facetta::AccessoryItem>::operator()(const facetta::AccessoryItem& item) const noexcept
{
    // Hashes the same three fields that operator== compares, so equal items get equal hashes.
    std::size_t h = std::hash<std::string_view>{}(facetta::textValue(item.kind));
    // Each step also stirs in the shifted earlier hash, which makes the order of the calls part of
    // the result.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(item.name));
    mix(std::hash<std::string>{}(item.title));
    return h;
}

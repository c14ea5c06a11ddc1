/*
 * Pins down the accessory catalogue, the small value types around it and the cropping of accessory
 * pictures. The catalogue tests go from stored text to kind, from id to entry and from kind to its
 * items, so a changed, moved or renamed entry shows up in several of them. The crop tests paint a
 * few pixels on a clear picture and read back the size, position and colour of what trimToOpaque
 * keeps. No test depends on another or shares changing state with it.
 */
#include "facetta/wearables/Accessory.h"
#include "tests/support/Rows.h"

#include <QImage>

#include <gtest/gtest.h>

#include <unordered_set>

namespace facetta {
namespace {

using quillora::test::PrintTo;

TEST(AccessoryKind, TitlesAndOrder)
{
    // The size is asserted before indexing, so a shorter list ends the test instead of reading
    // past the end.
    const auto& all = allCases<AccessoryKind>();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], AccessoryKind::wig);
    EXPECT_EQ(all[3], AccessoryKind::beard);
    EXPECT_EQ(title(AccessoryKind::wig), "Hair");
    EXPECT_EQ(title(AccessoryKind::hat), "Hat");
    EXPECT_EQ(title(AccessoryKind::glasses), "Glasses");
    EXPECT_EQ(title(AccessoryKind::beard), "Beard");
}

struct KindText {
    const char* name;
    const char* text;
    // Empty means the text must be refused.
    std::optional<AccessoryKind> kind;
};
class AccessoryKindFromText : public ::testing::TestWithParam<KindText> {};
TEST_P(AccessoryKindFromText, OnlyExactStoredValues)
{
    EXPECT_EQ(fromText<AccessoryKind>(GetParam().text), GetParam().kind);
}
// The refused rows are near misses of stored values: a parser that folded case, trimmed spaces or
// matched prefixes would fail here.
INSTANTIATE_TEST_SUITE_P(Texts, AccessoryKindFromText,
                         ::testing::Values(KindText{"Hat", "hat", AccessoryKind::hat},
                                           KindText{"Wig", "wig", AccessoryKind::wig},
                                           KindText{"Glasses", "glasses", AccessoryKind::glasses},
                                           KindText{"Beard", "beard", AccessoryKind::beard},
                                           KindText{"CapitalRefused", "Hat", std::nullopt},
                                           KindText{"PluralRefused", "hats", std::nullopt},
                                           KindText{"LeadingSpaceRefused", " hat", std::nullopt},
                                           KindText{"EmptyRefused", "", std::nullopt}),
                         quillora::test::RowName());

TEST(AccessoryLibrary, HoldsTheCatalogueInOrder)
{
    const auto& ids = AccessoryLibrary::ids();
    ASSERT_EQ(ids.size(), 22u);
    EXPECT_EQ(ids.front(), "hat_tophat");
    // Items are grouped by kind: 8 hats fill 0 to 7, 9 glasses 8 to 16 and 5 beards 17 to 21,
    // which makes 22.
    EXPECT_EQ(ids[8], "glasses_aviator");
    EXPECT_EQ(ids[17], "beard_full");
    EXPECT_EQ(ids.back(), "beard_pencil");
    for (const auto& id : ids)
        EXPECT_NE(AccessoryLibrary::find(id), nullptr) << id;
    EXPECT_EQ(AccessoryLibrary::find("hat_fedora"), nullptr);
    // Lookup is case-sensitive, as the stored ids are lower case.
    EXPECT_EQ(AccessoryLibrary::find("Hat_tophat"), nullptr);
}

struct SeatRow {
    const char* id;
    const char* title;
    // Width, y and split, in that order, compared exactly; split is 0 for pieces that have none.
    AccessorySeat seat;
};
class CatalogueSeats : public ::testing::TestWithParam<SeatRow> {};
TEST_P(CatalogueSeats, GiveTitleAndSeat)
{
    const AccessoryEntry* e = AccessoryLibrary::find(GetParam().id);
    // Must be an ASSERT, because the lines below dereference the entry.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->title, GetParam().title);
    EXPECT_EQ(e->seat, GetParam().seat);
}
// Each id doubles as the test's name, so ids here must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CatalogueSeats,
                         ::testing::Values(SeatRow{"hat_tophat", "Top hat", {0.95, 0.32, 0}},
                                           SeatRow{"hat_beanie", "Beanie", {1.1, 0.68, 0}},
                                           SeatRow{"glasses_browline", "Browline", {2.3, 0.52, 0}},
                                           SeatRow{"glasses_cateye", "Cat-eye", {2.4, 0.52, 0}},
                                           SeatRow{"beard_goatee", "Short beard", {2.0, 0.305, 0.46}},
                                           SeatRow{"beard_santa", "Santa beard", {2.9, 0.245, 0.313}},
                                           SeatRow{"beard_pencil", "Pencil", {1.1, 1.6, 0}}),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(AccessoryLibrary, ItemsOfAKind)
{
    std::vector<std::string> hats;
    for (const auto& item : AccessoryLibrary::items(AccessoryKind::hat)) {
        EXPECT_EQ(item.kind, AccessoryKind::hat);
        hats.push_back(item.title);
    }
    EXPECT_EQ(hats, (std::vector<std::string>{"Top hat", "Santa hat", "Cowboy hat", "Cap", "Party hat", "Crown",
                                              "Beanie", "Wizard hat"}));
    // Wig is a valid kind, yet the catalogue holds no items for it.
    EXPECT_TRUE(AccessoryLibrary::items(AccessoryKind::wig).empty());
    EXPECT_EQ(AccessoryLibrary::items(AccessoryKind::glasses).size(), 9u);
    const auto beards = AccessoryLibrary::items(AccessoryKind::beard);
    ASSERT_EQ(beards.size(), 5u);
    EXPECT_EQ(beards[2].name, "handlebar");
    // The id is the kind's stored text, an underscore and the name.
    EXPECT_EQ(beards[2].id(), "beard_handlebar");
    const auto glasses = AccessoryLibrary::items(AccessoryKind::glasses);
    EXPECT_EQ(glasses[6].name, "browline");
}

TEST(AccessoryItem, EqualityAndHashGoByKindNameAndTitle)
{
    const AccessoryItem a{AccessoryKind::hat, "tophat", "Top hat"};
    const AccessoryItem b{AccessoryKind::hat, "tophat", "Top hat"};
    const AccessoryItem c{AccessoryKind::hat, "tophat", "Tall hat"};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<AccessoryItem>{}(a), std::hash<AccessoryItem>{}(b));
    // b equals a and is dropped, while c differs in title alone and stays, leaving 2. Unequal
    // hashes for a and c are not demanded, since collisions are allowed.
    std::unordered_set<AccessoryItem> set{a, b, c};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AccessoryFit, DefaultsAreNeutral)
{
    const AccessoryFit fit;
    EXPECT_EQ(fit.scale, 1);
    EXPECT_EQ(fit.dx, 0);
    EXPECT_EQ(fit.dy, 0);
    EXPECT_EQ(fit.tilt, 0);
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_NE(fit, (AccessoryFit{1, 0, 0.1, 0}));
}

QImage clearPicture(int w, int h)
{
    QImage p(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels, so without this fill stray alpha could widen
    // the crop.
    p.fill(Qt::transparent);
    return p;
}

TEST(TrimToOpaque, ClearPictureComesBackWhole)
{
    QImage faint = clearPicture(30, 20);
    faint.setPixel(5, 5, qRgba(24, 0, 0, 24));  // alpha 24 does not count
    // With nothing visible the full size is kept rather than an empty box.
    for (const QImage& p : {clearPicture(30, 20), faint}) {
        const image::Img out = trimToOpaque(p);
        EXPECT_EQ(out.extent, cv::Rect(0, 0, 30, 20));
    }
}

TEST(TrimToOpaque, SinglePixelInTheTopRow)
{
    QImage p = clearPicture(40, 100);
    p.setPixel(10, 0, qRgba(200, 100, 50, 255));
    const image::Img out = trimToOpaque(p);
    EXPECT_EQ(out.extent, cv::Rect(0, 0, 1, 1));
    // The result is in BGRA order, so red 200 and blue 50 swap places.
    EXPECT_EQ(out.at(0, 0), cv::Vec4b(50, 100, 200, 255));
}

TEST(TrimToOpaque, CropsToTheVisibleBox)
{
    QImage p = clearPicture(50, 40);
    for (int y = 5; y <= 14; ++y)
        for (int x = 20; x <= 29; ++x)
            p.setPixel(x, y, qRgba(0, 0, 255, 255));
    p.setPixel(35, 30, qRgba(25, 25, 25, 25));  // alpha 25 counts
    const image::Img out = trimToOpaque(p);
    // Columns 20 to 35 give 16 and rows 5 to 30 give 26, moved to the origin. The result's y runs
    // upwards, so picture row 5 becomes y 25 and row 30 becomes y 0.
    EXPECT_EQ(out.extent, cv::Rect(0, 0, 16, 26));
    // Top-left of the kept box is the blue square's corner; bottom-right the faint pixel.
    EXPECT_EQ(out.at(0, 25), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(out.at(15, 0)[3], 25);
}

}  // namespace
}  // namespace facetta

// The parameter table holds together: rows in `Param` order, keys named once, scene rows with their
// scene key, phone remote choices that match the values they stand for.
#include "pipeline/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace pipeline {
namespace {

// Walks the whole parameter table and checks the rules that tie its columns together, then checks
// each phone control against the row it belongs to. A key, scene key or remote id counts as named
// twice when its insert into a set reports that it was already there.
TEST(ParameterTable, RowsAreInParamOrderAndKeysAreNamedOnce)
{
    std::set<std::string_view> keys, sceneKeys, remoteIds;
    for (std::size_t i = 0; i < parameters().size(); ++i) {
        const ParamRow& row = parameters()[i];
        // The id doubles as the index: the row at index 3 must have the id whose value is 3.
        EXPECT_EQ(static_cast<std::size_t>(row.id), i) << row.key;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_EQ(row.has(inScenes), !row.sceneKey.empty()) << row.key;
        if (row.has(inScenes))
            EXPECT_TRUE(sceneKeys.insert(row.sceneKey).second) << row.sceneKey;
        if (row.remote)
            EXPECT_TRUE(remoteIds.insert(row.remote->id).second) << row.remote->id;
        EXPECT_TRUE(checkedValue(row, row.fallback).has_value()) << row.key << ": its default is not a value";
        // The two come as a pair: a row with a feed also has its engineWhat text, and a row
        // without one has neither.
        EXPECT_EQ(row.feed != nullptr, !row.engineWhat.empty()) << row.key;
    }
    // Item keys go into the same set as the table's keys, so a clash between the two lists fails
    // as well.
    for (const auto& item : itemParameters())
        EXPECT_TRUE(keys.insert(item.key).second) << item.key;
}

TEST(ParameterTable, PhoneControlsMatchTheirValues)
{
    for (const auto& row : parameters()) {
        if (!row.remote)
            continue;
        const PhoneControl& c = *row.remote;
        // Compares addresses: the lookup has to return the table's own row, not an equal copy.
        EXPECT_EQ(remoteParameter(c.id), &row) << c.id;
        switch (c.kind) {
        case PhoneControl::toggle: EXPECT_TRUE(std::holds_alternative<bool>(row.fallback)) << c.id; break;
        case PhoneControl::slider:
            EXPECT_TRUE(std::holds_alternative<double>(row.fallback)) << c.id;
            EXPECT_LT(c.min, c.max) << c.id;
            break;
        case PhoneControl::choice:
            if (std::holds_alternative<bool>(row.fallback)) {
                EXPECT_EQ(c.options.size(), 2u) << c.id;  // no, yes
            } else {
                ASSERT_TRUE(std::holds_alternative<std::string>(row.fallback)) << c.id;
                // An assert, because the loop below indexes choices with the positions of options.
                ASSERT_EQ(c.options.size(), row.choices.size()) << c.id;
                for (std::size_t i = 0; i < c.options.size(); ++i)
                    EXPECT_EQ(c.options[i].id, row.choices[i]) << c.id;
            }
            break;
        }
    }
    EXPECT_EQ(remoteParameter("nothing"), nullptr);
}

}  // namespace
}  // namespace pipeline

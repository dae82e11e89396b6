/*
 * Checks how UnitTable gives ids to unit texts, which state an id then reports, and which unit
 * systems a registered unit belongs to. Ids come from registerUnit and are passed back to the
 * query methods of the same table. The system tests also need the shared objects that
 * GetUnitSystem returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <pnunitsys/UnitSystem.hpp>
#include <pnunitsys/UnitTable.hpp>
#include <string>
#include <vector>

namespace {

using PNUnitSys::GetUnitSystem;
using PNUnitSys::UnitSystem;
using PNUnitSys::UnitTable;
using Systems = std::vector<std::shared_ptr<UnitSystem>>;

TEST(UnitTable, ATextIsRegisteredOnceAndUnparsableTextsAreUnresolved) {
    UnitTable table;
    const int m = table.registerUnit(u"m", true, true);
    EXPECT_EQ(table.registerUnit(u"m", true, true), m);
    EXPECT_TRUE(table.isUnitIdValid(m));
    EXPECT_FALSE(table.isUnitUnresolved(m));

    // A text that does not parse still gets an id of its own, which is unresolved rather than
    // valid.
    const int bad = table.registerUnit(u"zorkmid", true, true);
    EXPECT_NE(bad, m);
    EXPECT_FALSE(table.isUnitIdValid(bad));
    EXPECT_TRUE(table.isUnitUnresolved(bad));

    // Without resolving, a good text stays unresolved too.
    const int kept = table.registerUnit(u"s", false, true);
    EXPECT_TRUE(table.isUnitUnresolved(kept));

    // With the last argument false, a text not yet in the table gets the invalid id instead of a
    // new one.
    EXPECT_EQ(table.registerUnit(u"ft", true, false), UnitTable::kInvalidUnitId);
    // Neither the invalid id nor one that was never given out is valid or unresolved, so one
    // answer cannot be derived by negating the other.
    for (int id : {UnitTable::kInvalidUnitId, 99}) {
        EXPECT_FALSE(table.isUnitIdValid(id));
        EXPECT_FALSE(table.isUnitUnresolved(id));
    }
}

TEST(UnitTable, NamedUnitsBelongToTheirSystems) {
    const auto si = GetUnitSystem(u"SI");
    const auto english = GetUnitSystem(u"English");
    // A missing system would be passed on as a null entry, which simply matches nothing, so the
    // test stops here instead.
    ASSERT_TRUE(si && english);
    struct Case {
        std::u16string unit;
        bool inSI, inEnglish;
    };
    const std::vector<Case> cases = {
        {u"m", true, false},         {u"ft", false, true},    {u"km", true, false}, {u"s", true, true},
        {u"\u00B5s", true, true},    {u"min", true, true},    {u"deg", true, true}, {u"degC", true, false},
        {u"Btu_IT/hr", false, true}, {u"km/h", false, false},  // outside the table: no system
        {u"zorkmid", false, false},
    };
    UnitTable table;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit.begin(), c.unit.end()));
        const int id = table.registerUnit(c.unit, true, true);
        EXPECT_EQ(table.isUnitCompatibleWithUnitSystems(id, {si}), c.inSI);
        EXPECT_EQ(table.isUnitCompatibleWithUnitSystems(id, {english}), c.inEnglish);
        // Belonging to one of the listed systems is enough. An empty list and a null entry match
        // nothing.
        EXPECT_EQ(table.isUnitCompatibleWithUnitSystems(id, {si, english}), c.inSI || c.inEnglish);
        EXPECT_FALSE(table.isUnitCompatibleWithUnitSystems(id, {}));
        EXPECT_FALSE(table.isUnitCompatibleWithUnitSystems(id, {nullptr}));
    }
}

TEST(GetUnitSystem, KnowsSIAndEnglishOnly) {
    // Shared pointers compare by address, so both calls must hand out the same object.
    EXPECT_EQ(GetUnitSystem(u"SI"), GetUnitSystem(u"SI"));
    EXPECT_EQ(GetUnitSystem(u"English")->getName(), u"English");
    // Names are matched with their case: "si" is not "SI".
    for (const std::u16string other : {u"USCustomary", u"si", u"Default", u""}) {
        EXPECT_EQ(GetUnitSystem(other), nullptr);
    }
}

}  // namespace

/*
 * Checks how a signal's unit and display unit are stored, derived and cached. A unit is kept on
 * the signal as a checksum, with its label in a shared Unit row, so the tests look at signals,
 * rows and checksums together. When no display unit is stored, reading one derives it from the
 * signal's unit, then the process-wide unit system, then the override units. The caching tests
 * read a running count of library requests before and after a step and compare the difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <pnunitsys/UnitQueryClient.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/datatypes/UnitSystems.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace str = kiv::strings;
using Pair = std::pair<double, double>;

// The unit settings are process-wide: each test leaves them as it found them.
class SignalDisplayUnitsTest : public SampleTest {
protected:
    // Puts back fixed values, not saved ones. It runs after a failed assertion too, so a test body
    // needs no cleanup of its own.
    void TearDown() override {
        kiv::setOverrideUnits({});
        kiv::setUnitSystem("Default");
        SampleTest::TearDown();
    }

    SignalPtr inUnit(const std::u16string& unit) {
        SignalPtr s = make();
        s->setUnits(unit);
        return s;
    }

    static std::uint64_t libraryCalls() { return PNUnitSys::UnitQueryClient::similarUnitsRequests(); }
};

TEST_F(SignalDisplayUnitsTest, DisplayUnitOfASignalWithoutAUnitBecomesItsUnitToo) {
    struct Case {
        const char* what;
        std::u16string unit;
        std::u16string expectedUnit;
    };
    for (const Case& c : {Case{"no unit", u"", u"km"}, Case{"unit m", u"m", u"m"}}) {
        SignalPtr s = inUnit(c.unit);
        s->setDisplayUnits(u"km");
        EXPECT_EQ(s->getUnits(), c.expectedUnit) << c.what;
        EXPECT_EQ(s->getDisplayUnits(), u"km") << c.what;
        EXPECT_EQ(getInt(*s, str::DisplayUnitsChecksum), kiv::Signal::unitsChecksumOf(u"km")) << c.what;
    }
    // Both signals' km share one row with the first signal's m.
    EXPECT_EQ(idsOfClass(str::Unit).size(), 2u);
}

TEST_F(SignalDisplayUnitsTest, StoredDisplayUnitIsTakenAsItIs) {
    SignalPtr s = inUnit(u"m");
    s->setDisplayUnits(u"mm");
    // A km override would win for a derived display unit, so getting mm back shows that a stored
    // one is not recomputed on reading.
    kiv::setOverrideUnits({"km"});
    kiv::setUnitSystem("English");
    EXPECT_EQ(s->getDisplayUnits(), u"mm");
}

TEST_F(SignalDisplayUnitsTest, DerivedDisplayUnitTakesTheLastConvertibleOverrideUnit) {
    struct Case {
        const char* what;
        std::vector<std::string> overrides;
        std::u16string expected;
    };
    // An override that converts from the unit replaces the result so far, and the others are
    // skipped: {"km", "s"} goes from m to km, then passes over s and stays at km.
    for (const Case& c : {Case{"no overrides", {}, u"m"}, Case{"ft then km", {"ft", "km"}, u"km"},
                          Case{"km then ft", {"km", "ft"}, u"ft"}, Case{"last not convertible", {"km", "s"}, u"km"},
                          Case{"none convertible", {"s", "N"}, u"m"}}) {
        kiv::setOverrideUnits(c.overrides);
        EXPECT_EQ(inUnit(u"m")->getDisplayUnits(), c.expected) << c.what;
    }
    kiv::setOverrideUnits({"km"});
    // Without a unit there is nothing to convert from, so the override has no effect.
    EXPECT_EQ(inUnit(u"")->getDisplayUnits(), u"");
}

TEST_F(SignalDisplayUnitsTest, DerivedDisplayUnitFollowsTheUnitSystem) {
    SignalPtr feet = inUnit(u"ft");
    SignalPtr metres = inUnit(u"m");
    kiv::setUnitSystem("SI");
    EXPECT_EQ(feet->getDisplayUnits(), u"m");
    EXPECT_EQ(metres->getDisplayUnits(), u"m");
    // The signal made earlier now answers ft without being touched, because a derived unit is
    // worked out on reading.
    kiv::setUnitSystem("USCustomary");
    EXPECT_EQ(metres->getDisplayUnits(), u"ft");
    // The override walk starts from the system's unit.
    kiv::setOverrideUnits({"km"});
    EXPECT_EQ(metres->getDisplayUnits(), u"km");
}

TEST_F(SignalDisplayUnitsTest, ValueRangeIsShownInTheDisplayUnit) {
    struct Case {
        const char* what;
        std::u16string unit, display;
        Pair expected;
    };
    // The samples are written high then low, and the range comes back as lowest and highest. For K
    // in degC the conversion is an offset: 1000 - 273.15 = 726.85 and 5000 - 273.15 = 4726.85.
    for (const Case& c : {Case{"no unit", u"", u"", {1000, 5000}}, Case{"no display unit", u"m", u"", {1000, 5000}},
                          Case{"display unit is the unit", u"m", u"m", {1000, 5000}},
                          Case{"m in km", u"m", u"km", {1, 5}}, Case{"K in degC", u"K", u"degC", {726.85, 4726.85}}}) {
        SignalPtr s = inUnit(c.unit);
        if (!c.display.empty()) s->setDisplayUnits(c.display);
        chunk(*s, 1, {0, 1}, bytesOf(std::vector<double>{5000, 1000}));
        const Pair range = s->getDataRange(0, 1).valueRange;
        EXPECT_NEAR(range.first, c.expected.first, 1e-9) << c.what;
        EXPECT_NEAR(range.second, c.expected.second, 1e-9) << c.what;
    }
}

TEST_F(SignalDisplayUnitsTest, LabelOfARowTakenAwayByARollbackIsNotRemembered) {
    SignalPtr s = make();
    EXPECT_EQ(raisedId([&] {
                  inTransaction(repo(), [&] {
                      s->setUnits(u"V");
                      // Reading inside the transaction gives the label a chance to be cached
                      // before the raised error rolls the Unit row back.
                      EXPECT_EQ(s->getUnits(), u"V");
                      kiv::raiseThroughFailureRoutine(msgid::kvr::InternalError);
                  });
              }),
              "kivstore:kvr:InternalError");
    // Points the signal at V's checksum by hand. No row carries it now, so a label left in the
    // cache would show up as V instead of the empty text.
    setInt(*s, str::UnitsChecksum, kiv::Signal::unitsChecksumOf(u"V"));
    EXPECT_EQ(s->getUnits(), u"");
}

TEST_F(SignalDisplayUnitsTest, OnlyTheMainThreadWarmsTheCacheWhenStoringAUnit) {
    kiv::KIVInstance::getInstance()->createORQfilesOnMainThread();
    const std::uint64_t before = libraryCalls();
    inUnit(u"kN");
    inUnit(u"kN");
    make()->setDisplayUnits(u"kN");
    EXPECT_EQ(libraryCalls() - before, 1u);
    SignalPtr s = make();
    std::thread([&] { s->setUnits(u"MPa"); }).join();
    // MPa is a new text, yet storing it from another thread adds no request. The join makes sure
    // the store is over before the count is read.
    EXPECT_EQ(libraryCalls() - before, 1u);
    EXPECT_EQ(s->getUnits(), u"MPa");
}

TEST_F(SignalDisplayUnitsTest, WarmingAsksTheLibraryOncePerDistinctUnitText) {
    // Rows made directly, so that storing them warms nothing.
    for (const std::u16string label : {u"hPa", u"hPa", u"mW", u"", u"MJ"}) {
        const std::int32_t checksum = kiv::Signal::unitsChecksumOf(label);
        repo().createObject(str::Unit,
                            {kiv::PropertySpec(str::Checksum, &checksum, kiv::PropInt32),
                             kiv::PropertySpec(str::Label, &label, kiv::PropUString)},
                            false);
    }
    const std::uint64_t before = libraryCalls();
    kiv::Signal::cacheAllConvertibleUnits(repo());
    // There are five rows, but hPa occurs twice and the empty label is not asked about, which
    // leaves hPa, mW and MJ.
    EXPECT_EQ(libraryCalls() - before, 3u);
    kiv::Signal::cacheAllConvertibleUnits(repo());
    EXPECT_EQ(libraryCalls() - before, 3u);
}

TEST_F(SignalDisplayUnitsTest, ConvertibleUnitsAreThoseOfTheSignalsUnit) {
    EXPECT_TRUE(inUnit(u"")->getConvertibleUnits().empty());
    const std::vector<std::u16string> units = inUnit(u"Pa")->getConvertibleUnits();
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.front(), u"Pa");
    EXPECT_NE(std::find(units.begin(), units.end(), u"psi"), units.end());
}

}  // namespace
}  // namespace kivtest

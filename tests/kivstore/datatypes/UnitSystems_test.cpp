/*
 * Checks the choice of display units: the current unit system, the mapping of a unit into a
 * system, the lists of convertible units, scale factors, errors for unknown units and completions
 * of a partial text. The unit system and the override units are shared by the whole process and
 * outlive a test, so tests that depend on them set them first. The first test is the exception: it
 * expects the initial value and must run before any other test changes it. The last test changes
 * both settings while other threads read them.
 */
#include "kivstore/datatypes/UnitSystems.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <pnunitsys/UnitQueryClient.hpp>
#include <string>
#include <support/RaisedId.hpp>
#include <thread>
#include <vector>

namespace {

using U = std::vector<std::u16string>;
using PNUnitSys::UnitQueryClient;

// Turns each 16-bit unit into one char, which is right for ASCII only. It serves just the trace
// text of cases whose units are all ASCII.
std::string utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(UnitSystems, StartsAsDefaultAndStoresAnyName) {
    EXPECT_EQ(kiv::getUnitSystem(), "Default");
    kiv::setUnitSystem("Imperial");
    EXPECT_EQ(kiv::getUnitSystem(), "Imperial");
    // No system of that name: nothing belongs to it, so the walk keeps the unit.
    EXPECT_EQ(kiv::getUnitInCurrentUnitSystem(u"ft"), u"ft");
    EXPECT_EQ(kiv::getUnitInCurrentUnitSystem(u"degC"), u"degC");
}

struct CounterpartCase {
    std::string system;
    std::u16string unit;
    std::u16string expected;
};

TEST(UnitSystems, UnitsMapIntoTheRequestedSystem) {
    // The current system stays SI throughout the table although many cases ask for English, so the
    // system passed as an argument has to win.
    kiv::setUnitSystem("SI");
    const std::vector<CounterpartCase> cases = {
        {"SI", u"ft", u"m"},           // counterpart
        {"USCustomary", u"m", u"ft"},  // treated as English
        {"English", u"Btu_IT/hr", u"Btu_IT/hr"},
        {"SI", u"Btu_IT/hr", u"W"},
        {"English", u"N*m", u"lbf*ft"},
        {"SI", u"m", u"m"},              // already in the system
        {"English", u"s", u"s"},         // in both
        {"SI", u"zorkmid", u"zorkmid"},  // not valid: unchanged
        {"English", u"degC", u"Fh"},     // no counterpart: first convertible unit of the system
        {"English", u"km", u"ft"},
        {"English", u"kJ", u"Btu_IT"},
        {"SI", u"km/h", u"m/s"},  // outside the named table
        {"English", u"A", u"A"},  // nothing convertible in the system
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system + " " + utf8(c.unit));
        EXPECT_EQ(kiv::getUnitInUnitSystem(c.unit, c.system), c.expected);
    }
    // The same "USCustomary" to English rule must hold when the name comes from the stored
    // setting.
    kiv::setUnitSystem("USCustomary");
    EXPECT_EQ(kiv::getUnitInCurrentUnitSystem(u"m"), u"ft");
}

TEST(UnitSystems, ConvertibleUnitsAreCachedAndEveryUnitIsConvertibleWithItself) {
    const auto calls = UnitQueryClient::similarUnitsRequests;
    // Requests are counted from here, since earlier tests may have made some. The totals below
    // need both units to be absent from the cache at this point.
    const auto before = calls();
    EXPECT_TRUE(kiv::getConvertibleUnits(u"").empty());
    EXPECT_EQ(calls(), before);  // the empty text never reaches the library

    EXPECT_EQ(kiv::getConvertibleUnits(u"zorkmid"), U{u"zorkmid"});
    EXPECT_TRUE(kiv::areUnitsCommensurate(u"zorkmid", u"zorkmid"));
    // Two questions about an invalid unit cost one request, so an unknown unit is remembered as
    // well.
    EXPECT_EQ(calls(), before + 1);

    EXPECT_EQ(kiv::getConvertibleUnits(u"N*m"), (U{u"N*m", u"lbf*ft"}));
    EXPECT_EQ(kiv::getConvertibleUnits(u"N*m"), (U{u"N*m", u"lbf*ft"}));
    EXPECT_TRUE(kiv::areUnitsCommensurate(u"N*m", u"lbf*ft"));
    // Torque and energy have the same dimensions but are kept apart: the answer follows the list
    // of the first unit, which does not contain J.
    EXPECT_FALSE(kiv::areUnitsCommensurate(u"N*m", u"J"));
    EXPECT_FALSE(kiv::areUnitsCommensurate(u"zorkmid", u"m"));
    // One request for "zorkmid" and one for "N*m". The second unit of a comparison causes no
    // request of its own.
    EXPECT_EQ(calls(), before + 2);
}

TEST(UnitSystems, ScaleFactorsBetweenUnits) {
    double scale = 0, offset = 0;
    // The result is value * scale + offset: 273.15 K gives 491.67 - 459.67 = 32 degF. The
    // tolerances are one part in 10^12 of the expected number.
    kiv::getScaleFactorFromUnits(u"K", u"degF", scale, offset);
    EXPECT_NEAR(scale, 1.8, 1.8e-12);
    EXPECT_NEAR(offset, -459.67, 459.67e-12);

    kiv::getScaleFactorFromUnits(u"N*m", u"lbf*ft", scale, offset);
    EXPECT_NEAR(scale, 0.7375621492772654, 0.7375621492772654e-12);
    EXPECT_EQ(offset, 0.0);

    kiv::getScaleFactorFromUnits(u"Fh", u"Fh", scale, offset);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 0.0);

    // Recognisable values, to show that a failed conversion leaves both outputs untouched.
    scale = 7;
    offset = 7;
    EXPECT_EQ(kivtest::raisedId([&] { kiv::getScaleFactorFromUnits(u"m", u"s", scale, offset); }),
              "pnunitsys:units:NotConvertible");
    EXPECT_EQ(scale, 7);
    EXPECT_EQ(offset, 7);
}

TEST(UnitSystems, UnresolvedUnitsRaiseWithTheUnit) {
    const auto r = kivtest::raised([] { kiv::throwIfUnitUnresolvedOrInvalid(u"zorkmid"); });
    EXPECT_EQ(r.id, "KIV:kiv:UnresolvedUnit");
    EXPECT_EQ(r.args, std::vector<std::string>{"zorkmid"});
    for (const std::u16string ok : {u"m", u"lbf*ft", u"\u00B5s"}) {
        EXPECT_EQ(kivtest::raisedId([&] { kiv::throwIfUnitUnresolvedOrInvalid(ok); }), kivtest::kNothingRaised);
    }
}

TEST(UnitSystems, CompletionsOfAPartialText) {
    EXPECT_EQ(kiv::getUnitsAutoCompleteList("lbm"), (U{u"lbm/s", u"lbm/ft^3"}));
    // The partial text comes in as UTF-8, here the two bytes of the micro sign U+00B5, while the
    // completions come back as UTF-16.
    EXPECT_EQ(kiv::getUnitsAutoCompleteList("\xC2\xB5"), (U{u"\u00B5m", u"\u00B5s"}));
}

// The host's thread changes the settings while workers derive display units.
TEST(UnitSystems, SettingsChangeWhileOtherThreadsReadThem) {
    kiv::setUnitSystem("SI");
    // Both settings are valid before any thread starts, so a reader that runs ahead of the writer
    // finds nothing to object to.
    kiv::setOverrideUnits({"km"});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            kiv::setUnitSystem(i % 2 ? "SI" : "USCustomary");
            // Both lists end in "km", so a reader can check the last entry without knowing which
            // list is current. An empty list or another ending would mean a half-finished change
            // was seen.
            kiv::setOverrideUnits(i % 2 ? std::vector<std::string>{"ft", "km"} : std::vector<std::string>{"km"});
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    // Readers only count mismatches, and the main thread checks the total once at the end.
    std::atomic<int> bad{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::u16string u = kiv::getUnitInCurrentUnitSystem(u"m");
                if (u != u"m" && u != u"ft") ++bad;
                const auto o = kiv::getOverrideUnits();
                if (o.empty() || o.back() != "km") ++bad;
            }
        });
    }
    // The writer sets the stop flag as its last act, and the readers loop until they see it.
    writer.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace

/*
 * Checks the scale and offset that turn a signal's stored values into the values shown. inUnits
 * builds the signal, and getUnitConversionInfo writes both numbers through its reference
 * arguments. The shown unit is the signal's own display unit if it has one, and otherwise follows
 * from the selected unit system, so the system is set before the conversion is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/datatypes/UnitSystems.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

class SignalUnitConversionInfoTest : public SignalTest {
protected:
    // The unit system outlives the signals of a test, so it is put back here; otherwise the last
    // table row would leave "SI" selected for later tests.
    void TearDown() override {
        kiv::setUnitSystem("Default");
        SignalTest::TearDown();
    }

    SignalPtr inUnits(const std::u16string& unit, const std::u16string& display) {
        SignalPtr s = make();
        s->setUnits(unit);
        // With an empty display the property stays unset, which lets the unit system choose.
        if (!display.empty()) s->setDisplayUnits(display);
        return s;
    }
};

TEST_F(SignalUnitConversionInfoTest, FactorRunsFromTheUnitToTheDisplayUnit) {
    struct Case {
        std::u16string unit, display;
        std::string system;
        double scale, offset;
    };
    // Shown value = scale * stored value + offset: 300 K gives 1.8 * 300 - 459.67 = 80.33.
    const std::vector<Case> cases = {
        {u"K", u"Fh", "Default", 1.8, -459.67},  // a stored display unit
        {u"m", u"", "English", 1 / 0.3048, 0},   // a derived one
        {u"m", u"", "Default", 1, 0},
        {u"", u"", "SI", 1, 0},  // no unit at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit.begin(), c.unit.end()) + " in " + c.system);
        kiv::setUnitSystem(c.system);
        SignalPtr s = inUnits(c.unit, c.display);
        double scale = 0, offset = 0;
        kiv::getUnitConversionInfo(*s, scale, offset);
        EXPECT_NEAR(scale, c.scale, 1e-12 * c.scale);
        // The added 1 keeps the tolerance above zero where the expected offset is 0.
        EXPECT_NEAR(offset, c.offset, 1e-12 * (std::fabs(c.offset) + 1));
    }
}

TEST_F(SignalUnitConversionInfoTest, AUnitTheLibraryRefusesLeavesTheFactorUnwritten) {
    SignalPtr s = inUnits(u"zorkmid", u"m");
    // 7 is no result of a conversion here, so finding it afterwards proves that neither output was
    // written before the error was raised.
    double scale = 7, offset = 7;
    EXPECT_EQ(raisedId([&] { kiv::getUnitConversionInfo(*s, scale, offset); }), "pnunitsys:units:UnknownUnit");
    EXPECT_EQ(scale, 7);
    EXPECT_EQ(offset, 7);
}

}  // namespace
}  // namespace kivtest

/*
 * Checks convertToUnits on signals whose chunks are written directly, comparing the stored bytes
 * as well as the unit's name. Each test gives a signal a data type and a unit, writes samples to
 * it or to the signal that holds them, converts, and reads the bytes back. The refusals are
 * checked the same way: the raised id first, then that samples and unit are unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace str = kiv::strings;

class SignalConvertUnitsTest : public SampleTest {
protected:
    // The handle comes back as a long and is narrowed to the 32-bit id findObject takes. The found
    // row is dereferenced unchecked, so id must name a type the repository has.
    SignalPtr typed(kiv::builtInDTypeId id, const std::u16string& unit) {
        SignalPtr s = SignalTest::make();
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(id, repo(), typeID);
        s->setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), str::DataType));
        s->setUnits(unit);
        return s;
    }

    // The stored bytes of the signal's own chunks, joined.
    Bytes stored(kiv::Signal& s) {
        kiv::Signal::DataList data;
        kiv::Signal::TimeList times;
        s.getAllData(data, times, false);
        Bytes all;
        for (const Bytes& d : data) all.insert(all.end(), d.begin(), d.end());
        return all;
    }
};

TEST_F(SignalConvertUnitsTest, DoubleValuesAreMappedIntoTheNewUnit) {
    struct Case {
        const char* what;
        std::u16string from, to;
        std::vector<double> expected;
    };
    // 1500 m becomes 1.5 km by a factor alone; 1500 K becomes 1500 - 273.15 = 1226.85 degC and
    // needs an offset too. Without a source unit the values stay and just the unit changes.
    for (const Case& c :
         {Case{"m to km", u"m", u"km", {1.5, -0.25}}, Case{"K to degC", u"K", u"degC", {1226.85, -523.15}},
          Case{"no unit", u"", u"km", {1500, -250}}, Case{"same unit", u"m", u"m", {1500, -250}}}) {
        SignalPtr s = typed(kiv::Double, c.from);
        chunk(*s, 1, {0, 1}, bytesOf(std::vector<double>{1500, -250}));
        s->convertToUnits(c.to);
        EXPECT_EQ(s->getUnits(), c.to) << c.what;
        const std::vector<double> got = valuesOf<double>(stored(*s));
        ASSERT_EQ(got.size(), 2u) << c.what;
        EXPECT_NEAR(got[0], c.expected[0], 1e-9) << c.what;
        EXPECT_NEAR(got[1], c.expected[1], 1e-9) << c.what;
    }
}

TEST_F(SignalConvertUnitsTest, IntegerValuesAreTruncatedAndSaturated) {
    SignalPtr s = typed(kiv::Int16, u"mm");
    // In units of two millimetres 3 is 1.5, stored as 1, and -3 is -1.5, stored as -1; flooring
    // would give -2.
    chunk(*s, 1, {0, 1, 2, 3}, bytesOf(std::vector<std::int16_t>{3, -3, 32000, -32000}));
    s->convertToUnits(u"(2 mm)");
    EXPECT_EQ(valuesOf<std::int16_t>(stored(*s)), (std::vector<std::int16_t>{1, -1, 16000, -16000}));
    SignalPtr u = typed(kiv::UInt8, u"km");
    // 1 km is 1000 m and 200 km is 200000 m, both beyond a UInt8, so they end at 255 instead of
    // wrapping.
    chunk(*u, 1, {0, 1}, bytesOf(std::vector<std::uint8_t>{1, 200}));
    u->convertToUnits(u"m");
    EXPECT_EQ(valuesOf<std::uint8_t>(stored(*u)), (std::vector<std::uint8_t>{255, 255}));
}

TEST_F(SignalConvertUnitsTest, SignalReadThroughAHolderRescalesOnlyItsOwnLeaf) {
    // Elements of 16 bytes: the leaf's double at offset 8, another leaf's at 0.
    SignalPtr holder = typed(kiv::Double, u"");
    SignalPtr leaf = typed(kiv::Double, u"m");
    const int observed = 8, composite = 16, offset = 8, holderID = holder->getID();
    leaf->setLeafInfoForCompositeSignal(&observed, &composite, &offset, &holderID);
    setInt(*holder, str::CompositeDataSize, composite);
    // Two records, {7, 1000} and {9, 3000}. Converting leaf divides the second double of each by
    // 1000; 7 and 9 lie outside its offset and must survive.
    chunk(*holder, 1, {0, 1}, bytesOf(std::vector<double>{7, 1000, 9, 3000}));
    leaf->convertToUnits(u"km");
    EXPECT_EQ(valuesOf<double>(stored(*holder)), (std::vector<double>{7, 1, 9, 3}));
    EXPECT_EQ(leaf->getUnits(), u"km");
}

TEST_F(SignalConvertUnitsTest, TypesWithoutAScaleAreRefusedAndNothingChanges) {
    long enumID = 0;
    kiv::DataTypeUtil::createEnumDataType("Gear", {{1, "low"}, {2, "high"}}, str::Int32, repo(), enumID);
    struct Case {
        const char* what;
        kiv::builtInDTypeId id;
        bool enumeration;
    };
    for (const Case& c : {Case{"string", kiv::String, false}, Case{"boolean", kiv::Boolean, false},
                          Case{"enumeration", kiv::Int32, true}}) {
        SignalPtr s = typed(c.id, u"m");
        if (c.enumeration) s->setDataType(*repo().findObject(static_cast<std::int32_t>(enumID), str::DataType));
        // The same eight bytes serve all three types, because the checks compare them raw and
        // never as values of the type.
        chunk(*s, 1, {0, 1}, bytesOf(std::vector<std::uint32_t>{1, 2}));
        const Bytes before = stored(*s);
        EXPECT_EQ(raisedId([&] { s->convertToUnits(u"km"); }), "kivstore:kvr:ConvertSignalTypeInvalid") << c.what;
        EXPECT_EQ(s->getUnits(), u"m") << c.what;
        EXPECT_EQ(stored(*s), before) << c.what;
        // An unchanged scale only stores the unit.
        s->convertToUnits(u"m");
        EXPECT_EQ(s->getUnits(), u"m") << c.what;
    }
}

TEST_F(SignalConvertUnitsTest, UnitTheLibraryRejectsIsRefusedWithBothUnits) {
    SignalPtr s = typed(kiv::Double, u"blorp");
    chunk(*s, 1, {0}, bytesOf(std::vector<double>{5}));
    const Raised r = raised([&] { s->convertToUnits(u"km"); });
    EXPECT_EQ(r.id, "kivstore:kvr:ConvertSignalSourceUnitInvalid");
    // The arguments name the signal's own unit first and the requested one second.
    EXPECT_EQ(r.args, (std::vector<std::string>{"blorp", "km"}));
    EXPECT_EQ(s->getUnits(), u"blorp");
    EXPECT_EQ(valuesOf<double>(stored(*s)), std::vector<double>{5});
}

}  // namespace
}  // namespace kivtest

/*
 * Checks how a chunk of samples is folded into a running SignalDataRange. A signal is given a data
 * type, its values are passed as raw bytes together with their times, and the fold widens the time
 * and value ranges by the samples inside a time window. The range is both input and output, so
 * successive chunks accumulate in it. Real signals go through fold, while complex samples go
 * straight to a static function that needs no signal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
using kiv::SignalDataRange;
using Pair = std::pair<double, double>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used with its negative as a window that leaves out no finite time.
constexpr double kLargest = std::numeric_limits<double>::max();
// The phase of 3 + 4i in degrees, atan2(4, 3) * 180 / pi.
constexpr double kPhaseOf3And4 = 53.13010235415598;

// Leaves the other fields of the range at their defaults.
SignalDataRange rangeWith(Pair time, Pair value, bool flag) {
    SignalDataRange r;
    r.timeRange = time;
    r.valueRange = value;
    r.flag = flag;
    return r;
}

class SignalValueRange : public SampleTest {
protected:
    // The type is set after the signal is made, because the fold reads the bytes according to the
    // signal's stored type.
    SignalPtr typed(kiv::builtInDTypeId id) {
        SignalPtr s = SignalTest::make();
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(id, repo(), typeID);
        setType(*s, typeID);
        return s;
    }
    void setType(Signal& s, long typeID) {
        std::unique_ptr<kiv::ObjectRef> type =
            repo().findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
        s.setDataType(*type);
    }
    // By default no earlier chunk touches this one: previousEnd lies at the lowest finite double,
    // below the start of each chunk used here.
    static void fold(Signal& s, const Bytes& values, const Times& times, double t0, double t1, SignalDataRange& r,
                     std::uint32_t option = 2, double previousEnd = -kLargest) {
        s.getImpl()->updateMinMaxValuesForThisData(values, times, t0, t1, r, option, previousEnd);
    }
};

// Both window ends are inclusive, and a sample takes part only if it has both a time and a value.
// The flag tells whether this call found a finite value; it is cleared when none was found, even
// if the range already holds values from before.
TEST_F(SignalValueRange, DoubleChunkFoldsFiniteValuesInsideTheWindow) {
    struct Case {
        const char* what;
        std::vector<double> values;
        Times times;
        double t0, t1;
        SignalDataRange before;
        SignalDataRange after;
    };
    // A range that has seen no data yet; its frequency range also serves as the untouched value
    // below.
    const SignalDataRange cleared;
    const SignalDataRange earlier = rangeWith({-1, 0}, {1, 2}, true);
    // In the window 1.5 to 3.5 the times 2 and 3 remain, so 9 and 8 drop out and the values range
    // from 1 to 2. Two NaNs at times 1 and 2 still widen the time range from {-1, 0} to {-1, 2},
    // although the value range stays as it was. In the last row the one time inside the window, 3,
    // has no value, so neither range moves.
    const std::vector<Case> cases = {
        {"skips NaN and infinities",
         {3, kNaN, -2, kInf, 7},
         {1, 2, 3, 4, 5},
         -kLargest,
         kLargest,
         cleared,
         rangeWith({1, 5}, {-2, 7}, true)},
        {"NaNs only keep the values, clear the flag",
         {kNaN, kNaN},
         {1, 2},
         0,
         10,
         earlier,
         rangeWith({-1, 2}, {1, 2}, false)},
        {"window before the chunk", {5, 6}, {10, 11}, 0, 5, earlier, rangeWith({-1, 0}, {1, 2}, false)},
        {"window cuts the chunk", {9, 1, 2, 8}, {1, 2, 3, 4}, 1.5, 3.5, cleared, rangeWith({2, 3}, {1, 2}, true)},
        {"t0 = t1 on a sample", {9, 1, 2}, {1, 2, 3}, 2, 2, cleared, rangeWith({2, 2}, {1, 1}, true)},
        {"no times", {1, 2}, {}, 0, 10, earlier, rangeWith({-1, 0}, {1, 2}, false)},
        // A blob from a file may be shorter than its times.
        {"fewer values than times", {4, 6}, {1, 2, 3}, 0, 10, cleared, rangeWith({1, 2}, {4, 6}, true)},
        {"window past the last value", {4, 6}, {1, 2, 3}, 2.5, 3, earlier, rangeWith({-1, 0}, {1, 2}, false)},
    };
    for (const Case& c : cases) {
        SignalPtr s = typed(kiv::Double);
        // Works on a copy, so the row keeps its starting range.
        SignalDataRange r = c.before;
        fold(*s, bytesOf(c.values), c.times, c.t0, c.t1, r);
        EXPECT_EQ(r.valueRange, c.after.valueRange) << c.what;
        EXPECT_EQ(r.timeRange, c.after.timeRange) << c.what;
        EXPECT_EQ(r.flag, c.after.flag) << c.what;
        // A fold over real values must leave the frequency range alone.
        EXPECT_EQ(r.frequencyRange, cleared.frequencyRange) << c.what;
    }
}

TEST_F(SignalValueRange, ChunkStartingWhereThePreviousEndedFollowsTheEdgeOption) {
    // The first chunk ends at 5 with values up to 10, the second starts there.
    for (const auto& c : {std::make_pair(1u, 4.0), std::make_pair(0u, 10.0), std::make_pair(2u, 10.0)}) {
        // Option 1 lets the second chunk win at the shared time 5: the 10 stored there no longer
        // counts and the maximum becomes 4. Options 0 and 2 keep the 10.
        SignalPtr s = typed(kiv::Double);
        SignalDataRange r;
        fold(*s, bytesOf(std::vector<double>{2, 10}), {4, 5}, -kLargest, kLargest, r, c.first);
        // Passing 5.0 as the previous end equal to this chunk's first time is what brings the edge
        // option into play.
        fold(*s, bytesOf(std::vector<double>{3, 4}), {5, 6}, -kLargest, kLargest, r, c.first, 5.0);
        EXPECT_EQ(r.valueRange.second, c.second) << "option " << c.first;
        EXPECT_TRUE(r.flag) << "option " << c.first;
    }
}

TEST_F(SignalValueRange, ElementsAreReadAsTheSignalsStoredType) {
    struct Case {
        const char* what;
        kiv::builtInDTypeId id;
        Bytes values;
        Pair expected;
    };
    // The extreme values expose a wrong width or sign: 4294967295 read as a signed int32 would be
    // -1, and 65535 as an int16 would also be -1. Both, like 2^40, are exact in a double, so
    // equality needs no tolerance. The cut blob has two times but a single whole element, the
    // bytes 2 and 0, which make 2.
    const std::vector<Case> cases = {
        {"uint32 largest exactly", kiv::UInt32, bytesOf(std::vector<std::uint32_t>{4294967295u, 7}), {7, 4294967295.0}},
        {"boolean as bytes", kiv::Boolean, Bytes{1, 0}, {0, 1}},
        {"int8 signed", kiv::Int8, bytesOf(std::vector<std::int8_t>{-128, 127}), {-128, 127}},
        {"uint16", kiv::UInt16, bytesOf(std::vector<std::uint16_t>{65535, 3}), {3, 65535}},
        {"single", kiv::Single, bytesOf(std::vector<float>{0.5f, -1.25f}), {-1.25, 0.5}},
        {"int64", kiv::Int64, bytesOf(std::vector<std::int64_t>{-5, 1LL << 40}), {-5, 1099511627776.0}},
        // Three bytes of int16: the half element is not read.
        {"int16 cut blob", kiv::Int16, Bytes{2, 0, 9}, {2, 2}},
    };
    for (const Case& c : cases) {
        SignalPtr s = typed(c.id);
        SignalDataRange r;
        fold(*s, c.values, {1, 2}, -kLargest, kLargest, r);
        EXPECT_EQ(r.valueRange, c.expected) << c.what;
        EXPECT_TRUE(r.flag) << c.what;
    }
}

TEST_F(SignalValueRange, HalfAndFixedPointChunksAreRangedByTheirRealWorldValues) {
    long half = 0, binary = 0;
    // The name is empty for the half type, and the handle comes back through the last argument.
    kiv::DataTypeUtil::createFixedPointDataType_Half("", repo(), half);
    // Signed 16-bit with 4 fraction bits: stored 40 is 2.5.
    kiv::DataTypeUtil::createFixedPointDataType_BinaryPointScaling("q4", 0, 1, 16, 4, repo(), binary);
    struct Case {
        const char* what;
        long type;
        std::vector<std::uint16_t> stored;
        Pair expected;
    };
    // Half 0x3E00 is 1.5, 0xC000 is -2.
    for (const Case& c :
         {Case{"half", half, {0x3E00, 0xC000}, {-2, 1.5}}, Case{"binary point", binary, {40, 0xFFF0}, {-1, 2.5}}}) {
        SignalPtr s = SignalTest::make();
        setType(*s, c.type);
        SignalDataRange r;
        // Both types are stored in 16 bits, so the bytes alone do not tell them apart; the
        // signal's type does.
        fold(*s, bytesOf(c.stored), {1, 2}, -kLargest, kLargest, r);
        // The pattern 0xFFF0 is -16 as a signed number, and with 4 fraction bits -16 / 16 = -1.
        // Read as unsigned it would give 4095.
        EXPECT_EQ(r.valueRange, c.expected) << c.what;
    }
}

TEST_F(SignalValueRange, ComplexSampleIsRangedAsMagnitudePhaseOrBoth) {
    struct Case {
        std::int32_t system;
        Pair expected;
    };
    // The sample 3 + 4i has magnitude 5 and a phase of about 53.13 degrees. System 2 ranges the
    // magnitude and system 3 the phase. System 1 folds both into the one value range, so its
    // minimum here is the magnitude and its maximum the phase.
    for (const Case& c : {Case{2, {5, 5}}, Case{3, {kPhaseOf3And4, kPhaseOf3And4}}, Case{1, {5, kPhaseOf3And4}}}) {
        SignalDataRange r;
        Signal::SignalImpl::updateMagPhaseMinMaxValuesForThisData(bytesOf(std::vector<double>{3, 4}), {1}, -kLargest,
                                                                  kLargest, r, 2, kiv::Double, nullptr,
                                                                  static_cast<kiv::ComplexCoordSystem>(c.system));
        EXPECT_EQ(r.valueRange, c.expected) << "system " << c.system;
        EXPECT_TRUE(r.flag);
    }
}

TEST_F(SignalValueRange, ComplexChunkShorterThanItsTimesFoldsWholePairsOnly) {
    SignalDataRange r;
    // Two times, but one pair and a lone real part.
    Signal::SignalImpl::updateMagPhaseMinMaxValuesForThisData(bytesOf(std::vector<double>{3, 4, 100}), {1, 2},
                                                              -kLargest, kLargest, r, 2, kiv::Double, nullptr,
                                                              static_cast<kiv::ComplexCoordSystem>(2));
    // The first pair has magnitude 5. Had the lone 100 been paired with a zero or with stray
    // memory, the maximum would be 100 or more.
    EXPECT_EQ(r.valueRange, Pair(5, 5));
}

}  // namespace
}  // namespace kivtest

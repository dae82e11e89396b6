/*
 * Checks the value, time and frequency ranges that a signal reports, either for a time window or
 * for the signal as a whole. A typical test writes raw sample bytes into numbered chunks, sets the
 * properties that steer the calculation, calls getDataRange and compares the resulting pairs. The
 * whole-signal read can also go through a cache: MinValue and MaxValue on the signal's row count
 * only while MinMaxDirectReadOkay allows it, so several tests plant a false maximum to tell a
 * cached answer from a fresh scan. Normalisation builds on the same range and stores it for later
 * reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <hostfn/RecordingInterpreter.hpp>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
using kiv::SignalDataRange;
namespace strings = kiv::strings;
using Pair = std::pair<double, double>;

constexpr double kLargest = std::numeric_limits<double>::max();
// An inverted pair, minimum above maximum, stands for "no range". Folding any finite sample into
// it with min and max replaces both ends, so no separate "first sample" case is needed.
const Pair kCleared{kLargest, -kLargest};
const char* const kLazyImport = "Pelorin.kiv.import.WorkspaceParser.performLazyImport";

class SignalDataRangeTest : public SampleTest {
protected:
    // The vector may hold more doubles than there are times: a complex signal or a composite
    // record takes several doubles per time point, laid out one record after another.
    kiv::ObjectRef* values(Signal& s, std::int32_t chunkNum, const Times& times, const std::vector<double>& v) {
        return chunk(s, chunkNum, times, bytesOf(v));
    }
    // Thinning is switched on here because the whole-signal range of an unthinned signal is
    // stretched to include zero, which would blur the expected minimum and maximum.
    void ofDoubles(Signal& s) {
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, repo(), typeID);
        s.setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
        s.setSignalSupportsThinning(true);
    }
    // A complex signal of doubles whose collapsed real part keeps both parts
    // as one composite.
    ComplexScalar compositeComplex() {
        ComplexScalar c = complexBelow(nullptr);
        ofDoubles(*c.real);
        ofDoubles(*c.imag);
        // The collapsed state on the real part is what makes it answer for both parts. With
        // NOT_COLLAPSED the same signal ranges its own samples only.
        setInt(*c.real, strings::LazyExpand, Signal::COLLAPSED);
        return c;
    }
    // The upper end of the expected frequency range is half of this rate, so 200 Hz gives 100.
    static void sampledAt(Signal& s, double hertz) {
        s.setTmMode(u"fs");
        s.setTmSampleRate(hertz);
        s.setTmSampleRateUnits(u"Hz");
    }
};

// ---- The range inside a window ----

TEST_F(SignalDataRangeTest, WindowFoldsTheSamplesInsideItAcrossChunks) {
    // Window 1 to 4 is inclusive at both ends and takes 1 and 3 from the first chunk and 7 and 9
    // from the second. The 5 at time 0 and the -20 at time 5 lie just outside, so either one
    // leaking in would change the expected pair (1, 9).
    SignalPtr s = make();
    values(*s, 1, {0, 1, 2}, {5, 1, 3});
    values(*s, 2, {3, 4, 5}, {7, 9, -20});
    const SignalDataRange r = s->getDataRange(1, 4);
    EXPECT_EQ(r.valueRange, Pair(1, 9));
    EXPECT_EQ(r.timeRange, Pair(1, 4));
    EXPECT_TRUE(r.flag);
    // The default sample rate is 1 Hz.
    EXPECT_EQ(r.frequencyRange, Pair(0, 0.5));
}

// The window 4 to 6 falls in the gap between a chunk ending at 1 and one starting at 10. Callers
// must look at flag before using the value or time pair, since both stay inverted, while the
// frequency range needs no samples and is still filled in.
TEST_F(SignalDataRangeTest, WindowWithoutChunksHasOnlyAFrequencyRange) {
    SignalPtr s = make();
    sampledAt(*s, 200);
    values(*s, 1, {0, 1}, {5, 1});
    values(*s, 2, {10, 11}, {7, 9});
    const SignalDataRange r = s->getDataRange(4, 6);
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(r.valueRange, kCleared);
    EXPECT_EQ(r.timeRange, kCleared);
    EXPECT_EQ(r.frequencyRange, Pair(0, 100));
}

// Two times carry four doubles because each complex sample is a pair. The lower frequency stays 0
// here, unlike the whole-signal read, which mirrors the range to -50 for a complex signal.
TEST_F(SignalDataRangeTest, WindowOfAComplexSignalHasOnlyPositiveFrequencies) {
    SignalPtr s = make();
    sampledAt(*s, 100);
    setInt(*s, strings::Complexity, 1);
    values(*s, 1, {0, 1}, {5, 1, 2, 3});
    EXPECT_EQ(s->getDataRange(0, 1).frequencyRange, Pair(0, 50));
}

// NaN compares false with everything, so a chunk of NaNs yields no minimum or maximum. It must
// neither clear the flag nor disturb the (1, 5) found in the chunk before it.
TEST_F(SignalDataRangeTest, WindowedRangeEndsInALastChunkOfNaNsStaysValid) {
    SignalPtr s = make();
    values(*s, 1, {0, 1}, {5, 1});
    values(*s, 2, {2, 3}, {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()});
    const SignalDataRange r = s->getDataRange(0, 3);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.valueRange, Pair(1, 5));
}

// Up to time 1 the real part gives 1 and 2 and the imaginary part -8 and 0, hence (-8, 2). The
// imaginary 30 at time 2 shows that the window is applied to the other part as well.
TEST_F(SignalDataRangeTest, WindowOfTheRealPartCoversTheImaginaryPart) {
    ComplexScalar c = compositeComplex();
    values(*c.real, 1, {0, 1, 2}, {1, 2, 3});
    values(*c.imag, 1, {0, 1, 2}, {-8, 0, 30});
    EXPECT_EQ(c.real->getDataRange(0, 1).valueRange, Pair(-8, 2));
    // Only the real part's own samples when it is not the composite's.
    setInt(*c.real, strings::LazyExpand, Signal::NOT_COLLAPSED);
    EXPECT_EQ(c.real->getDataRange(0, 1).valueRange, Pair(1, 2));
}

// A window sees only some of the samples, so storing its result would make a later whole-signal
// read return too narrow a range. Both the flag and the stored maximum are checked, as either one
// changing would be a leak into the cache.
TEST_F(SignalDataRangeTest, WindowedReadNeverWritesTheCachedRange) {
    SignalPtr s = make();
    values(*s, 1, {0, 1}, {5, 1});
    setInt(*s, strings::MinMaxDirectReadOkay, 0);
    s->getDataRange(0, 1);
    EXPECT_EQ(getInt(*s, strings::MinMaxDirectReadOkay), 0);
    EXPECT_NE(s->getImplObjectRef()->getPropertyReal64(strings::MaxValue), 5.0);
}

// The recording interpreter stands in for the host and counts calls by function name. The first
// read, before setLazyImport, must not call it at all, which ties the single later call to the
// flag and not to reading as such.
TEST_F(SignalDataRangeTest, WindowedReadRunsTheLazyImportOnce) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kLazyImport);
    SignalPtr s = make();
    values(*s, 1, {0, 1}, {5, 1});
    s->getDataRange(0, 1);
    EXPECT_EQ(host.callCount(kLazyImport), 0u);
    s->setLazyImport(true);
    s->getDataRange(0, 1);
    EXPECT_EQ(host.callCount(kLazyImport), 1u);
}

// ---- The whole-signal range ----

TEST_F(SignalDataRangeTest, WholeRangeSpansTheChunksAndTheSampleRate) {
    // The extremes sit in different chunks, -1 in the first and 7 in the second, so a range taken
    // from one chunk alone would fail. The second read differs only in Complexity, which makes the
    // frequency range symmetric around zero.
    SignalPtr s = make();
    s->setSignalSupportsThinning(true);
    sampledAt(*s, 100);
    values(*s, 1, {0, 1}, {5, -1});
    values(*s, 2, {2, 3}, {7, 2});
    SignalDataRange r = s->getDataRange();
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.valueRange, Pair(-1, 7));
    EXPECT_EQ(r.timeRange, Pair(0, 3));
    EXPECT_EQ(r.frequencyRange, Pair(0, 50));
    setInt(*s, strings::Complexity, 1);
    EXPECT_EQ(s->getDataRange().frequencyRange, Pair(-50, 50));
}

// Both samples are 3, yet the range runs from -1 to 7, because it comes from the smallest and
// largest values of the definition. The definition lists them unsorted, so taking its first and
// last entry would give (3, 7). Times still come from the samples, and the frequency range stays
// cleared.
TEST_F(SignalDataRangeTest, EnumerationSpansItsDefinedValues) {
    long typeID = 0;
    kiv::DataTypeUtil::createEnumDataType("Gear", {{3, "mid"}, {-1, "back"}, {7, "top"}}, strings::Int32, repo(),
                                          typeID);
    SignalPtr s = SignalTest::make();
    s->setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
    s->setSignalSupportsThinning(true);
    chunk(*s, 1, {0, 1}, bytesOf(std::vector<std::int32_t>{3, 3}));
    const SignalDataRange r = s->getDataRange();
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.valueRange, Pair(-1, 7));
    EXPECT_EQ(r.frequencyRange, kCleared);
    EXPECT_EQ(r.timeRange, Pair(0, 1));
}

TEST_F(SignalDataRangeTest, UnthinnedSignalRangeIncludesZeroAndTheRunTimes) {
    struct Case {
        const char* what;
        std::vector<double> v;
        Pair expected;
    };
    // Zero is pulled in only where the samples lie on one side of it: (2, 5) becomes (0, 5) and
    // (-5, -2) becomes (-5, 0), while (-2, 5) already spans it.
    for (const Case& c : {Case{"positive", {2, 5}, {0, 5}}, Case{"negative", {-5, -2}, {-5, 0}},
                          Case{"both signs", {-2, 5}, {-2, 5}}}) {
        SignalPtr s = make();
        s->setSignalSupportsThinning(false);
        values(*s, 1, {1, 2}, c.v);
        EXPECT_EQ(s->getDataRange().valueRange, c.expected) << c.what;
    }
    struct RunCase {
        const char* what;
        double start, stop;
        Pair expected;
    };
    // The run can widen the sampled times 1 to 2 but never narrow them. An infinite stop is
    // ignored while its start still counts, giving (0, 2), and a run from 1.5 to 1.5 inside the
    // samples leaves (1, 2) alone.
    for (const RunCase& c : {RunCase{"run wider", -1, 10, {-1, 10}},
                             RunCase{"stop infinite", 0, std::numeric_limits<double>::infinity(), {0, 2}},
                             RunCase{"run inside", 1.5, 1.5, {1, 2}}}) {
        std::unique_ptr<kiv::Set> run = newRun();
        run->setStartTime(c.start);
        run->setStopTime(c.stop);
        SignalPtr s = make();
        const int runID = run->getID();
        s->setParentSetID(&runID);
        s->setSignalSupportsThinning(false);
        values(*s, 1, {1, 2}, {2, 5});
        EXPECT_EQ(s->getDataRange().timeRange, c.expected) << c.what;
    }
}

// The run spans -5 to 10 and the samples 1 to 2, so each end of the result shows separately
// whether the run time was applied.
TEST_F(SignalDataRangeTest, ThinnedZohModelSignalReachesTheRunStop) {
    std::unique_ptr<kiv::Set> run = newRun();
    run->setStartTime(-5);
    run->setStopTime(10);
    SignalPtr s = make();
    const int runID = run->getID();
    s->setParentSetID(&runID);
    s->setSignalSupportsThinning(true);
    s->setModel(u"plant");
    s->setInterpMethod("zoh");
    values(*s, 1, {1, 2}, {2, 5});
    // The end time is added; the start is not (only unthinned signals take it).
    EXPECT_EQ(s->getDataRange().timeRange, Pair(1, 10));
}

// The minimum and the maximum, -8 and 30, both belong to the imaginary part, so ranging the real
// part alone would give (1, 2).
TEST_F(SignalDataRangeTest, RealPartOfACartesianCompositeCoversItsImaginaryPart) {
    ComplexScalar c = compositeComplex();
    values(*c.real, 1, {0, 1}, {1, 2});
    values(*c.imag, 1, {0, 1}, {-8, 30});
    EXPECT_EQ(c.real->getDataRange().valueRange, Pair(-8, 30));
}

// Follows the cache through its states: empty, filled by the first scan, read back, marked stale
// and rebuilt, and finally bypassed because of the source type.
TEST_F(SignalDataRangeTest, VisualizedSignalReadsItsCacheUntilMarkedStale) {
    SignalPtr s = make();
    s->setSignalSupportsThinning(true);
    setInt(*s, strings::SourceType, Signal::visualized);
    values(*s, 1, {0, 1}, {5, 1});
    // A last chunk of NaNs must not cost the signal its range.
    values(*s, 2, {2, 3}, {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(s->getDataRange().valueRange, Pair(1, 5));
    // A reference to the signal's own row, so values planted through it are the ones that the next
    // getDataRange finds.
    kiv::ObjectRef& row = *s->getImplObjectRef();
    EXPECT_EQ(getInt(*s, strings::MinMaxDirectReadOkay), 1);
    EXPECT_EQ(row.getPropertyReal64(strings::MinValue), 1.0);
    EXPECT_EQ(row.getPropertyReal64(strings::MaxValue), 5.0);

    // A changed cache shows that the second read does not scan.
    row.setPropertyReal64(strings::MaxValue, 42.0);
    EXPECT_EQ(s->getDataRange().valueRange, Pair(1, 42));
    // Marking stale makes the next read scan again, which replaces the planted 42 with the true 5.
    s->dirtyMinMaxForHierarchy();
    EXPECT_EQ(s->getDataRange().valueRange, Pair(1, 5));

    // A logged signal scans every time.
    setInt(*s, strings::SourceType, Signal::logged);
    row.setPropertyReal64(strings::MaxValue, 42.0);
    EXPECT_EQ(s->getDataRange().valueRange, Pair(1, 5));
}

// The leaf's own flag says its cache is good, and the cache holds a false 42. The parent's value
// of 2 overrides that: the leaf scans and returns 5, and the parent's flag is put back to 0 on the
// way.
TEST_F(SignalDataRangeTest, LeafOfAStaleParentScansAgain) {
    SignalPtr parent = make();
    SignalPtr s = childOf(parent);
    ofDoubles(*s);
    setInt(*s, strings::SourceType, Signal::visualized);
    values(*s, 1, {0, 1}, {5, 1});
    s->getImplObjectRef()->setPropertyReal64(strings::MaxValue, 42.0);
    setInt(*s, strings::MinMaxDirectReadOkay, 1);
    setInt(*parent, strings::MinMaxDirectReadOkay, 2);
    EXPECT_EQ(s->getDataRange().valueRange, Pair(1, 5));
    EXPECT_EQ(getInt(*parent, strings::MinMaxDirectReadOkay), 0);
}

// Two kinds of relation are mixed here: holder and grandChild hang below a parent, while leaf only
// names holder as the owner of its samples. Marking holder goes one step up and out to the signals
// reading its samples, but not down to its child.
TEST_F(SignalDataRangeTest, MarkingStaleReachesTheHoldersLeavesItselfAndItsParent) {
    SignalPtr parent = make(), other = make();
    SignalPtr holder = childOf(parent), leaf = make(), grandChild = childOf(holder);
    const int holderID = holder->getID();
    leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &holderID);
    // All start at 1, so a 0 afterwards can only come from the marking.
    for (const SignalPtr& sig : {parent, other, holder, leaf, grandChild})
        setInt(*sig, strings::MinMaxDirectReadOkay, 1);
    holder->dirtyMinMaxForHierarchy();
    EXPECT_EQ(getInt(*parent, strings::MinMaxDirectReadOkay), 0);
    EXPECT_EQ(getInt(*holder, strings::MinMaxDirectReadOkay), 0);
    EXPECT_EQ(getInt(*leaf, strings::MinMaxDirectReadOkay), 0);
    EXPECT_EQ(getInt(*other, strings::MinMaxDirectReadOkay), 1);
    EXPECT_EQ(getInt(*grandChild, strings::MinMaxDirectReadOkay), 1);
}

// Only the real part is asked to cache, yet both parts must afterwards report the combined (-8,
// 30). A separate range for each part would scale the two differently.
TEST_F(SignalDataRangeTest, NormalizationKeepsTheValueRangeOfBothComplexParts) {
    ComplexScalar c = compositeComplex();
    values(*c.real, 1, {0, 1}, {1, 2});
    values(*c.imag, 1, {0, 1}, {-8, 30});
    c.real->cacheMinMaxValuesAtTimeOfNormalization();
    EXPECT_EQ(c.real->getMinMaxValuesAtTimeOfNormalization(), Pair(-8, 30));
    EXPECT_EQ(c.imag->getMinMaxValuesAtTimeOfNormalization(), Pair(-8, 30));
}

// A signal class with a range of its own (one whose samples lie outside the
// repository) keeps that range at normalisation.
class OwnRangeSignal : public kiv::Signal {
public:
    using kiv::Signal::Signal;
    // Only the value range and the flag are filled in, which is all that the normalisation test
    // compares.
    kiv::SignalDataRange getDataRange() override {
        kiv::SignalDataRange r;
        r.valueRange = {-3, 4};
        r.flag = true;
        return r;
    }
};

// The row holds samples 10 and 20, so a result of (-3, 4) can only come from the override. It
// proves that the base class reaches getDataRange through virtual dispatch.
TEST_F(SignalDataRangeTest, NormalizationTakesTheRangeOfTheSignalsClass) {
    SignalPtr s = make();
    values(*s, 1, {0, 1}, {10, 20});
    OwnRangeSignal own(repo().findObject(s->getID(), strings::Signal));
    own.cacheMinMaxValuesAtTimeOfNormalization();
    EXPECT_EQ(own.getMinMaxValuesAtTimeOfNormalization(), Pair(-3, 4));
}

// The whole-signal read must trigger the import too, not just the windowed one.
TEST_F(SignalDataRangeTest, WholeRangeReadRunsTheLazyImportOnce) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kLazyImport);
    SignalPtr s = make();
    values(*s, 1, {0, 1}, {5, 1});
    s->setLazyImport(true);
    s->getDataRange();
    EXPECT_EQ(host.callCount(kLazyImport), 1u);
}

TEST_F(SignalDataRangeTest, LeafIsRangedByItsOwnPartOfTheHoldersElements) {
    // Elements of two doubles; the leaf is the second of them.
    SignalPtr holder = make(), leaf = make();
    // Each 16-byte element is a pair: (100, 1), (-100, 2), (50, 3). The leaf reads eight bytes at
    // offset 8 and so sees 1, 2, 3. Reading from the wrong offset would bring in 100 or -100.
    values(*holder, 1, {1, 2, 3}, {100, 1, -100, 2, 50, 3});
    const int id = holder->getID(), size = 8, composite = 16, offset = 8;
    leaf->setLeafInfoForCompositeSignal(&size, &composite, &offset, &id);
    leaf->setSignalSupportsThinning(true);
    EXPECT_EQ(leaf->getDataRange().valueRange, Pair(1, 3));
    // The window starts between samples, so the one at time 1 is left out and the values 2 and 3
    // remain.
    EXPECT_EQ(leaf->getDataRange(1.5, 3).valueRange, Pair(2, 3));
}

// Magnitude and phase share one range, with the phase in degrees. (3, 4) gives 5 and about 53.13,
// and (0, -2) gives 2 and -90. Both magnitudes fall between the two phases, so the phases set the
// ends.
TEST_F(SignalDataRangeTest, PolarCompositeIsRangedByMagnitudeAndPhase) {
    ComplexScalar c = compositeComplex();
    const kiv::ComplexCoordSystem polar = kiv::COMPLEX_MAG_PHASE;
    c.real->setComplexCoordSystem(&polar);
    // The composite keeps (re, im) pairs: (3, 4), then (0, -2).
    values(*c.real, 1, {0, 1}, {3, 4, 0, -2});
    EXPECT_EQ(c.real->getDataRange().valueRange, Pair(-90, 53.13010235415598));
}

}  // namespace
}  // namespace kivtest

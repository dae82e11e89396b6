/*
 * Exercises how a signal's stored chunks are examined and read back: finding duplicate times,
 * listing gaps, deciding whether an end sample is due, leaving compressed time, and stepping
 * through chunks with Walk. Tests write chunks through the sample fixture, set flags or
 * properties, then ask the signal or build a Walk, which picks its chunks when constructed and
 * hands back one per getNext until the more flag turns false. RangeTest supplies the shared
 * pieces: a leaf that reads another signal's chunks, a signal held to its run's stop time, and a
 * loop that drains a Walk.
 */
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hostfn/RecordingInterpreter.hpp>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/Objects/SignalDataRangeIterator.hpp"
#include "kivstore/utils/VarDimsData.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using U64 = std::vector<std::uint64_t>;
using Walk = Signal::DataRangeIterator;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class RangeTest : public SampleTest {
protected:
    // A signal whose samples lie in holder's chunks.
    SignalPtr leafOf(const SignalPtr& holder) {
        SignalPtr leaf = make();
        const int id = holder->getID();
        leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &id);
        return leaf;
    }

    // Everything a walk returns, one entry per step that had a chunk.
    struct Steps {
        std::vector<Bytes> values;
        std::vector<Times> times;
        std::vector<U64> epochs;
    };
    // The more flag is tested before anything is stored, so the final call, which finds no chunk,
    // adds no entry. The three lists stay equal in length: without epochs, e is never filled and
    // an empty vector is stored for each step.
    static Steps walk(Walk& it, bool withEpochs = false) {
        Steps out;
        Bytes v;
        Times t;
        U64 e;
        for (bool more = true;;) {
            it.getNext(v, t, withEpochs ? &e : nullptr, more);
            if (!more) break;
            out.values.push_back(v);
            out.times.push_back(t);
            out.epochs.push_back(e);
        }
        return out;
    }

    // A run-bound signal that needs its last value carried to the run's end.
    SignalPtr heldToRunEnd(kiv::Set& run) {
        // requiresAddingEndTime answers false when thinning is off, the model is empty or the
        // method is linear, so all three are set here. The run and the signal's worker must also
        // not be streaming; this helper leaves both as they are.
        SignalPtr s = make();
        const int runID = run.getID();
        s->setParentSetID(&runID);
        s->setSignalSupportsThinning(true);
        s->setModel(u"plant");
        s->setInterpMethod("zoh");
        return s;
    }

    static std::vector<double> doublesOf(const Bytes& b) { return valuesOf<double>(b); }
};

// ---------------------------------------------------------------------------
// Duplicate times

class SignalDuplicateTimes : public RangeTest {};

// A flag of -1 means not yet known: the getter then has to look at the times, and it writes its
// answer back as 1 or 0. Both the return value and the stored property are checked.
TEST_F(SignalDuplicateTimes, UnknownFlagIsScannedOnceChunkByChunkAndStored) {
    struct Case {
        const char* what;
        std::vector<Times> chunks;
        bool expected;
    };
    // Only neighbours inside one chunk count. In {1, 2, 3} and {3, 4} the time 3 occurs twice, yet
    // neither chunk holds an equal pair, so the answer is false. NaN never equals NaN, so two side
    // by side are no pair either. The last case needs the scan to go on past a first chunk that
    // has no pair.
    const std::vector<Case> cases = {
        {"no chunks", {}, false},
        {"repeat across a chunk boundary", {{1, 2, 3}, {3, 4}}, false},
        {"NaNs side by side", {{1, kNaN, kNaN, 2}}, false},
        {"adjacent pair", {{1, 2, 2, 3}}, true},
        {"pair in a later chunk", {{1, 2}, {5, 5}}, true},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        for (std::size_t i = 0; i < c.chunks.size(); ++i) doubles(*s, static_cast<std::int32_t>(i + 1), c.chunks[i]);
        setInt(*s, strings::HasDuplicateTimes, -1);
        EXPECT_EQ(s->getHasDuplicateTimes(), c.expected) << c.what;
        EXPECT_EQ(getInt(*s, strings::HasDuplicateTimes), c.expected ? 1 : 0) << c.what;
    }
}

TEST_F(SignalDuplicateTimes, KnownFlagIsNotRescanned) {
    SignalPtr s = make();
    doubles(*s, 1, {1, 1});
    setInt(*s, strings::HasDuplicateTimes, 0);
    EXPECT_FALSE(s->getHasDuplicateTimes());
}

TEST_F(SignalDuplicateTimes, LeafScansItsHoldersChunks) {
    SignalPtr holder = make();
    doubles(*holder, 1, {1, 1});
    SignalPtr leaf = leafOf(holder);
    setInt(*leaf, strings::HasDuplicateTimes, -1);
    EXPECT_TRUE(leaf->getHasDuplicateTimes());
    EXPECT_EQ(getInt(*leaf, strings::HasDuplicateTimes), 1);
}

// ---------------------------------------------------------------------------
// Gaps, the end-time rule, leaving compressed time

class SignalGaps : public RangeTest {};

TEST_F(SignalGaps, AddedGapsFollowTheStoredOnesAndLeavesReadTheirHolders) {
    SignalPtr s = make();
    s->setGaps({1, 2});
    s->addGaps({5, 6});
    std::vector<double> gaps;
    s->getGaps(gaps);
    EXPECT_EQ(gaps, (std::vector<double>{1, 2, 5, 6}));

    SignalPtr leaf = leafOf(s);
    // Seeded with 9 so that a getGaps which appended to the caller's vector, or left it alone,
    // would show.
    gaps = {9};
    leaf->getGaps(gaps);
    EXPECT_EQ(gaps, (std::vector<double>{1, 2, 5, 6}));

    SignalPtr orphan = make();
    // An ID that no signal is expected to have. The orphan's gaps then come back empty, with the
    // seeded 9 removed.
    const int missing = 987654;
    orphan->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &missing);
    gaps = {9};
    orphan->getGaps(gaps);
    EXPECT_TRUE(gaps.empty());
}

TEST_F(SignalGaps, EndTimeIsNeededOnlyWhenEveryConditionHolds) {
    struct Case {
        const char* what;
        std::function<void(Signal&, kiv::Set&)> change;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"all hold", [](Signal&, kiv::Set&) {}, true},
        {"run streaming", [](Signal&, kiv::Set& run) { run.setIsActivelyStreaming(true); }, false},
        {"no thinning", [](Signal& s, kiv::Set&) { s.setSignalSupportsThinning(false); }, false},
        {"no model", [](Signal& s, kiv::Set&) { s.setModel(u""); }, false},
        {"linear", [](Signal& s, kiv::Set&) { s.setInterpMethod("linear"); }, false},
        {"worker streaming", [](Signal& s, kiv::Set&) { setInt(s, strings::WorkerIsStreaming, 1); }, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kiv::Set> run = newRun();
        SignalPtr s = heldToRunEnd(*run);
        c.change(*s, *run);
        EXPECT_EQ(s->requiresAddingEndTime(), c.expected) << c.what;
    }
}

TEST_F(SignalGaps, LeavingCompressedTimeClearsBothComplexParts) {
    ComplexScalar c = complexBelow(SignalPtr());
    // A signal outside the complex pair with the same start and increment. It must keep its 0.5
    // until its own call clears it.
    SignalPtr plain = make();
    const double start = 2.0, inc = 0.5;
    for (const SignalPtr& s : {c.real, c.imag, plain}) s->getImpl()->setCompressedTime(&start, &inc);
    c.real->disableCompressedTime();
    for (const SignalPtr& s : {c.real, c.imag}) {
        double st = -1, in = -1;
        s->getCompressedTime(st, in);
        EXPECT_EQ(st, 0.0);
        EXPECT_EQ(in, 0.0);
    }
    double st = -1, in = -1;
    plain->getCompressedTime(st, in);
    EXPECT_EQ(in, 0.5);
    plain->disableCompressedTime();
    plain->getCompressedTime(st, in);
    EXPECT_EQ(st, 0.0);
    EXPECT_EQ(in, 0.0);
}

// ---------------------------------------------------------------------------
// The range iterator

class SignalRangeIterator : public RangeTest {};

TEST_F(SignalRangeIterator, SignalWithoutChunksLeavesTheCallersVectorsAlone) {
    SignalPtr s = make();
    Walk it(*s, true, false, false);
    EXPECT_EQ(it.getNumChunks(), 0u);
    // Each vector starts with one recognisable element. A call that finds no chunk may change only
    // more, so a caller must test more before using the vectors, which can still hold the previous
    // step's data.
    Bytes v{'x'};
    Times t{7};
    U64 e{3};
    bool more = true;
    it.getNext(v, t, &e, more);
    EXPECT_FALSE(more);
    EXPECT_EQ(v, Bytes{'x'});
    EXPECT_EQ(t, Times{7});
    EXPECT_EQ(e, U64{3});
}

TEST_F(SignalRangeIterator, StepsFollowChunkNumAndTheListIsFixedAtConstruction) {
    SignalPtr s = make();
    doubles(*s, 2, {3, 4});
    doubles(*s, 1, {1, 2});
    doubles(*s, 3, {5, 6});
    Walk it(*s, false, false, false);
    doubles(*s, 4, {7, 8});  // written after: not seen
    EXPECT_EQ(it.getNumChunks(), 3u);
    const Steps steps = walk(it);
    EXPECT_EQ(steps.times, (std::vector<Times>{{1, 2}, {3, 4}, {5, 6}}));
    bool more = true;
    Bytes v;
    Times t;
    it.getNext(v, t, more);
    EXPECT_FALSE(more);
}

TEST_F(SignalRangeIterator, WindowSelectsTheChunksThatMeetIt) {
    SignalPtr s = make();
    doubles(*s, 1, {0, 1});
    doubles(*s, 2, {3, 4});
    struct Case {
        const char* what;
        double t0, t1;
        std::vector<Times> expected;
    };
    // A window picks whole chunks and does not trim them: 3.2 to 3.8 contains no sample but lies
    // within {3, 4}. From 2.0 to 3.5, {0, 1} is taken too, although it ends before the window,
    // because the window starts in the gap and reaches the next chunk. From 1.5 to 2.5 no later
    // chunk is reached, and nothing is taken.
    const std::vector<Case> cases = {
        {"inside the gap", 1.5, 2.5, {}},
        {"one chunk", 3.2, 3.8, {{3, 4}}},
        {"start edge in the gap", 2.0, 3.5, {{0, 1}, {3, 4}}},
    };
    for (const Case& c : cases) {
        Walk it(*s, c.t0, c.t1, false, false, false);
        EXPECT_EQ(it.getNumChunks(), c.expected.size()) << c.what;
        EXPECT_EQ(walk(it).times, c.expected) << c.what;
    }
}

TEST_F(SignalRangeIterator, EachStepHandsBackItsChunksEpochs) {
    SignalPtr s = make();
    const U64 first{10, 20}, second{30};
    chunk(*s, 1, {1, 2}, bytesOf(std::vector<double>{5, 6}), &first);
    chunk(*s, 2, {3}, bytesOf(std::vector<double>{7}), &second);
    Walk it(*s, true, false, false);
    const Steps steps = walk(it, true);
    EXPECT_EQ(steps.epochs, (std::vector<U64>{first, second}));
    EXPECT_EQ(doublesOf(steps.values[1]), std::vector<double>{7});
}

TEST_F(SignalRangeIterator, LastChunkIsHeldToAFiniteRunStopTime) {
    struct Case {
        const char* what;
        double stop;
        Times lastTimes;
        std::vector<double> lastValues;
        U64 lastEpochs;
    };
    // The last chunk has times 6 and 8, values 1 and 2, epochs 2 and 3. A stop at 10 adds one
    // sample at time 10 that repeats value 2 and epoch 3. A stop at 8 adds nothing, since a sample
    // is already there, and an infinite or NaN stop gives no time to hold to.
    const std::vector<Case> cases = {
        {"stop after the last sample", 10, {6, 8, 10}, {1, 2, 2}, {2, 3, 3}},
        {"stop at the last sample", 8, {6, 8}, {1, 2}, {2, 3}},
        {"infinite stop", kInf, {6, 8}, {1, 2}, {2, 3}},
        {"no stop", kNaN, {6, 8}, {1, 2}, {2, 3}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kiv::Set> run = newRun();
        run->setStopTime(c.stop);
        SignalPtr s = heldToRunEnd(*run);
        const U64 e1{1}, e2{2, 3};
        chunk(*s, 1, {4}, bytesOf(std::vector<double>{0}), &e1);
        chunk(*s, 2, {6, 8}, bytesOf(std::vector<double>{1, 2}), &e2);
        Walk it(*s, true, false, false);
        const Steps steps = walk(it, true);
        ASSERT_EQ(steps.times.size(), 2u) << c.what;
        EXPECT_EQ(steps.times[0], Times{4}) << c.what;
        EXPECT_EQ(steps.times[1], c.lastTimes) << c.what;
        EXPECT_EQ(doublesOf(steps.values[1]), c.lastValues) << c.what;
        EXPECT_EQ(steps.epochs[1], c.lastEpochs) << c.what;
    }
}

TEST_F(SignalRangeIterator, VariableSizeEndSampleIsACopyOfItsOwn) {
    std::unique_ptr<kiv::Set> run = newRun();
    run->setStopTime(10);
    SignalPtr s = heldToRunEnd(*run);
    std::vector<double> v(12);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
    // Two times with extents {2, 3} take 2 x 6 = 12 doubles. For variable-size data a step hands
    // back one VarDimsData pointer per sample, so the buffer below holds three pointers, the third
    // for the end sample added at 10.
    chunk(*s, 1, {1, 2}, bytesOf(v), nullptr, -1, U64{2, 3});
    Walk it(*s, false, false, false);
    Bytes slots;
    Times t;
    bool more = false;
    it.getNext(slots, t, more);
    ASSERT_EQ(t, (Times{1, 2, 10}));
    ASSERT_EQ(slots.size(), 3 * sizeof(kiv::VarDimsData*));
    kiv::VarDimsData* held[3] = {};
    std::memcpy(held, slots.data(), sizeof(held));
    // The end sample needs an object of its own: freeDataVector releases every slot, so a pointer
    // shared by the last two slots would be freed twice.
    EXPECT_NE(held[2], held[1]);
    EXPECT_EQ(held[2]->dims, (U64{2, 3}));
    EXPECT_EQ(held[2]->data, held[1]->data);
    kiv::freeDataVector(slots, true);  // each slot owned once
}

TEST_F(SignalRangeIterator, SeparatelyStoredComplexPartsAreInterleaved) {
    struct Case {
        const char* what;
        std::vector<double> imag;
        std::vector<double> expected;
    };
    // Values come out as real, imaginary pairs. When the lengths differ, the imaginary part is
    // left out of the whole step: its sample 10 does not appear beside the real 1, and both pairs
    // get 0.
    const std::vector<Case> cases = {
        {"equal lengths", {10, 20}, {1, 10, 2, 20}},
        {"imaginary part shorter", {10}, {1, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        ComplexScalar parts = complexBelow(SignalPtr());
        // The parts come without a type: give them doubles.
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, repo(), typeID);
        std::unique_ptr<kiv::ObjectRef> type =
            repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType);
        parts.real->setDataType(*type);
        parts.imag->setDataType(*type);
        chunk(*parts.real, 1, {1, 2}, bytesOf(std::vector<double>{1, 2}));
        Times imagTimes(c.imag.size());
        for (std::size_t i = 0; i < imagTimes.size(); ++i) imagTimes[i] = static_cast<double>(i + 1);
        chunk(*parts.imag, 1, imagTimes, bytesOf(c.imag));

        // The walk is built on the real part alone; after setCompositeComplex the imaginary values
        // are fetched along with it, and the times stay those of the real part.
        Walk it(*parts.real, false, false, false);
        it.setCompositeComplex(true);
        const Steps steps = walk(it);
        ASSERT_EQ(steps.values.size(), 1u) << c.what;
        EXPECT_EQ(steps.times[0], (Times{1, 2})) << c.what;
        EXPECT_EQ(doublesOf(steps.values[0]), c.expected) << c.what;
    }
}

TEST_F(SignalRangeIterator, CallersLargerBuffersAreFilledInPlace) {
    SignalPtr s = make();
    doubles(*s, 1, {1, 2});
    Walk it(*s, false, false, false);
    Bytes v;
    Times t;
    t.reserve(1000);
    // The 1000 reserved elements pin the buffer: the address stays the same only if the times are
    // written into it, not if another vector is swapped or moved in.
    const double* const lent = t.data();
    bool more = false;
    it.getNext(v, t, more);
    ASSERT_TRUE(more);
    EXPECT_EQ(t.data(), lent);
    EXPECT_EQ(t, (Times{1, 2}));
}

TEST_F(SignalRangeIterator, NoLockIsHeldBetweenSteps) {
    SignalPtr s = make();
    doubles(*s, 1, {1, 2});
    doubles(*s, 2, {3, 4});
    Walk it(*s, false, false, false);
    Bytes v;
    Times t;
    bool more = false;
    it.getNext(v, t, more);
    // A held repository mutex would keep this thread waiting for good.
    int id = 0;
    // Joined before the next step, so id can be read without further locking, and the transaction
    // must be able to finish while the iterator is alive.
    std::thread other([&] { repo().runSafeTransaction([&] { id = s->getImplObjectRef()->getObjectID(); }); });
    other.join();
    EXPECT_EQ(id, s->getID());
    it.getNext(v, t, more);
    EXPECT_EQ(t, (Times{3, 4}));
}

TEST_F(SignalRangeIterator, ConstructionAsksTheHostForTheLazyImportOnce) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing("Pelorin.kiv.import.WorkspaceParser.performLazyImport");
    SignalPtr s = make();
    doubles(*s, 1, {1, 2});
    s->setLazyImport(true);
    {
        Walk whole(*s, false, false, false);
        walk(whole);
    }
    EXPECT_EQ(host.callCount("Pelorin.kiv.import.WorkspaceParser.performLazyImport"), 1u);
    {
        // The recorded count is cumulative. The windowed constructor asks again for the same
        // signal, which takes the total from 1 to 2, while the steps of either walk add nothing.
        Walk window(*s, 0, 5, false, false, false);
        walk(window);
    }
    EXPECT_EQ(host.callCount("Pelorin.kiv.import.WorkspaceParser.performLazyImport"), 2u);
}

}  // namespace
}  // namespace kivtest

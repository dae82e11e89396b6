/*
 * Tests what a run can report about its contents: signals, leaves, elements, point and chunk
 * totals, latest time, and the upkeep done over its signals. The fixture adds rows directly and
 * then asks Set, so each test controls which signals are hidden, which have children and how they
 * are ordered. Hidden signals are the common thread, since most queries skip them while the plain
 * element queries do not. Outputs differ in kind: some calls replace the list they are given,
 * others append to it.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::Signal;
namespace strings = kiv::strings;

// Shared by the leaf and the element lookups, which raise the same id for an index at or past the
// count.
const std::string kIndexExceeds = "kivstore:kvr:IndexExceeds";

// Runs and signals of the calling thread's main repository: the id lookups
// over several runs, and so the totals, read runs there.
class RunContents : public RunsTest {
protected:
    kiv::ObjectManager& openRepository() override {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    // Loads a new Set object by id, so the tests ask for the run after its rows are in place.
    boost::shared_ptr<Set> run(int runID) {
        boost::shared_ptr<Set> found;
        EXPECT_TRUE(Set::lookupSet(runID, found, repo()));
        return found;
    }

    // Adds a bare run row. Unlike a run from newRun(true), it has no run number row, which the
    // element test relies on.
    int newRunID() { return addRunRow(kInstance, Set::kiv, 0); }

    // A Chunk row of the signal holding numPoints samples.
    void addChunk(int signalID, std::int32_t numPoints) {
        // Writes the link to the signal and the number of points but no sample data, which is all
        // the totals look at.
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> chunk = repo().createObject(strings::Chunk, false);
            chunk->setPropertyObject(strings::Signal, *row(signalID, strings::Signal));
            chunk->setPropertyInt32(strings::NumPoints, numPoints);
        });
    }

    // A chunk of doubles at the times, written through the chunk routine.
    void writeChunk(int signalID, std::int32_t chunkNum, const std::vector<double>& times) {
        // The values do not matter to the tests, so all are 1.0. The input keeps raw pointers into
        // both vectors, and they must outlive the createChunkObjects call. The times may not be
        // empty, since front() and back() are read.
        const std::vector<double> values(times.size(), 1.0);
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = static_cast<std::uint32_t>(times.size());
        in.startTime = times.front();
        in.endTime = times.back();
        in.times = times.data();
        in.values = values.data();
        // Eight bytes per double: a chunk of two samples gives 16.
        in.valueBytes = static_cast<std::uint32_t>(values.size() * sizeof(double));
        inTransaction(repo(), [&] { kiv::createChunkObjects(repo(), *row(signalID, strings::Signal), in); });
    }

    void setReal(int signalID, const std::string& property, double value) {
        row(signalID, strings::Signal)->setPropertyReal64(property, value);
    }
};

TEST_F(RunContents, RunWithoutSignalsHasNoContentsAndNoLatestTime) {
    const boost::shared_ptr<Set> empty = run(newRunID());
    // Goes through the query types by number, 0 to 14, so none is left out by listing them; a type
    // added later needs the bound raised.
    for (int type = 0; type < 15; ++type) {
        std::vector<boost::shared_ptr<Signal>> signals;
        empty->getAllSignals(static_cast<Set::SignalQueryType>(type), signals);
        EXPECT_TRUE(signals.empty()) << "type " << type;
    }
    EXPECT_EQ(empty->getNumberOfLeafSignals(), 0u);
    // Even index 0 is past the end when there are no leaves.
    EXPECT_EQ(raisedId([&] { empty->getSignalByIndex(0); }), kIndexExceeds);
    // NaN stands for a run without signals. A run whose leaves all have NaN times gives the lowest
    // double instead, as the latest-time test shows.
    EXPECT_TRUE(std::isnan(empty->getLatestSimulationTimeValue()));
    EXPECT_EQ(empty->getNumberOfElements(strings::Signal), 0u);
    EXPECT_EQ(raisedId([&] { empty->getElement(0, strings::Signal); }), kIndexExceeds);
    // Nothing to update or uncheck: no signal is visited.
    EXPECT_EQ(raisedId([&] { empty->updateChunkMetaData(); }), kNothingRaised);
    EXPECT_EQ(raisedId([&] { empty->uncheckAllSignals(); }), kNothingRaised);
}

TEST_F(RunContents, SignalObjectsFollowTheQueryOrderAndReplaceWhatTheListHeld) {
    const int runID = newRunID();
    const int second = addSignal(runID, {{strings::OrderIndex, 2}});
    const int first = addSignal(runID, {{strings::OrderIndex, 1}});
    // Has the smallest order index, so it would come first if hidden signals were not left out.
    addSignal(runID, {{strings::OrderIndex, 0}, {strings::HideInKIV, 1}});

    // Starts with five empty pointers; a call that appended would end with seven entries.
    std::vector<boost::shared_ptr<Signal>> signals(5);
    run(runID)->getAllSignals(Set::AllQuery, signals);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0]->getID(), first);
    EXPECT_EQ(signals[1]->getID(), second);
}

TEST_F(RunContents, LeavesAreIndexedInQueryOrderUpToTheCount) {
    const int runID = newRunID();
    const int parent = addSignal(runID, {{strings::HasChildren, 1}, {strings::OrderIndex, 0}});
    // Made before the other leaf but with a higher order index, so sorting by id would give the
    // opposite order.
    const int last = addSignal(runID, {{strings::FK_Parent, parent}, {strings::OrderIndex, 3}});
    const int firstLeaf = addSignal(runID, {{strings::OrderIndex, 1}});
    addSignal(runID, {{strings::HideInKIV, 1}});
    const boost::shared_ptr<Set> r = run(runID);

    // The parent has children and the last signal is hidden, which leaves two of the four; valid
    // indices are 0 and 1.
    ASSERT_EQ(r->getNumberOfLeafSignals(), 2u);
    EXPECT_EQ(r->getSignalByIndex(0)->getObjectID(), firstLeaf);
    EXPECT_EQ(r->getSignalByIndex(1)->getObjectID(), last);
    EXPECT_EQ(raisedId([&] { r->getSignalByIndex(2); }), kIndexExceeds);
}

TEST_F(RunContents, SignalIDsComeFromEachFoundRunInTurn) {
    const int shown = newRunID();
    const int hidden = newRunID();
    const int marked = newRunID();
    const int hiddenAndMarked = newRunID();
    // The value 1 hides the run, although the property is called Visible.
    row(hidden)->setPropertyInt32(strings::Visible, 1);
    row(marked)->setPropertyInt32(strings::MarkedForDelete, 1);
    row(hiddenAndMarked)->setPropertyInt32(strings::Visible, 1);
    row(hiddenAndMarked)->setPropertyInt32(strings::MarkedForDelete, 1);
    const int shownLeaf = addSignal(shown);
    addSignal(shown, {{strings::HasChildren, 1}});
    const int hiddenLeaf = addSignal(hidden);
    const int markedLeaf = addSignal(marked);
    addSignal(hiddenAndMarked);
    // An id no run here has; it is skipped without ending the search for the runs after it.
    const int missing = hiddenAndMarked + 1000;

    // Only a run both hidden and marked for delete is refused; the ids keep
    // the order of the runs asked for, and the list is appended to.
    std::vector<int> ids = {-1};
    // The runs are asked for out of creation order, so the result shows whether the request order
    // or the id order was kept.
    Set::getAllSignalIDs(Set::LeafQuery, {marked, missing, hiddenAndMarked, shown, hidden}, ids);
    EXPECT_EQ(ids, (std::vector<int>{-1, markedLeaf, shownLeaf, hiddenLeaf}));
}

TEST_F(RunContents, LeafQueriesSplitByParent) {
    const int runID = newRunID();
    const int parent = addSignal(runID, {{strings::HasChildren, 1}});
    const int child = addSignal(runID, {{strings::FK_Parent, parent}});
    const int topLeaf = addSignal(runID);
    addSignal(runID, {{strings::HideInKIV, 1}});
    // Hidden and below the parent, so it tests the filter in the query with parent just as the
    // signal above does in the one without.
    addSignal(runID, {{strings::FK_Parent, parent}, {strings::HideInKIV, 1}});
    addSignal(newRunID());
    const boost::shared_ptr<Set> r = run(runID);

    Refs withoutParent;
    r->getLeafSignalsWithoutParent(withoutParent);
    EXPECT_EQ(idsOf(withoutParent), std::vector<int>{topLeaf});
    Refs withParent;
    r->getLeafSignalsWithParent(withParent);
    // Called twice on purpose: the child appears twice, so this query appends to its list.
    r->getLeafSignalsWithParent(withParent);
    EXPECT_EQ(idsOf(withParent), (std::vector<int>{child, child}));
}

TEST_F(RunContents, ElementsAreTheRunsObjectsOfTheClassHiddenOnesToo) {
    const int runID = newRunID();
    // Has the higher order index but the lower id. Coming first in the result shows that elements
    // are listed by id, not in query order.
    const int hidden = addSignal(runID, {{strings::HideInKIV, 1}, {strings::OrderIndex, 5}});
    const int shown = addSignal(runID, {{strings::OrderIndex, 1}});
    addSignal(newRunID());
    const boost::shared_ptr<Set> r = run(runID);

    Refs elements;
    r->getAllElements(strings::Signal, elements);
    EXPECT_EQ(idsOf(elements), (std::vector<int>{hidden, shown}));
    EXPECT_EQ(r->getNumberOfElements(strings::Signal), 2u);
    EXPECT_EQ(r->getElement(1, strings::Signal)->getObjectID(), shown);
    EXPECT_EQ(raisedId([&] { r->getElement(2, strings::Signal); }), kIndexExceeds);
    EXPECT_EQ(r->getNumberOfElements(strings::RunNumberByRunID), 0u);
    // This run is made with a run number row, which shows that the zero above comes from the
    // missing row and not from the class being unsupported.
    EXPECT_EQ(newRun(true)->getNumberOfElements(strings::RunNumberByRunID), 1u);
}

TEST_F(RunContents, PointsTotalLeavesOutSignalsOfTheDerivedTimeModes) {
    struct Case {
        const char16_t* mode;
        bool counted;
    };
    const std::vector<Case> cases = {
        {u"resampled", false}, {u"domainSignal", false}, {u"preprocessBackup", false},
        {u"none", true},       {u"", true},              {u"uniform", true},
    };
    const int runID = newRunID();
    // Each signal's points are a bit of its own, so the total shows which
    // signals were counted.
    std::size_t expected = 0;
    // The points are 1, 2, 4, 8, 16 and 32; the last three modes count, so the total must be 56. A
    // different sum tells from its bits which signal was wrongly taken or left out.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int signal = addSignal(runID, {}, cases[i].mode);
        addChunk(signal, std::int32_t(1) << i);
        if (cases[i].counted) expected += std::size_t(1) << i;
    }
    // Both outputs start at 99 to show that the call sets them and does not add to what they hold.
    std::size_t total = 99;
    std::size_t compressedChunks = 99;
    Set::getTotalNumPointsInRuns({runID}, repo(), total, compressedChunks);
    EXPECT_EQ(total, expected);
    EXPECT_EQ(compressedChunks, 0u);
}

TEST_F(RunContents, PointsTotalCountsTheChunksOfEvenlySpacedSignalsApart) {
    const int runID = newRunID();
    const int otherRun = newRunID();
    const int even = addSignal(runID);
    // A time increment above zero marks the signal as evenly spaced, so its two chunks are to be
    // counted as compressed as well.
    setReal(even, strings::CompressedTimeInc, 0.5);
    addChunk(even, 10);
    addChunk(even, 20);
    const int explicitTimes = addSignal(runID);
    addChunk(explicitTimes, 3);
    // Neither a derived signal's chunks nor those of a hidden signal or of a
    // run not asked for are counted, evenly spaced or not.
    const int derived = addSignal(runID, {}, u"resampled");
    setReal(derived, strings::CompressedTimeInc, 0.5);
    // The amounts 100, 200 and 400 are far above the expected total, so any one of them slipping
    // in is easy to recognise.
    addChunk(derived, 100);
    const int hidden = addSignal(runID, {{strings::HideInKIV, 1}});
    setReal(hidden, strings::CompressedTimeInc, 0.5);
    addChunk(hidden, 200);
    const int elsewhere = addSignal(otherRun);
    setReal(elsewhere, strings::CompressedTimeInc, 0.5);
    addChunk(elsewhere, 400);

    std::size_t total = 0;
    std::size_t compressedChunks = 0;
    Set::getTotalNumPointsInRuns({runID}, repo(), total, compressedChunks);
    // 10 and 20 from the evenly spaced signal plus 3 from the other. Compressed chunks add their
    // points to the total too; the second figure is a count of chunks, here 2.
    EXPECT_EQ(total, 33u);
    EXPECT_EQ(compressedChunks, 2u);
}

TEST_F(RunContents, ChunksTotalGivesTwoPartsPerChunkOfTheShownSignals) {
    const int runID = newRunID();
    const int secondRun = newRunID();
    const int refusedRun = newRunID();
    // Hidden and marked for delete together, the combination for which a run is refused, so its 70
    // points must be missing.
    row(refusedRun)->setPropertyInt32(strings::Visible, 1);
    row(refusedRun)->setPropertyInt32(strings::MarkedForDelete, 1);
    const int a = addSignal(runID);
    addChunk(a, 4);
    addChunk(a, 5);
    // Derived signals are counted here: only the points total leaves them out.
    const int b = addSignal(secondRun, {}, u"domainSignal");
    addChunk(b, 6);
    addChunk(addSignal(runID, {{strings::HideInKIV, 1}}), 50);
    addChunk(addSignal(refusedRun), 70);

    std::size_t parts = 99;
    std::size_t points = 99;
    Set::getTotalNumChunksInRuns({runID, secondRun, refusedRun}, repo(), parts, points);
    // Two chunks of the first signal and one of the second make three, with two parts each. The
    // points are 4 + 5 + 6.
    EXPECT_EQ(parts, 6u);
    EXPECT_EQ(points, 15u);
    // With no runs the earlier 6 and 15 must be overwritten by zeros, not left standing.
    Set::getTotalNumChunksInRuns({}, repo(), parts, points);
    EXPECT_EQ(parts, 0u);
    EXPECT_EQ(points, 0u);
}

TEST_F(RunContents, LatestTimeIsTheLargestOverTheShownLeavesNaNNeverWinning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double lowest = std::numeric_limits<double>::lowest();
    struct Case {
        std::vector<double> leafTimes;
        double expected;
    };
    // The negative pair rules out a search that starts from 0. NaN is tried before and after a
    // number because a plain comparison may depend on the order. With nothing but NaN the starting
    // value, the lowest double, is what remains.
    const std::vector<Case> cases = {
        {{1.0, 5.0, 3.0}, 5.0},
        {{-5.0, -3.0}, -3.0},
        {{nan, 2.0}, 2.0},
        {{2.0, nan}, 2.0},
        {{nan, nan}, lowest},
    };
    for (const Case& c : cases) {
        // A new run per case keeps the leaves of earlier cases out of the result.
        const int runID = newRunID();
        for (const double time : c.leafTimes) setReal(addSignal(runID), strings::SimTimeOfNewestPoint, time);
        // A parent and a hidden leaf with later times do not count.
        setReal(addSignal(runID, {{strings::HasChildren, 1}}), strings::SimTimeOfNewestPoint, 100.0);
        setReal(addSignal(runID, {{strings::HideInKIV, 1}}), strings::SimTimeOfNewestPoint, 100.0);
        EXPECT_EQ(run(runID)->getLatestSimulationTimeValue(), c.expected) << "first time " << c.leafTimes[0];
    }
}

// Writes chunks first and then has the run derive the signal's chunk fields from them.
TEST_F(RunContents, ChunkBookkeepingIsRebuiltForEveryShownSignal) {
    const int runID = newRunID();
    const int shown = addSignal(runID);
    writeChunk(shown, 1, {0.0, 1.0});
    // The second chunk supplies the expected figures: index 2, newest time 3.5 and 2 samples of 8
    // bytes, hence 16.
    writeChunk(shown, 2, {2.0, 3.5});
    const int hidden = addSignal(runID, {{strings::HideInKIV, 1}});
    writeChunk(hidden, 1, {0.0, 9.0});
    const int withoutChunks = addSignal(runID);

    run(runID)->updateChunkMetaData();
    // The row is fetched after the update, so the values come from what was stored.
    std::unique_ptr<kiv::ObjectRef> rebuilt = row(shown, strings::Signal);
    EXPECT_EQ(rebuilt->getPropertyInt32(strings::LastChunkIndex), 2);
    EXPECT_EQ(rebuilt->getPropertyReal64(strings::SimTimeOfNewestPoint), 3.5);
    EXPECT_EQ(rebuilt->getPropertyInt32(strings::NumBytesInLastChunk), 16);
    // The hidden signal does have a chunk and still reads 0. So writing a chunk leaves this field
    // alone, and the update passes hidden signals over.
    for (const int untouched : {hidden, withoutChunks}) {
        EXPECT_EQ(row(untouched, strings::Signal)->getPropertyInt32(strings::LastChunkIndex), 0) << untouched;
    }
}

// Three checked signals, of which one is hidden and one lies in another run; the differing marks
// 5, 2 and 1 show that the other two are untouched.
TEST_F(RunContents, UncheckingClearsThePlotsOfTheShownSignalsOnly) {
    const int runID = newRunID();
    const int checked = addSignal(runID, {{strings::Checked, 5}});
    const int hidden = addSignal(runID, {{strings::Checked, 2}, {strings::HideInKIV, 1}});
    const int elsewhere = addSignal(newRunID(), {{strings::Checked, 1}});

    run(runID)->uncheckAllSignals();
    EXPECT_EQ(row(checked, strings::Signal)->getPropertyInt64(strings::Checked), 0);
    EXPECT_EQ(row(hidden, strings::Signal)->getPropertyInt64(strings::Checked), 2);
    EXPECT_EQ(row(elsewhere, strings::Signal)->getPropertyInt64(strings::Checked), 1);
}

TEST_F(RunContents, EveryViewSettingsCopyReachesTheSignalLevelCopy) {
    const boost::shared_ptr<Set> source = run(newRunID());
    const int targetID = newRunID();
    // A leaf with no identity matches nothing: each form lists it unmatched.
    const int leaf = addSignal(targetID);
    const boost::shared_ptr<Set> target = run(targetID);
    std::vector<int> l1, l2, l3, l4, l5, l6;
    std::vector<std::pair<int, int>> pairs;
    // The overloads differ in their flags and in whether they take the list of pairs. The lambdas
    // capture by reference, so all of them write to the same lists.
    const std::vector<std::function<void()>> forms = {
        [&] { source->copyViewSettingsToRun(target.get(), l1, l2, l3, l4, l5, l6, true, false, false); },
        [&] { source->copyViewSettingsToRun(target.get(), l1, l2, l3, l4, l5, l6, pairs, true, false, false); },
        [&] {
            source->copyViewSettingsToRun(target.get(), l1, l2, l3, l4, l5, l6, pairs, true, true, true, true, false,
                                          false, false);
        },
        [&] { source->copyViewSettingsToRunImpl(target.get(), l1, l2, l3, l4, l5, l6, pairs, true, false, false); },
        [&] {
            source->copyViewSettingsToRunImpl(target.get(), l1, l2, l3, l4, l5, l6, pairs, true, true, true, true,
                                              false, false, false);
        },
    };
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // Emptied before each form; otherwise the leaf listed by an earlier form could hide that a
        // later one did nothing.
        l2.clear();
        EXPECT_EQ(raisedId(forms[i]), kNothingRaised) << "form " << i;
        EXPECT_EQ(l2, std::vector<int>{leaf}) << "form " << i;
    }
    // These two are not cleared in the loop, so being empty here holds for the five forms
    // together: nothing was matched by any of them.
    EXPECT_TRUE(l1.empty());
    EXPECT_TRUE(pairs.empty());
}

// For a complex parent the direct children are its real and imaginary parts. The first-level form
// replaces them by their own children.
TEST_F(RunContents, ChildCollectorLooksThroughTheFirstComplexLevel) {
    const int runID = newRunID();
    const int matrix = addSignal(runID, {{strings::HasChildren, 1}});
    const int m1 = addSignal(runID, {{strings::FK_Parent, matrix}});
    const int m2 = addSignal(runID, {{strings::FK_Parent, matrix}});
    const int complexMatrix = addSignal(runID, {{strings::HasChildren, 1}, {strings::Complexity, 1}});
    // The parts carry the complex mark but not the mark for having children; their children are
    // found through the parent link.
    const int re = addSignal(runID, {{strings::FK_Parent, complexMatrix}, {strings::Complexity, 1}});
    const int im = addSignal(runID, {{strings::FK_Parent, complexMatrix}, {strings::Complexity, 1}});
    const int re1 = addSignal(runID, {{strings::FK_Parent, re}});
    const int im1 = addSignal(runID, {{strings::FK_Parent, im}});
    const int im2 = addSignal(runID, {{strings::FK_Parent, im}});

    struct Case {
        int signal;
        bool firstLevel;
        std::vector<int> expected;
    };
    // The complex parent gives the elements of the real part, then those of the imaginary part, or
    // just the two parts when the flag is off. A signal without children and an id that does not
    // exist both give an empty list, not an error.
    const std::vector<Case> cases = {
        {matrix, true, {m1, m2}},
        {complexMatrix, true, {re1, im1, im2}},
        {complexMatrix, false, {re, im}},
        {m1, true, {}},
        {im2 + 1000, true, {}},
    };
    for (const Case& c : cases) {
        Refs out;
        kiv::collectChildSignalRefs(repo(), c.signal, out, c.firstLevel);
        EXPECT_EQ(idsOf(out), c.expected) << "signal " << c.signal << " first level " << c.firstLevel;
    }
}

}  // namespace
}  // namespace kivtest

/*
 * Checks the ways in which runs leave a repository: full removal, lightweight removal that only
 * marks a run, the purge of marked runs, and the removal of a whole instance. Lightweight removal
 * hides the run and drops its number but keeps the data, which the purge deletes later. The tests
 * place runs and records of this instance beside those of another and check what goes and what
 * stays. The recorded host calls show which removals are announced. The last tests cover when an
 * instance record may go and when a repository counts as empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/RunRemovalFixture.hpp"
#include "kivstore/Objects/Signal.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

using RunRemoval = RunRemovalTest;

// Another instance than the fixture's own; records under it show whether an operation keeps to the
// instance it was asked for.
constexpr std::int64_t kOther = 77;

// A second run with a signal of its own is kept throughout, so that a removal reaching beyond its
// own run would be noticed.
TEST_F(RunRemoval, RemoveDeletesTheRunAndAllThatHangsOnIt) {
    const std::unique_ptr<Set> kept = runOf(Set::kiv);
    const int keptSignal = addSignal(kept->getID());
    const std::unique_ptr<Set> run = runOf(Set::kiv, u"m");
    const int runID = run->getID();
    run->setSimMode("normal");
    run->setMetaData("entry", orq::ConstValue(std::int32_t(3)));
    int harness = 0;
    // The links run in both directions: the run refers to its test harness data, while the input
    // metadata refers to the run. Removal has to follow the first and search for the second.
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> testData = repo().createObject(strings::TestHarnessData, false);
        row(runID)->setPropertyObject(strings::TestHarnessDataID, *testData);
        harness = testData->getObjectID();
        const orq::ObjectHandle handle = row(runID)->getObjRef();
        repo().createObject(strings::InputMetaData, {kiv::PropertySpec(strings::DataSet, &handle, kiv::PropObjectRef)},
                            false);
    });
    const std::vector<int> signals = {addSignal(runID), addSignal(runID)};
    ASSERT_TRUE(Set::isRunIDValid(runID));

    run->remove();

    EXPECT_FALSE(exists(runID, strings::DataSet));
    EXPECT_FALSE(Set::isRunIDValid(runID));
    EXPECT_EQ(numberRecord(runID), -1);
    EXPECT_FALSE(exists(harness, strings::TestHarnessData));
    EXPECT_TRUE(rows(strings::MetaData, {is(strings::FK_ParentID, std::int32_t(runID))}).empty());
    for (const int id : signals) EXPECT_FALSE(exists(id, strings::Signal));
    EXPECT_TRUE(rows(strings::InputMetaData).empty());
    // Only the kept run's metadata row is left.
    ASSERT_EQ(rows(strings::OutputMetaData).size(), 1u);
    EXPECT_TRUE(exists(kept->getID(), strings::DataSet));
    EXPECT_TRUE(exists(keptSignal, strings::Signal));
    EXPECT_NE(numberRecord(kept->getID()), -1);
}

TEST_F(RunRemoval, OnlyInspectorRunsAreAnnouncedBeforeTheirRemoval) {
    struct Case {
        Set::Application application;
        bool announced;
    };
    for (const Case& c : {Case{Set::kiv, true}, Case{Set::ondulon, false}, Case{Set::KIVComparison, false},
                          Case{Set::CustomApp, false}}) {
        SCOPED_TRACE(c.application);
        // Calls recorded for earlier cases would otherwise be counted with those of this one.
        host().clearCalls();
        std::unique_ptr<Set> run = runOf(c.application);
        const int runID = run->getID();
        // The notice comes while the run still exists.
        host().on(kPreDelete, [&, runID](int, const hostfn::Inputs&) {
            EXPECT_TRUE(exists(runID, strings::DataSet));
            return hostfn::Outputs();
        });
        run->remove();
        EXPECT_FALSE(exists(runID, strings::DataSet));
        EXPECT_EQ(announcedRuns(), c.announced ? std::vector<int>{runID} : std::vector<int>{});
    }
}

TEST_F(RunRemoval, AFailingNoticeStillRemovesTheRun) {
    // An error raised by the host during the notice must neither reach the caller nor stop the
    // removal.
    host().fails(kPreDelete, textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    std::unique_ptr<Set> run = runOf(Set::kiv);
    const int runID = run->getID();
    run->remove();
    EXPECT_FALSE(exists(runID, strings::DataSet));
}

TEST_F(RunRemoval, LightweightRemovalMarksTheRunAndKeepsItsData) {
    for (const bool notify : {false, true}) {
        SCOPED_TRACE(notify);
        host().clearCalls();
        std::unique_ptr<Set> run = runOf(Set::kiv);
        const int runID = run->getID();
        // Set beforehand so that the reset to 0 is visible; the run should end up marked for
        // delete and no longer be the prior overwritten run.
        setInt(runID, strings::PriorOverwrittenRun, 1);
        const int signal = addSignal(runID);

        run->lightweightRemove(notify);

        EXPECT_EQ(announcedRuns(), notify ? std::vector<int>{runID} : std::vector<int>{});
        EXPECT_EQ(intOf(runID, strings::MarkedForDelete), 1);
        EXPECT_EQ(intOf(runID, strings::Visible), 1);
        EXPECT_EQ(intOf(runID, strings::PriorOverwrittenRun), 0);
        // The signal still points to its run: the data stays until a purge, while the number
        // record goes at once.
        EXPECT_EQ(intOf(signal, strings::FK_SetID, strings::Signal), runID);
        EXPECT_EQ(numberRecord(runID), -1);
        EXPECT_FALSE(Set::isRunIDValid(runID));
        // Each run has one output metadata row, so equal counts show that marking deleted neither
        // kind, also in the second pass when an earlier marked run is still there.
        EXPECT_EQ(rows(strings::OutputMetaData, {}).size(), rows(strings::DataSet).size());
    }
    // Other applications are never announced.
    host().clearCalls();
    runOf(Set::ondulon)->lightweightRemove(true);
    EXPECT_TRUE(announcedRuns().empty());
}

TEST_F(RunRemoval, TheActiveRecordGoesOnlyWithItsRun) {
    const std::vector<std::pair<const char*, std::function<void(Set&)>>> removals = {
        {"full", [](Set& run) { run.remove(); }},
        {"lightweight", [](Set& run) { run.lightweightRemove(false); }},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.first);
        std::unique_ptr<Set> active = runOf(Set::kiv, u"model");
        std::unique_ptr<Set> other = runOf(Set::kiv, u"model");
        active->setTargetComputer(u"target");
        other->setTargetComputer(u"target");
        const int record = addActiveRecord(u"model", u"target", kInstance, active->getID());
        // The same run named by an older record of the model: the newer one counts.
        const int older = addActiveRecord(u"model", u"target", kInstance, other->getID());
        // Under the other instance this record is outside the reach of both removals, and it
        // survives even though the run it names is removed.
        inTransaction(repo(),
                      [&] { row(older, strings::ActiveSimulation)->setPropertyInt64(strings::InstanceID, kOther); });

        // This run shares model and target computer with the active one, so a match on those two
        // alone would delete the record wrongly; the run it names has to match as well.
        removal.second(*other);
        EXPECT_TRUE(exists(record, strings::ActiveSimulation));
        removal.second(*active);
        EXPECT_FALSE(exists(record, strings::ActiveSimulation));
        EXPECT_TRUE(exists(older, strings::ActiveSimulation));
    }
}

TEST_F(RunRemoval, OverwriteRecordsGoOnlyWithTheOverwriteRun) {
    std::unique_ptr<Set> overwrite = runOf(Set::kiv);
    std::unique_ptr<Set> other = runOf(Set::kiv);
    overwrite->setOverWrite(true);
    // A record of the other instance has to outlast the removal of this instance's overwrite run.
    addRecordOf(strings::OverwriteSet, kOther);

    other->lightweightRemove(false);
    EXPECT_EQ(countOf(strings::OverwriteSet, kInstance), 1u);
    overwrite->lightweightRemove(false);
    EXPECT_EQ(countOf(strings::OverwriteSet, kInstance), 0u);
    EXPECT_EQ(countOf(strings::OverwriteSet, kOther), 1u);
}

TEST_F(RunRemoval, PurgeRemovesMarkedRunsAndThePriorOverwrittenRunOfThisInstance) {
    std::unique_ptr<Set> marked = runOf(Set::kiv);
    std::unique_ptr<Set> prior = runOf(Set::kiv);
    std::unique_ptr<Set> shown = runOf(Set::kiv);
    std::unique_ptr<Set> elsewhere = runOf(Set::kiv);
    const int markedSignal = addSignal(marked->getID());
    const int shownSignal = addSignal(shown->getID());
    // The four runs cover one condition each: marked by a lightweight removal, flagged as the
    // prior overwritten run without a mark, neither of the two, and marked but owned by another
    // instance. The purge takes the first two.
    marked->lightweightRemove(false);
    setInt(prior->getID(), strings::PriorOverwrittenRun, 1);
    elsewhere->setInstanceID(kOther);
    setInt(elsewhere->getID(), strings::MarkedForDelete, 1);

    Set::removeRunsMarkedForDelete(repo());

    EXPECT_FALSE(exists(marked->getID(), strings::DataSet));
    EXPECT_FALSE(exists(markedSignal, strings::Signal));
    EXPECT_FALSE(exists(prior->getID(), strings::DataSet));
    EXPECT_TRUE(exists(shown->getID(), strings::DataSet));
    EXPECT_TRUE(exists(shownSignal, strings::Signal));
    EXPECT_TRUE(exists(elsewhere->getID(), strings::DataSet));
    // The first run was removed without notice and the purge adds none, although these are runs of
    // the application that full removal announces.
    EXPECT_TRUE(announcedRuns().empty());
}

// No run is marked here, so everything that disappears goes through the sweeps that follow the
// deletion of runs. They remove output metadata without a run, and units and data types that no
// signal uses.
TEST_F(RunRemoval, EmptyPurgeStillSweepsMetadataAndUnits) {
    std::unique_ptr<Set> run = runOf(Set::kiv);
    const int signal = addSignal(run->getID());
    // A metadata row whose run went without it.
    int orphanOutput = 0;
    // The run row is removed directly after the metadata row that refers to it is created, which
    // leaves that row orphaned.
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> gone = repo().createObject(strings::DataSet, false);
        const orq::ObjectHandle handle = gone->getObjRef();
        orphanOutput = repo()
                           .createObject(strings::OutputMetaData,
                                         {kiv::PropertySpec(strings::DataSet, &handle, kiv::PropObjectRef)}, true)
                           ->getObjectID();
        gone->removeObject();
    });
    const auto addUnit = [&](std::int32_t checksum) {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> unit = repo().createObject(strings::Unit, false);
            unit->setPropertyInt32(strings::Checksum, checksum);
            id = unit->getObjectID();
        });
        return id;
    };
    int unusedType = 0;
    inTransaction(repo(), [&] { unusedType = repo().createObject(strings::DataType, false)->getObjectID(); });
    // Signals refer to units by checksum and through two properties: 11 is used as the unit and 12
    // as the display unit, while nothing refers to 13. A sweep that looked at the first property
    // alone would delete 12 as well.
    const int unitInUse = addUnit(11);
    const int displayUnitInUse = addUnit(12);
    const int unused = addUnit(13);
    setInt(signal, strings::UnitsChecksum, 11, strings::Signal);
    setInt(signal, strings::DisplayUnitsChecksum, 12, strings::Signal);

    Set::removeRunsMarkedForDelete(repo());

    EXPECT_FALSE(exists(orphanOutput, strings::OutputMetaData));
    // The one row left belongs to the run that still exists.
    EXPECT_EQ(rows(strings::OutputMetaData).size(), 1u);
    EXPECT_TRUE(exists(unitInUse, strings::Unit));
    EXPECT_TRUE(exists(displayUnitInUse, strings::Unit));
    EXPECT_FALSE(exists(unused, strings::Unit));
    EXPECT_FALSE(exists(unusedType, strings::DataType));
    EXPECT_TRUE(exists(signal, strings::Signal));
}

// What happens to a run depends on its application: the kiv and KIVComparison runs go with their
// signals, while the ondulon and CustomApp runs stay although their instance is removed.
TEST_F(RunRemoval, InstanceRemovalDeletesInspectorRunsAndTheInstancesRecords) {
    addInstance(kOther, true);
    const int kivRun = runIn(kOther, Set::kiv);
    const int comparison = runIn(kOther, Set::KIVComparison);
    const int ondulon = runIn(kOther, Set::ondulon);
    const int custom = runIn(kOther, Set::CustomApp);
    const int kivSignal = addSignal(kivRun);
    const int ondulonSignal = addSignal(ondulon);
    const std::vector<std::string> perInstance = {strings::OverwriteSet, strings::RunNumberByRunID,
                                                  strings::MinMaxOrderIndex, strings::PlottedComparisonSignal};
    // A record of every class is added for both instances, so a deletion that ignored the instance
    // would empty the second count too.
    for (const std::string& className : perInstance) {
        addRecordOf(className, kOther);
        addRecordOf(className, kInstance);
    }

    inTransaction(repo(), [&] { Set::removeInstance(repo(), kOther); });

    EXPECT_FALSE(exists(kivRun, strings::DataSet));
    EXPECT_FALSE(exists(comparison, strings::DataSet));
    EXPECT_FALSE(exists(kivSignal, strings::Signal));
    EXPECT_TRUE(exists(ondulon, strings::DataSet));
    EXPECT_TRUE(exists(custom, strings::DataSet));
    EXPECT_TRUE(exists(ondulonSignal, strings::Signal));
    for (const std::string& className : perInstance) {
        SCOPED_TRACE(className);
        EXPECT_EQ(countOf(className, kOther), 0u);
        EXPECT_NE(countOf(className, kInstance), 0u);
    }
    EXPECT_FALSE(hasInstanceRecord(kOther));
    EXPECT_TRUE(announcedRuns().empty());
}

// An instance record may go once the instance is closed and has no test results. Instance 1, the
// one fast-mode runs are stored under, keeps its record even when closed.
TEST_F(RunRemoval, InstanceRecordStaysWhileSomethingNeedsIt) {
    struct Case {
        const char* name;
        std::int64_t instance;
        bool closed;
        bool hasResults;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"closed", 80, true, false, true},
        {"fast-mode process", 1, true, false, false},
        {"open", 81, false, false, false},
        {"with test results", 82, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addInstance(c.instance, c.closed);
        if (c.hasResults) addRecordOf("qtr.ResultObject", c.instance);
        // The question is asked before the removal, and both have to agree: removeInstance drops
        // the record exactly where the answer was yes.
        EXPECT_EQ(Set::okToRemoveFromInstanceTable(repo(), c.instance), c.removed);
        inTransaction(repo(), [&] { Set::removeInstance(repo(), c.instance); });
        EXPECT_EQ(hasInstanceRecord(c.instance), !c.removed);
    }
}

TEST_F(RunRemoval, RepositoryIsEmptyUntilSomethingWorthKeepingExists) {
    EXPECT_TRUE(Set::repositoryIsEmpty(repo()));
    // Runs only marked for the purge do not count, nor other instances' runs.
    runOf(Set::kiv)->lightweightRemove(false);
    runOf(Set::kiv)->setInstanceID(kOther);
    addInstance(kOther, true);
    EXPECT_TRUE(Set::repositoryIsEmpty(repo()));

    // Each entry creates one thing that makes the repository count as in use and returns the
    // action that undoes it. The returned lambdas copy the id, because the variable it comes from
    // is gone by the time they run.
    const std::vector<std::pair<const char*, std::function<std::function<void()>()>>> keepers = {
        {"unmarked run",
         [&] {
             // The Set object is temporary and its row outlives it. Marking that row is enough as
             // the undo, since marked runs do not count.
             const int id = newRun()->getID();
             return [this, id] { setInt(id, strings::MarkedForDelete, 1); };
         }},
        {"test suite",
         [&] {
             int id = 0;
             inTransaction(repo(), [&] { id = repo().createObject("qtr.TestSuite", false)->getObjectID(); });
             return [this, id] { inTransaction(repo(), [&] { repo().removeObject(id, "qtr.TestSuite"); }); };
         }},
        {"second open instance",
         [&] {
             // This instance is open, unlike the closed one added above, which left the repository
             // empty.
             addInstance(90, false);
             return [this] {
                 inTransaction(repo(), [&] {
                     repo().deleteRecord(
                         repo().findRecords(strings::InstanceID, strings::IDLower, std::int64_t(90))[0]);
                 });
             };
         }},
    };
    for (const auto& keeper : keepers) {
        SCOPED_TRACE(keeper.first);
        const std::function<void()> undo = keeper.second();
        EXPECT_FALSE(Set::repositoryIsEmpty(repo()));
        undo();
        // Being empty again after the undo shows that this entry alone made the difference, and
        // gives the next one a clean start.
        EXPECT_TRUE(Set::repositoryIsEmpty(repo()));
    }
}

}  // namespace
}  // namespace kivtest

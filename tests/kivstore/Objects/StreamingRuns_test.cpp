/*
 * Checks how the run that a model streams into is found or made. A pending record is tried first
 * and its run taken over; a simulation then looks for the newest active record of its model,
 * target computer and instance, and a new run is made if there is none to use. Custom applications
 * get neither an active record nor a run number. The tests write records and runs straight into
 * the repository, call the lookups, and then compare the returned run, the created output and the
 * rows left behind.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/Objects/StreamingSetUtils.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::SetParams;
using kiv::StreamingSetUtils;
namespace strings = kiv::strings;
using SetPtr = boost::shared_ptr<Set>;

// The helpers work on repository rows directly, past the streaming functions, which allows states
// such as a record whose run has been removed.
class StreamingRuns : public RunsTest {
protected:
    // An instance other than kInstance, for rows that lookups of this instance must pass over.
    static constexpr std::int64_t kOtherInstance = 77;

    // An ActiveSimulation or PendingSimulation record naming the run.
    int addRecord(const std::string& className, int runID, const std::u16string& model = u"m",
                  const std::u16string& target = u"rig", std::int64_t instance = kInstance) {
        int id = 0;
        // The properties are written in the same transaction as the new row, so no half-filled
        // record is ever committed.
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> record = repo().createObject(className, false);
            record->setPropertyUString(strings::Model, model);
            record->setPropertyUString(strings::TargetComputer, target);
            record->setPropertyInt64(strings::InstanceID, instance);
            // The run's row must still exist here, since the record refers to the object itself.
            // To get a record without a run, add the record first and call removeRow afterwards.
            record->setPropertyObject(strings::RunID, *row(runID));
            id = record->getObjectID();
        });
        return id;
    }

    // Removes the run's row alone; records that name it stay, which the tests for lost runs rely
    // on.
    void removeRow(int id) {
        inTransaction(repo(), [&] { row(id)->removeObject(); });
    }

    std::vector<int> recordIDs(const std::string& className) {
        std::vector<int> ids;
        for (const auto& r : rows(className)) ids.push_back(r->getObjectID());
        return ids;
    }

    // Gives 0 for a missing run, so a failed lookup shows up as a failed comparison and not as a
    // crash.
    static int idOf(const SetPtr& run) { return run ? run->getID() : 0; }

    int flag(int runID, const std::string& property) { return row(runID)->getPropertyInt32(property); }

    // The parameter that separates a custom application from a simulation; the rest keep their
    // defaults.
    static SetParams customApp() {
        SetParams params;
        params.isSimulationRun = false;
        return params;
    }
};

TEST_F(StreamingRuns, ASimulationRunIsMadeOnceAndThenFoundByItsActiveRecord) {
    SetParams params;
    params.simMode = "external";
    bool created = false;
    // Nothing is stored for this model yet, so the call has to make the run, its number and its
    // active record.
    const SetPtr first = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", params, created);
    ASSERT_TRUE(first);
    EXPECT_TRUE(created);
    EXPECT_EQ(first->getModel(), u"m");
    EXPECT_EQ(first->getTargetComputer(), u"rig");
    EXPECT_TRUE(first->isActivelyStreaming());
    EXPECT_EQ(first->getSimMode(), "external");
    // The mode can also be read by run id alone, without a Set object.
    EXPECT_EQ(Set::getCachedRunSimMode(first->getID()), "external");
    EXPECT_EQ(first->getApplication(), Set::kiv);
    EXPECT_EQ(numberRecord(first->getID()), 1);
    EXPECT_FALSE(first->getOverWrite());

    Rows active = rows(strings::ActiveSimulation);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]->getPropertyUString(strings::Model), u"m");
    EXPECT_EQ(active[0]->getPropertyUString(strings::TargetComputer), u"rig");
    EXPECT_EQ(active[0]->getPropertyInt64(strings::InstanceID), kInstance);
    // Starts at a value that is no record id, so the comparison below proves the lookup has
    // written it.
    int recordID = -1;
    EXPECT_EQ(idOf(Set::getActiveSimulationSet(repo(), u"m", u"rig", &recordID)), first->getID());
    EXPECT_EQ(recordID, active[0]->getObjectID());

    // The variable still holds true from the first call, so the output must be written on the
    // found path as well.
    const SetPtr second = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", params, created);
    EXPECT_FALSE(created);
    EXPECT_EQ(idOf(second), first->getID());
    // The second call must leave no extra run or record behind.
    EXPECT_EQ(rows(strings::DataSet).size(), 1u);
    EXPECT_EQ(rows(strings::ActiveSimulation).size(), 1u);

    // Another computer is another stream.
    const SetPtr elsewhere = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"lab", params, created);
    // The active record is looked up by model and target computer together, so the same model on
    // another computer does not find the first run.
    EXPECT_TRUE(created);
    EXPECT_NE(idOf(elsewhere), first->getID());
}

TEST_F(StreamingRuns, TheShortFormStreamsASimulationWithoutModeOrOverwrite) {
    const SetPtr run = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->getSimMode(), "");
    EXPECT_FALSE(run->getOverWrite());
    EXPECT_EQ(rows(strings::ActiveSimulation).size(), 1u);
    // The short form uses the same lookup, so a second call finds the run again.
    EXPECT_EQ(idOf(StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig")), run->getID());
}

TEST_F(StreamingRuns, OverwriteMakesTheRunTheOverwriteRun) {
    SetParams params;
    params.overWrite = true;
    bool created = false;
    const SetPtr run = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", params, created);
    // The repository remembers one overwrite run by id, and making the run with the parameter set
    // is enough to put it there.
    EXPECT_EQ(Set::getOverWriteSetID(repo()), idOf(run));
}

TEST_F(StreamingRuns, CustomApplicationRunsAreNewEachCallWithoutNumberOrRecord) {
    bool created = false;
    const SetPtr first = StreamingSetUtils::getStreamingSetForModel(repo(), u"app", u"", customApp(), created);
    EXPECT_TRUE(created);
    // Repeats the first call exactly. With no active record written, there is nothing by which the
    // first run could be found again.
    const SetPtr second = StreamingSetUtils::getStreamingSetForModel(repo(), u"app", u"", customApp(), created);
    EXPECT_TRUE(created);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->getID(), second->getID());
    for (const SetPtr& run : {first, second}) {
        EXPECT_EQ(run->getApplication(), Set::CustomApp);
        EXPECT_EQ(flag(run->getID(), strings::IsActivelyStreamingCustomApp), 1);
        EXPECT_TRUE(run->isActivelyStreaming());
        // Here -1 means that the run has no number record.
        EXPECT_EQ(numberRecord(run->getID()), -1);
    }
    EXPECT_TRUE(rows(strings::ActiveSimulation).empty());
}

// The order of the records decides, not that of the runs: the last matching record names the run
// made first, so that run wins.
TEST_F(StreamingRuns, TheNewestActiveRecordDecides) {
    const std::unique_ptr<Set> older = newRun();
    const std::unique_ptr<Set> newer = newRun();
    addRecord(strings::ActiveSimulation, newer->getID());
    const int newest = addRecord(strings::ActiveSimulation, older->getID());
    // Other instances' records and other models do not count.
    addRecord(strings::ActiveSimulation, newer->getID(), u"m", u"rig", kOtherInstance);
    addRecord(strings::ActiveSimulation, newer->getID(), u"other");

    int recordID = 0;
    EXPECT_EQ(idOf(Set::getActiveSimulationSet(repo(), u"m", u"rig", &recordID)), older->getID());
    EXPECT_EQ(recordID, newest);
    // Starts as true, so a call that finds a run must set it to false.
    bool created = true;
    const SetPtr run = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", SetParams(), created);
    EXPECT_FALSE(created);
    EXPECT_EQ(idOf(run), older->getID());
    // Found runs are taken as they are.
    EXPECT_FALSE(run->isActivelyStreaming());
}

TEST_F(StreamingRuns, ARecordWhoseRunIsGone) {
    const std::unique_ptr<Set> gone = newRun();
    const int goneID = gone->getID();
    const int record = addRecord(strings::ActiveSimulation, goneID);
    // The record now names a row that no longer exists.
    removeRow(goneID);

    // The lookups give no run, keep the record id given and the record.
    int recordID = 5;
    // A record without its run leaves the output at 5. A lookup that finds no record at all, as
    // for u"none" below, sets it to 0, so the two failures can be told apart.
    EXPECT_FALSE(Set::getActiveSimulationSet(repo(), u"m", u"rig", &recordID));
    EXPECT_EQ(recordID, 5);
    EXPECT_EQ(recordIDs(strings::ActiveSimulation), std::vector<int>{record});
    recordID = 5;
    EXPECT_FALSE(Set::getActiveSimulationSet(repo(), u"none", u"rig", &recordID));
    EXPECT_EQ(recordID, 0);

    // The streaming run replaces it.
    bool created = false;
    const SetPtr run = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", SetParams(), created);
    EXPECT_TRUE(created);
    ASSERT_TRUE(run);
    Rows active = rows(strings::ActiveSimulation);
    ASSERT_EQ(active.size(), 1u);
    // The old record is not pointed at the new run: it goes, and a new one with another id takes
    // its place.
    EXPECT_NE(active[0]->getObjectID(), record);
    // The record id is optional, and a null pointer skips it.
    EXPECT_EQ(idOf(Set::getActiveSimulationSet(repo(), u"m", u"rig", nullptr)), run->getID());
}

// Unlike a lost active run, a lost pending run is not replaced. The call returns no run, reports
// that none was created and leaves no rows, so a caller has to be ready for a null result.
TEST_F(StreamingRuns, APendingRecordWhoseRunIsGoneIsDroppedAndGivesNoRun) {
    const std::unique_ptr<Set> gone = newRun();
    const int goneID = gone->getID();
    addRecord(strings::PendingSimulation, goneID);
    removeRow(goneID);

    EXPECT_FALSE(Set::getPendingSimulationSet(repo(), u"m", u"rig"));
    // Starts as true because false must be written even when no run is returned.
    bool created = true;
    EXPECT_FALSE(StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", SetParams(), created));
    EXPECT_FALSE(created);
    EXPECT_TRUE(rows(strings::PendingSimulation).empty());
    EXPECT_TRUE(rows(strings::ActiveSimulation).empty());
    EXPECT_TRUE(rows(strings::DataSet).empty());
}

TEST_F(StreamingRuns, APreparedRunStreamsAndIsNoLongerPending) {
    const std::unique_ptr<Set> prepared = newRun();
    const std::unique_ptr<Set> streaming = newRun();
    // An active record for the same model and computer is there on purpose: the pending run must
    // win over it.
    addRecord(strings::ActiveSimulation, streaming->getID());
    addRecord(strings::PendingSimulation, prepared->getID());
    EXPECT_EQ(idOf(Set::getPendingSimulationSet(repo(), u"m", u"rig")), prepared->getID());

    bool created = true;
    const SetPtr run = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"rig", SetParams(), created);
    EXPECT_FALSE(created);
    EXPECT_EQ(idOf(run), prepared->getID());
    EXPECT_TRUE(run->isActivelyStreaming());
    EXPECT_EQ(run->getModel(), u"m");
    EXPECT_TRUE(rows(strings::PendingSimulation).empty());
    // The active lookup no longer gives the run that was streaming before, but the prepared one.
    EXPECT_EQ(idOf(Set::getActiveSimulationSet(repo(), u"m", u"rig", nullptr)), prepared->getID());
    // The prepared run was numbered first and keeps that number when it starts to stream.
    EXPECT_EQ(numberRecord(prepared->getID()), 1);
}

// A custom run has no number, so a prepared run must give up the one it holds. The counter steps
// back only if that number was the highest; otherwise a later run already has a higher one, and
// stepping back would hand it out twice.
TEST_F(StreamingRuns, APreparedCustomRunGivesItsNumberBackOnlyFromTheTop) {
    struct Case {
        const char* what;
        bool laterRun;  // a run numbered after the prepared one
        int counter;
    };
    for (const Case& c : {Case{"highest", false, 1}, Case{"below a later run", true, 3}}) {
        SCOPED_TRACE(c.what);
        // Removes the number records left by the previous case, so numbering starts again at 1 and
        // the expected counters hold for both.
        inTransaction(repo(), [&] {
            for (auto& r : rows(strings::RunNumberByRunID)) r->removeObject();
        });
        const std::unique_ptr<Set> before = newRun();
        const std::unique_ptr<Set> prepared = newRun();
        std::unique_ptr<Set> later;
        if (c.laterRun) later = newRun();
        // The runs are numbered before = 1, prepared = 2 and, in the second case, later = 3.
        addRecord(strings::PendingSimulation, prepared->getID(), u"app");

        bool created = true;
        const SetPtr run = StreamingSetUtils::getStreamingSetForModel(repo(), u"app", u"rig", customApp(), created);
        EXPECT_FALSE(created);
        EXPECT_EQ(idOf(run), prepared->getID());
        EXPECT_EQ(run->getApplication(), Set::CustomApp);
        EXPECT_EQ(flag(prepared->getID(), strings::IsActivelyStreamingCustomApp), 1);
        EXPECT_EQ(numberRecord(prepared->getID()), -1);
        // Id 0 holds the counter. Giving back 2 as the highest number leaves 1; with a later run
        // numbered 3 the counter stays at 3, and 2 remains a gap.
        EXPECT_EQ(numberRecord(0), c.counter);
        EXPECT_EQ(numberRecord(before->getID()), 1);
        EXPECT_TRUE(rows(strings::ActiveSimulation).empty());
        EXPECT_TRUE(rows(strings::PendingSimulation).empty());
    }
}

TEST_F(StreamingRuns, TheHandleLookupMatchesTheHandleExactly) {
    const std::unique_ptr<Set> run = newRun();
    const int record = addRecord(strings::ActiveSimulation, run->getID(), u"m", u"rig");
    // addRecord does not write a handle, so it is added in a transaction of its own.
    inTransaction(repo(),
                  [&] { row(record, strings::ActiveSimulation)->setPropertyReal64(strings::ModelHandle, 2.5); });
    EXPECT_EQ(idOf(Set::getActiveSimulationSet(repo(), 2.5, u"rig")), run->getID());
    // The handle is compared without tolerance, and the next line shows that the target computer
    // must match too.
    EXPECT_FALSE(Set::getActiveSimulationSet(repo(), 2.5000001, u"rig"));
    EXPECT_FALSE(Set::getActiveSimulationSet(repo(), 2.5, u""));
}

// An empty target computer is a value like any other: it matches itself and is no wildcard for
// u"rig".
TEST_F(StreamingRuns, AnEmptyTargetComputerIsFoundAgain) {
    bool created = false;
    const SetPtr first = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"", SetParams(), created);
    EXPECT_TRUE(created);
    const SetPtr second = StreamingSetUtils::getStreamingSetForModel(repo(), u"m", u"", SetParams(), created);
    EXPECT_FALSE(created);
    EXPECT_EQ(idOf(second), idOf(first));
    EXPECT_FALSE(Set::getActiveSimulationSet(repo(), u"m", u"rig", nullptr));
}

// The last argument of addRunRow sets the place in the list. The row with -3 is added second but
// must come before the one with 9, so neither row id nor time of creation gives the order.
TEST_F(StreamingRuns, StreamingRunIDsFollowTheListOrderOfThisInstance) {
    const int late = addRunRow(kInstance, Set::kiv, 9);
    const int early = addRunRow(kInstance, Set::kiv, -3);
    addRunRow(kInstance, Set::kiv, 0);  // not streaming
    // This row streams as well, so its instance alone keeps it out of the result.
    const int foreign = addRunRow(kOtherInstance, Set::kiv, 1);
    inTransaction(repo(), [&] {
        for (const int id : {late, early, foreign}) row(id)->setPropertyInt32(strings::IsActivelyStreaming, 1);
    });
    EXPECT_EQ(StreamingSetUtils::getAllStreamingRunIDs(repo()), (std::vector<std::int32_t>{early, late}));
}

// Both streaming flags are cleared on custom application runs, whichever instance they belong to.
// A streaming simulation keeps its flag, so the call must not simply reset the property on all
// runs.
TEST_F(StreamingRuns, CustomApplicationStreamingEndsInEveryInstance) {
    const int mine = addRunRow(kInstance, Set::CustomApp, 0);
    const int foreign = addRunRow(kOtherInstance, Set::CustomApp, 0);
    const int simulation = addRunRow(kInstance, Set::kiv, 0);
    inTransaction(repo(), [&] {
        for (const int id : {mine, foreign, simulation}) row(id)->setPropertyInt32(strings::IsActivelyStreaming, 1);
        for (const int id : {mine, foreign}) row(id)->setPropertyInt32(strings::IsActivelyStreamingCustomApp, 1);
    });
    StreamingSetUtils::markCustomAppSetsAsInactive(repo());
    for (const int id : {mine, foreign}) {
        EXPECT_EQ(flag(id, strings::IsActivelyStreaming), 0) << id;
        EXPECT_EQ(flag(id, strings::IsActivelyStreamingCustomApp), 0) << id;
    }
    EXPECT_EQ(flag(simulation, strings::IsActivelyStreaming), 1);
}

}  // namespace
}  // namespace kivtest

/*
 * Checks how run numbers are given out, changed, lowered and recalculated, how a run of the
 * fast-mode instance is taken over, and how one run is chosen as the overwrite run. The counter is
 * a RunNumberByRunID record like those of the runs, stored under run id 0, and the next run gets
 * its value plus one. RunNumbers and OverwriteRuns work in the fixture's repository, while
 * MainRepositoryNumbers uses the thread's main one. Most tests act through Set and then read the
 * stored rows directly.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

using RunNumbers = RunsTest;

// Of runs 1, 2 and 3, removing the number of the third lowers the counter from 3 to 2, and the
// next run is 3 again. Removing that of the second leaves 3 in use, so the counter stays at 3, the
// next run is 4 and the gap at 2 remains.
TEST_F(RunNumbers, RecalculationReusesOnlyNumbersFreedAtTheTop) {
    struct Case {
        int removed;  // index of the run whose number goes
        int counter;
        int next;
    };
    for (const Case& c : {Case{2, 2, 3}, Case{1, 3, 4}}) {
        SCOPED_TRACE(c.removed);
        // Clearing the class drops the counter together with the run numbers, so the second case
        // starts again at 1 although the runs of the first still exist.
        inTransaction(repo(), [&] {
            for (auto& record : rows(strings::RunNumberByRunID)) record->removeObject();
        });
        std::vector<std::unique_ptr<Set>> runs;
        for (int i = 0; i < 3; ++i) runs.push_back(newRun());
        runs[static_cast<std::size_t>(c.removed)]->removeRunNumber();
        // A run without a number record reads as 1, so this value does not tell it apart from the
        // real first run.
        EXPECT_EQ(runs[static_cast<std::size_t>(c.removed)]->getRunNumber(), 1);
        // Removing a number leaves the counter alone; it takes the recalculation to lower it.
        EXPECT_EQ(numberRecord(0), 3);
        Set::recalcNextRunNumber(repo());
        EXPECT_EQ(numberRecord(0), c.counter);
        EXPECT_EQ(newRun()->getRunNumber(), c.next);
    }
}

TEST_F(RunNumbers, RecalculationCreatesNoCounter) {
    Set::recalcNextRunNumber(repo());
    EXPECT_EQ(numberRecord(0), -1);
}

TEST_F(RunNumbers, SetRunNumberChangesOnlyARunThatHasOne) {
    const std::unique_ptr<Set> numbered = newRun();
    const std::unique_ptr<Set> unnumbered = newRun(false);
    numbered->setRunNumber(40);
    unnumbered->setRunNumber(41);
    EXPECT_EQ(numbered->getRunNumber(), 40);
    // Setting a number updates an existing record but does not create one, so -1, meaning no
    // record, is still found.
    EXPECT_EQ(numberRecord(unnumbered->getID()), -1);
}

// The calling thread's main repository, which decrementRunNumbers and the
// adoption of fast-mode runs work in.
class MainRepositoryNumbers : public RunsTest {
protected:
    kiv::ObjectManager& mainRepo() {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    // Gives the number stored for the run in the main repository, or the counter for run id 0, and
    // -1 when this instance has no such record.
    int mainNumber(int runID) {
        Refs found;
        mainRepo().findObjects(strings::RunNumberByRunID,
                               {is(strings::FK_SetID, std::int32_t(runID)),
                                is(strings::InstanceID, static_cast<std::int64_t>(mainRepo().getInstanceID()))},
                               found);
        return found.empty() ? -1 : found.front().getPropertyInt32(strings::RunNumber);
    }
};

TEST_F(MainRepositoryNumbers, DecrementLowersTheListedRunsAndTheCounterOnce) {
    std::vector<std::unique_ptr<Set>> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(std::make_unique<Set>(true));
    // The numbers start as 1, 2, 3 and 4. The second run goes from 2 to 1; the fourth is listed
    // twice and goes from 4 to 2, one step per mention. The id without a run is passed over, and
    // the counter drops by one for the whole call, from 4 to 3. Numbers can repeat afterwards: the
    // first two runs both have 1.
    Set::decrementRunNumbers({runs[1]->getID(), runs[3]->getID(), runs[3]->getID(), 999999});
    EXPECT_EQ(runs[0]->getRunNumber(), 1);
    EXPECT_EQ(runs[1]->getRunNumber(), 1);
    EXPECT_EQ(runs[2]->getRunNumber(), 3);
    EXPECT_EQ(runs[3]->getRunNumber(), 2);
    EXPECT_EQ(mainNumber(0), 3);
}

TEST_F(MainRepositoryNumbers, DecrementWithNoRunsLeavesTheCounter) {
    const Set first(true);
    const Set second(true);
    // An empty list must not cost the counter its single step, or the next run would be given 2 a
    // second time instead of 3.
    Set::decrementRunNumbers({});
    EXPECT_EQ(mainNumber(0), 2);
    EXPECT_EQ(Set(true).getRunNumber(), 3);
}

TEST_F(MainRepositoryNumbers, AFastModeRunIsAdoptedAtTheTopWithTheNextNumber) {
    const Set own(true);
    own.setOrderIndex(3);
    int fastRun = 0;
    // Builds what a fast-mode process leaves behind: a run and its active simulation record, both
    // under instance 1 and without a run number. The run comes first because the record refers to
    // it.
    inTransaction(mainRepo(), [&] {
        std::unique_ptr<kiv::ObjectRef> run = mainRepo().createObject(strings::DataSet, false);
        run->setPropertyInt64(strings::InstanceID, 1);
        run->setPropertyInt32(strings::OrderIndex, 9);
        fastRun = run->getObjectID();
        std::unique_ptr<kiv::ObjectRef> active = mainRepo().createObject(strings::ActiveSimulation, false);
        active->setPropertyInt64(strings::InstanceID, 1);
        active->setPropertyObject(strings::RunID, *run);
    });

    Set::showSwiftboltRunAtStart(fastRun);
    boost::shared_ptr<Set> adopted;
    ASSERT_TRUE(Set::lookupSet(fastRun, adopted, mainRepo()));
    const auto instance = static_cast<std::int64_t>(mainRepo().getInstanceID());
    EXPECT_EQ(adopted->getObjectReference()->getPropertyInt64(strings::InstanceID), instance);
    // The existing run has number 1, so the adopted one gets 2 and the counter follows. Its stored
    // position 9 is replaced by 0, ahead of the existing run at 3.
    EXPECT_EQ(adopted->getRunNumber(), 2);
    EXPECT_EQ(Set::getHighestRunNumber(mainRepo()), 2);
    EXPECT_EQ(adopted->getOrderIndex(), 0);
    EXPECT_TRUE(Set::isRunIDValid(fastRun));
    Refs active;
    // The active simulation record has to move to this instance together with its run.
    mainRepo().findObjects(strings::ActiveSimulation, {is(strings::InstanceID, instance)}, active);
    EXPECT_EQ(active.size(), 1u);
}

TEST_F(MainRepositoryNumbers, AdoptingAMissingRunFailsAndChangesNothing) {
    const Set own(true);
    EXPECT_EQ(raisedId([&] { Set::showSwiftboltRunAtStart(own.getID() + 1000); }), "kivstore:kvr:NoSuchRun");
    EXPECT_EQ(Set::getHighestRunNumber(mainRepo()), 1);
}

using OverwriteRuns = RunsTest;

TEST_F(OverwriteRuns, TheOverwriteRunFollowsTheLastSetting) {
    const std::unique_ptr<Set> a = newRun();
    const std::unique_ptr<Set> b = newRun();
    EXPECT_EQ(Set::getOverWriteSetID(repo()), 0);
    // Switching the setting off on a run that does not have it is harmless and creates no record.
    a->setOverWrite(false);
    EXPECT_TRUE(rows(strings::OverwriteSet).empty());

    a->setOverWrite(true);
    b->setOverWrite(true);
    EXPECT_FALSE(a->getOverWrite());
    EXPECT_TRUE(b->getOverWrite());
    EXPECT_EQ(Set::getOverWriteSetID(repo()), b->getID());
    ASSERT_EQ(rows(strings::OverwriteSet).size(), 1u);
    EXPECT_EQ(rows(strings::OverwriteSet).front()->getPropertyInt64(strings::InstanceID), kInstance);

    // The record names the other run by now, so switching this one off must leave it in place.
    a->setOverWrite(false);
    EXPECT_EQ(Set::getOverWriteSetID(repo()), b->getID());
    b->setOverWrite(false);
    EXPECT_EQ(Set::getOverWriteSetID(repo()), 0);
    EXPECT_TRUE(rows(strings::OverwriteSet).empty());
}

TEST_F(OverwriteRuns, SeveralRecordsNameNoOverwriteRun) {
    const std::unique_ptr<Set> a = newRun();
    a->setOverWrite(true);
    // A second record for the same instance makes the choice ambiguous; the answer is then no
    // overwrite run at all, even for the run that was set properly.
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> extra = repo().createObject(strings::OverwriteSet, false);
        extra->setPropertyInt64(strings::InstanceID, kInstance);
    });
    EXPECT_FALSE(a->getOverWrite());
    EXPECT_EQ(Set::getOverWriteSetID(repo()), 0);
}

TEST_F(OverwriteRuns, CachingHidesTheOverwriteRunAndMarksThePriorOneForDelete) {
    const std::unique_ptr<Set> prior = newRun();
    const std::unique_ptr<Set> overwrite = newRun();
    row(prior->getID())->setPropertyInt32(strings::PriorOverwrittenRun, 1);
    overwrite->setOverWrite(true);

    // Caching moves the roles on by one: the earlier prior run loses its flag and is marked for
    // delete, and the current overwrite run takes the flag over. Visible is 1 on the run put out
    // of sight, as it is after a lightweight removal.
    EXPECT_EQ(Set::cacheOverwriteRun(repo()), overwrite->getID());
    std::unique_ptr<kiv::ObjectRef> p = row(prior->getID());
    std::unique_ptr<kiv::ObjectRef> o = row(overwrite->getID());
    EXPECT_EQ(p->getPropertyInt32(strings::MarkedForDelete), 1);
    EXPECT_EQ(p->getPropertyInt32(strings::PriorOverwrittenRun), 0);
    EXPECT_FALSE(Set::isRunIDValid(prior->getID()));
    EXPECT_EQ(o->getPropertyInt32(strings::Visible), 1);
    EXPECT_EQ(o->getPropertyInt32(strings::PriorOverwrittenRun), 1);
    EXPECT_EQ(Set::getPriorOverwriteRun(repo())->getID(), overwrite->getID());

    // Again while the record still names the same run.
    EXPECT_EQ(Set::cacheOverwriteRun(repo()), overwrite->getID());
    // On the second call the same run is both the prior run and the one the record names. It is
    // marked for delete in the first role and flagged again in the second, so both properties end
    // as 1.
    EXPECT_EQ(o->getPropertyInt32(strings::MarkedForDelete), 1);
    EXPECT_EQ(o->getPropertyInt32(strings::PriorOverwrittenRun), 1);
}

TEST_F(OverwriteRuns, CachingWithoutARecordHandlesThePriorRunAndGivesZero) {
    const std::unique_ptr<Set> prior = newRun();
    row(prior->getID())->setPropertyInt32(strings::PriorOverwrittenRun, 1);
    // The prior run is dealt with even when there is nothing to take its place; 0 stands for no
    // run.
    EXPECT_EQ(Set::cacheOverwriteRun(repo()), 0);
    EXPECT_EQ(row(prior->getID())->getPropertyInt32(strings::MarkedForDelete), 1);
    EXPECT_FALSE(Set::getPriorOverwriteRun(repo()));
}

TEST_F(OverwriteRuns, ARemovedRunIsNoOverwriteRunAndCannotBecomeOne) {
    const std::unique_ptr<Set> a = newRun();
    const std::unique_ptr<Set> gone = newRun();
    gone->setOverWrite(true);
    // Deleting the row directly leaves the overwrite record behind, so the lookups have to notice
    // that the run it names is gone.
    inTransaction(repo(), [&] { row(gone->getID())->removeObject(); });
    EXPECT_EQ(Set::getOverWriteSetID(repo()), 0);
    EXPECT_EQ(Set::cacheOverwriteRun(repo()), 0);

    a->setOverWrite(true);
    // Both settings fail on a missing run, and the failed attempt to switch it on must not
    // displace the valid choice made just before.
    EXPECT_EQ(raisedId([&] { gone->setOverWrite(true); }), "kivstore:kvr:NoSuchRun");
    EXPECT_EQ(Set::getOverWriteSetID(repo()), a->getID());
    EXPECT_EQ(raisedId([&] { gone->setOverWrite(false); }), "kivstore:kvr:NoSuchRun");
    EXPECT_EQ(rows(strings::OverwriteSet).size(), 1u);
}

}  // namespace
}  // namespace kivtest

/*
 * Tests how runs left behind by other instances are counted, removed, adopted into the current
 * instance or merged with a run of its own. The fixture's helpers put runs under another instance
 * id, a static Set method works on them, and the checks read the rows back for instance, run
 * number and order position. Adopted runs are numbered on from the current instance's highest
 * number, in the order they had before. Runs under kSwiftbolt are chosen by model, while signals
 * under it are taken whatever run they belong to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <hostsvc/sv.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/RunRemovalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

// Both ids must differ from kInstance, or the runs put under them would count as the current
// instance's own. No test adds an instance record for kSwiftbolt.
constexpr std::int64_t kClosed = 77;
constexpr std::int64_t kSwiftbolt = 1;

class ClosedInstances : public RunRemovalTest {
protected:
    void TearDown() override {
        // A test may switch on worker mode, which must not carry over into the next one.
        svResetHostServices();
        RunRemovalTest::TearDown();
    }

    // Rows are looked up by id and class together, so signals and active records have to name
    // their class.
    std::int64_t instanceOf(int id, const std::string& className = strings::DataSet) {
        return row(id, className)->getPropertyInt64(strings::InstanceID);
    }
};

// The current instance must not count as closed: its run, its number and its record survive even a
// removal with the flag false, which spares no closed instance.
TEST_F(ClosedInstances, WithoutClosedInstancesNothingChanges) {
    const std::unique_ptr<Set> own = newRun();
    const int highest = Set::getHighestRunNumber(repo());
    EXPECT_FALSE(Set::isDataFromClosedInstances(repo(), Set::AllApplications));
    EXPECT_EQ(Set::getRunCountFromClosedInstances(repo(), Set::AllApplications), 0);
    Set::removeClosedInstances(repo(), false);
    Set::importClosedInstances(repo());
    EXPECT_EQ(Set::getHighestRunNumber(repo()), highest);
    EXPECT_EQ(rows(strings::DataSet).size(), 1u);
    EXPECT_TRUE(hasInstanceRecord(kInstance));
}

// A run with Visible set to 1 or marked for deletion does not count. Of the four runs that leaves
// the two of kClosed and none of 78, hence a count of 2. With the flag true, kClosed is therefore
// kept and 78 goes together with its runs; with false, kClosed goes as well.
TEST_F(ClosedInstances, RemovalWithTheFlagKeepsInstancesThatShowARun) {
    addInstance(kClosed, true);
    addInstance(78, true);
    runIn(kClosed, Set::ondulon, 0);
    const int hidden = runIn(78, Set::kiv, 0);
    setInt(hidden, strings::Visible, 1);
    runIn(kClosed, Set::kiv, 1);
    setInt(runIn(78, Set::kiv, 1), strings::MarkedForDelete, 1);

    EXPECT_TRUE(Set::isDataFromClosedInstances(repo(), Set::AllApplications));
    EXPECT_TRUE(Set::isDataFromClosedInstances(repo(), Set::kiv));
    EXPECT_FALSE(Set::isDataFromClosedInstances(repo(), Set::CustomApp));
    EXPECT_EQ(Set::getRunCountFromClosedInstances(repo(), Set::AllApplications), 2);

    Set::removeClosedInstances(repo(), true);
    EXPECT_TRUE(hasInstanceRecord(kClosed));
    EXPECT_FALSE(hasInstanceRecord(78));
    EXPECT_FALSE(exists(hidden, strings::DataSet));

    Set::removeClosedInstances(repo(), false);
    EXPECT_FALSE(hasInstanceRecord(kClosed));
}

// The kiv runs are made with the old places 5, 2 and 9 and must be adopted as 2, 5, 9. If the own
// run has number 1 and position 1, they get numbers 2, 3, 4 and positions 2, 3, 4, or 0, -1, -2
// with ShowAtTop. The comparison run is removed, and the ondulon run keeps its instance and gets
// no number.
TEST_F(ClosedInstances, ImportNumbersAndPlacesAdoptedRunsInTheirOldOrder) {
    for (const bool atTop : {false, true}) {
        SCOPED_TRACE(atTop);
        addInstance(kClosed, true);
        orderRecord().setPropertyInt32(strings::ShowAtTop, atTop ? 1 : 0);
        const std::unique_ptr<Set> own = newRun();
        // Both passes share one repository, so the expected values are taken relative to this
        // pass's own run instead of being fixed.
        const int ownNumber = own->getRunNumber();
        const int ownPosition = own->getOrderIndex();
        const int second = runIn(kClosed, Set::kiv, 5);
        const int first = runIn(kClosed, Set::kiv, 2);
        const int third = runIn(kClosed, Set::kiv, 9);
        const int comparison = runIn(kClosed, Set::KIVComparison, 3);
        const int ondulon = runIn(kClosed, Set::ondulon, 4);
        // Set id 0 means the signal belongs to no run here, so no adopted run can take it along;
        // the import has to find it by its instance id.
        const int orphanSignal = addSignal(0);
        inTransaction(repo(),
                      [&] { row(orphanSignal, strings::Signal)->setPropertyInt64(strings::InstanceID, kClosed); });

        Set::importClosedInstances(repo());

        // Only the position depends on ShowAtTop; run numbers go up in both passes.
        const int step = atTop ? -1 : 1;
        int n = 0;
        for (const int id : {first, second, third}) {
            ++n;
            EXPECT_EQ(instanceOf(id), kInstance);
            EXPECT_EQ(numberRecord(id), ownNumber + n);
            EXPECT_EQ(intOf(id, strings::OrderIndex), ownPosition + step * n);
            EXPECT_TRUE(Set::isRunIDValid(id));
        }
        EXPECT_EQ(Set::getHighestRunNumber(repo()), ownNumber + 3);
        EXPECT_FALSE(exists(comparison, strings::DataSet));
        EXPECT_EQ(instanceOf(ondulon), kClosed);
        EXPECT_EQ(numberRecord(ondulon), -1);
        EXPECT_EQ(instanceOf(orphanSignal, strings::Signal), kInstance);
        EXPECT_FALSE(hasInstanceRecord(kClosed));
        // A run made afterwards goes beyond the adopted ones.
        EXPECT_EQ(newRun()->getOrderIndex(), ownPosition + step * 4);
    }
}

// In worker mode the import leaves everything in place, although this run would otherwise be
// adopted and its instance record removed.
TEST_F(ClosedInstances, AWorkerProcessAdoptsNothing) {
    addInstance(kClosed, true);
    const int run = runIn(kClosed, Set::kiv, 0);
    svSetWorkerMode(true);
    Set::importClosedInstances(repo());
    EXPECT_EQ(instanceOf(run), kClosed);
    EXPECT_TRUE(hasInstanceRecord(kClosed));
}

// A run must be of model A, belong to kiv and not be streaming, so only one of the four changes
// its instance, and its active record goes with it. Signals are not filtered: those of the
// streaming run and of model B move too, while their runs stay.
TEST_F(ClosedInstances, SwiftboltImportTakesCompletedKivRunsOfTheModelAndEverySignal) {
    const int adoptedRun = runIn(kSwiftbolt, Set::kiv, 0, u"A");
    const int streaming = runIn(kSwiftbolt, Set::kiv, 1, u"A");
    setInt(streaming, strings::IsActivelyStreaming, 1);
    const int otherModel = runIn(kSwiftbolt, Set::kiv, 2, u"B");
    const int ondulon = runIn(kSwiftbolt, Set::ondulon, 3, u"A");
    const int streamingSignal = addSignal(streaming);
    const int otherSignal = addSignal(otherModel);
    inTransaction(repo(), [&] {
        // Put under kSwiftbolt explicitly, so that finding kInstance afterwards can only be the
        // work of the import.
        for (const int id : {streamingSignal, otherSignal}) {
            row(id, strings::Signal)->setPropertyInt64(strings::InstanceID, kSwiftbolt);
        }
    });
    const int active = addActiveRecord(u"A", u"", kSwiftbolt, adoptedRun);

    std::vector<int> adopted = {-5};
    Set::importCompletedSwiftboltRuns(repo(), u"A", adopted);

    EXPECT_EQ(adopted, (std::vector<int>{-5, adoptedRun}));
    EXPECT_EQ(instanceOf(adoptedRun), kInstance);
    EXPECT_EQ(instanceOf(active, strings::ActiveSimulation), kInstance);
    for (const int id : {streaming, otherModel, ondulon}) EXPECT_EQ(instanceOf(id), kSwiftbolt);
    for (const int id : {streamingSignal, otherSignal}) EXPECT_EQ(instanceOf(id, strings::Signal), kInstance);
}

// The later run is made first, yet the runs are adopted by their old places, 3 before 7: they get
// ownNumber + 1 and + 2, and their ids are returned in that order. The model B run at 5 lies
// between them but uses up no number.
TEST_F(ClosedInstances, SwiftboltRunsOfTheModelAreNumberedInTheirOldOrder) {
    const std::unique_ptr<Set> own = newRun();
    const int ownNumber = own->getRunNumber();
    const int later = runIn(kSwiftbolt, Set::kiv, 7, u"A");
    const int earlier = runIn(kSwiftbolt, Set::kiv, 3, u"A");
    const int otherModel = runIn(kSwiftbolt, Set::kiv, 5, u"B");

    std::vector<int> adopted;
    Set::importCompletedSwiftboltRuns(repo(), u"A", adopted);

    EXPECT_EQ(adopted, (std::vector<int>{earlier, later}));
    EXPECT_EQ(numberRecord(earlier), ownNumber + 1);
    EXPECT_EQ(numberRecord(later), ownNumber + 2);
    EXPECT_EQ(numberRecord(otherModel), -1);
    EXPECT_EQ(instanceOf(otherModel), kSwiftbolt);
    EXPECT_EQ(Set::getHighestRunNumber(repo()), ownNumber + 2);
}

// Limited to model A, the helper adopts just its kiv run. Unlike the import of whole instances it
// keeps the comparison run and the instance record, since the model B run still belongs to that
// instance.
TEST_F(ClosedInstances, ModelImportLeavesTheClosedInstanceInPlace) {
    addInstance(kClosed, true);
    const int wanted = runIn(kClosed, Set::kiv, 0, u"A");
    const int other = runIn(kClosed, Set::kiv, 1, u"B");
    const int comparison = runIn(kClosed, Set::KIVComparison, 2, u"A");
    addRecordOf(strings::OverwriteSet, kClosed);
    std::vector<int> adopted;
    inTransaction(repo(), [&] { Set::helperImportClosedInstances(repo(), false, u"A", adopted); });
    EXPECT_EQ(adopted, std::vector<int>{wanted});
    EXPECT_EQ(instanceOf(other), kClosed);
    EXPECT_TRUE(exists(comparison, strings::DataSet));
    EXPECT_TRUE(hasInstanceRecord(kClosed));
    EXPECT_EQ(countOf(strings::OverwriteSet, kClosed), 1u);
}

// Only the host-based run of model M in the current instance is merged; the one of model N and the
// one under kClosed keep their flag. Its signals are attached to the target, then its own row is
// gone and its id is announced. Two active records name a run of the model, and the older one must
// receive no signals.
TEST_F(ClosedInstances, MergeMovesTheHostRunsSignalsIntoTheSwiftboltRun) {
    const std::unique_ptr<Set> hostRun = runOf(Set::kiv, u"M");
    hostRun->setIsHostBasedRunForSwiftbolcSim(true);
    const std::unique_ptr<Set> otherModel = runOf(Set::kiv, u"N");
    otherModel->setIsHostBasedRunForSwiftbolcSim(true);
    const int otherInstance = runIn(kClosed, Set::kiv, 0, u"M");
    setInt(otherInstance, strings::IsHostBasedRunForSwiftboltSim, 1);
    const int target = runIn(kSwiftbolt, Set::kiv, 0, u"M");
    const int stale = runIn(kSwiftbolt, Set::kiv, 1, u"M");
    // The merge must clear this flag, because the target gains signals that the cached hashes do
    // not cover.
    setInt(target, strings::SignalHashesAreCached, 1);
    const std::vector<int> signals = {addSignal(hostRun->getID()), addSignal(hostRun->getID())};
    addActiveRecord(u"M", u"", kSwiftbolt, stale);
    addActiveRecord(u"M", u"", kSwiftbolt, target);  // made last: it counts
    const int hostID = hostRun->getID();

    Set::mergeHostBasedRunForSwiftrun(repo(), u"M");

    EXPECT_FALSE(exists(hostID, strings::DataSet));
    EXPECT_EQ(announced(), std::vector<int>{hostID});
    // The signals change their run but stay under the current instance, even though the target
    // belongs to kSwiftbolt.
    for (const int id : signals) {
        EXPECT_EQ(intOf(id, strings::FK_SetID, strings::Signal), target);
        EXPECT_EQ(instanceOf(id, strings::Signal), kInstance);
    }
    EXPECT_EQ(intOf(target, strings::SignalHashesAreCached), 0);
    EXPECT_EQ(intOf(otherModel->getID(), strings::IsHostBasedRunForSwiftboltSim), 1);
    EXPECT_EQ(intOf(otherInstance, strings::IsHostBasedRunForSwiftboltSim), 1);
    EXPECT_TRUE(rows(strings::Signal, {is(strings::FK_SetID, std::int32_t(stale))}).empty());
}

// There are two ways to have no live run: no active record at all, or one whose run has been
// removed. In both the host run stays, loses its host-based flag and keeps its signal, and a new
// active record names it. Nothing is announced, as no run is deleted by the merge.
TEST_F(ClosedInstances, MergeWithoutALiveSwiftboltRunPromotesTheHostRun) {
    for (const bool staleRecord : {false, true}) {
        SCOPED_TRACE(staleRecord);
        const std::unique_ptr<Set> hostRun = runOf(Set::kiv, u"P");
        hostRun->setIsHostBasedRunForSwiftbolcSim(true);
        const int signal = addSignal(hostRun->getID());
        if (staleRecord) {
            const int gone = runIn(kSwiftbolt, Set::kiv, 0, u"P");
            addActiveRecord(u"P", u"", kSwiftbolt, gone);
            // Removing the run after its record was made leaves the record naming an object that
            // no longer exists, so finding a record is not enough for the merge.
            inTransaction(repo(), [&] { repo().removeObject(gone, strings::DataSet); });
        }

        Set::mergeHostBasedRunForSwiftrun(repo(), u"P");

        EXPECT_EQ(intOf(hostRun->getID(), strings::IsHostBasedRunForSwiftboltSim), 0);
        EXPECT_EQ(intOf(signal, strings::FK_SetID, strings::Signal), hostRun->getID());
        // The stale record lies under kSwiftbolt, so a search by the current instance finds only
        // the new one.
        const Rows records = rows(strings::ActiveSimulation, {is(strings::InstanceID, kInstance)});
        ASSERT_EQ(records.size(), 1u);
        std::unique_ptr<kiv::ObjectRef> named;
        records.front()->getPropertyObject(strings::RunID, named, strings::DataSet);
        ASSERT_TRUE(named);
        EXPECT_EQ(named->getObjectID(), hostRun->getID());
        EXPECT_EQ(records.front()->getPropertyUString(strings::Model), u"P");
        EXPECT_EQ(records.front()->getPropertyUString(strings::TargetComputer), u"");
        EXPECT_TRUE(announced().empty());
        // Cleared away so that the next pass can again expect exactly one record.
        inTransaction(repo(), [&] { records.front()->removeObject(); });
    }
}

}  // namespace
}  // namespace kivtest

/*
 * Checks which signals postProcessSignalsOnLoad removes and what goes with them. The function
 * takes no arguments and works on the whole repository, so the tests first build signals in two
 * runs, then call it once and look the rows up by id. What counts is a signal's source type and
 * whether it has a parent: comparison results without one are removed, along with their
 * descendants and owned rows. The call is wrapped in raisedId, so an error stops the test before
 * the rows are examined.
 */
#include "kivstore/runpak/PostProcessOnLoad.hpp"

#include <gtest/gtest.h>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/runpak/MainRepositoryFixture.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using SignalPtr = boost::shared_ptr<Signal>;

const char* const kPreDelete = "Pelorin.kiv.onPreSignalRunDelete";

// Supplies two runs, one standing for data already there and one for data just loaded. They are
// made in the same way, since the cleaning is expected to treat them alike.
class PostProcessOnLoad : public MainRepositoryTest {
protected:
    void SetUp() override {
        MainRepositoryTest::SetUp();
        host_.returnsNothing(kPreDelete);
        existing_ = newRun();
        loaded_ = newRun();
    }

    // Creates a signal in the given run. Leaving out parent makes it a top-level signal, which for
    // a comparison result means that it will be removed.
    SignalPtr signal(const kiv::Set& run, Signal::SourceType type, const SignalPtr& parent = SignalPtr()) {
        SignalPtr s(new Signal(repo()));
        const int runID = run.getID();
        s->setParentSetID(&runID);
        s->setSourceType(&type);
        if (parent) s->setParent(parent);
        return s;
    }

    // A signal of doubles with two chunks and one row of every kind that
    // hangs on a signal.
    void giveOwnedRows(Signal& s) {
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, repo(), typeID);
        s.setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
        // Two chunks per signal explain the later count of 2 for each chunk class when a single
        // signal is left.
        for (const std::int32_t chunkNum : {1, 2}) addChunk(s, chunkNum);
        repo().createObject(strings::TemporalMetaDataChunk, false)->setPropertyInt32(strings::Signal, s.getID());
        s.setBlockPath({u"model", u"block"});
        std::unique_ptr<kiv::ObjectRef> entry = repo().createObject(strings::MetaData, false);
        // A metadata row names its owner by class and id together, so it is found through
        // FK_ParentID and not through a Signal property like the metric rows.
        entry->setPropertyStdString(strings::ParentType, strings::Signal);
        entry->setPropertyInt32(strings::FK_ParentID, s.getID());
        repo().createObject(strings::SignalMetric, false)->setPropertyInt32(strings::Signal, s.getID());
        repo()
            .createObject(strings::StringValueMapping, false)
            ->setPropertyObject(strings::Signal, *s.getImplObjectRef());
    }

    // Asks by id through the found flag, so a row that is gone gives false and can be tested like
    // any other result.
    bool exists(int id, const std::string& className = strings::Signal) {
        bool found = false;
        repo().findObject(id, className, found);
        return found;
    }

    std::size_t count(const std::string& className) { return rows(className).size(); }
    std::size_t countOwnedBy(const std::string& className, const std::string& property, int id) {
        return rows(className, {is(property, std::int32_t(id))}).size();
    }

    hostfn::RecordingInterpreter host_;
    std::unique_ptr<kiv::Set> existing_;
    std::unique_ptr<kiv::Set> loaded_;

private:
    void addChunk(Signal& s, std::int32_t chunkNum) {
        const std::vector<double> times = {0.0, 1.0};
        const std::vector<double> values = {2.0, 3.0};
        // The input struct holds bare pointers into these two vectors, so they must outlive the
        // createChunkObjects call below. For two doubles valueBytes comes to 16.
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = 2;
        in.startTime = times.front();
        in.endTime = times.back();
        in.times = times.data();
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(values.size() * sizeof(double));
        inTransaction(repo(), [&] { kiv::createChunkObjects(repo(), *s.getImplObjectRef(), in); });
    }
};

TEST_F(PostProcessOnLoad, ParentlessComparisonResultsGoWhereverTheyAreOthersStay) {
    struct Case {
        Signal::SourceType type;
        bool removed;
    };
    // The comparison type itself stays, although it has no parent; the types marked true are the
    // results that belong below one.
    const std::vector<Case> cases = {
        {Signal::logged, false},
        {Signal::visualized, false},
        {Signal::imported, false},
        {Signal::comparison, false},
        {Signal::tolerance, true},
        {Signal::baseline, true},
        {Signal::compare_to, true},
        {Signal::difference, true},
        {Signal::tolLower, true},
        {Signal::tolUpper, true},
        {Signal::diffTolUpper, true},
        {Signal::diffTolLower, true},
        {Signal::comparedToMinusBaseline, true},
        {Signal::pass, true},
        {Signal::failureRegion, true},
        {Signal::placeHolder, false},
    };
    std::vector<int> ids;
    // Keeps the ids in the order of the cases, since the check after the cleaning pairs the two
    // lists by index.
    for (const Case& c : cases) ids.push_back(signal(*loaded_, c.type)->getID());
    // The results of a comparison that stays hang below it.
    const SignalPtr comparison = signal(*existing_, Signal::comparison);
    // These have types that are removed at the top level, but their parent is a comparison that
    // stays, so they must stay as well.
    const std::vector<int> kept = {signal(*existing_, Signal::difference, comparison)->getID(),
                                   signal(*existing_, Signal::tolerance, comparison)->getID()};
    const SignalPtr olderDifference = signal(*existing_, Signal::difference);

    ASSERT_EQ(raisedId([] { kiv::postProcessSignalsOnLoad(); }), kNothingRaised);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(exists(ids[i]), !cases[i].removed) << Signal::getSourceTypeFromEnum(cases[i].type);
    }
    EXPECT_TRUE(exists(comparison->getID()));
    for (const int id : kept) EXPECT_TRUE(exists(id)) << id;
    EXPECT_FALSE(exists(olderDifference->getID())) << "a run that was already there is cleaned too";
}

TEST_F(PostProcessOnLoad, RemovedResultTakesItsDescendantsAndEverythingTheyOwn) {
    const SignalPtr logged = signal(*existing_, Signal::logged);
    giveOwnedRows(*logged);
    // Taken after the logged signal has its block path and before the others get theirs, so the
    // count must return to exactly this number.
    const std::size_t keptPaths = count(strings::BlockPath);
    const SignalPtr difference = signal(*existing_, Signal::difference);
    giveOwnedRows(*difference);
    // Hangs below difference, which is itself removed. Having a parent does not save it, unlike
    // the results below a comparison.
    const SignalPtr element = signal(*existing_, Signal::difference, difference);
    giveOwnedRows(*element);
    // A source the logged signal still uses stays.
    const SignalPtr pass = signal(*loaded_, Signal::pass);
    // Makes pass share the source of the logged signal. Deleting the source together with pass
    // would break a signal that stays.
    pass->getImplObjectRef()->setPropertyObject(strings::SignalSourceID,
                                                *repo().findObject(logged->getSignalSourceID(), strings::SignalSource));
    // Read before the cleaning, while the signal's row still exists; the id is needed later to
    // show that this unshared source is gone.
    const int differenceSource = difference->getSignalSourceID();

    ASSERT_EQ(raisedId([] { kiv::postProcessSignalsOnLoad(); }), kNothingRaised);

    for (const SignalPtr& gone : {difference, element, pass}) EXPECT_FALSE(exists(gone->getID())) << gone->getID();
    EXPECT_TRUE(exists(logged->getID()));
    // Only the logged signal's rows are left of each class.
    for (const std::string* chunkClass : {&strings::Chunk, &strings::TimeChunk, &strings::DataChunk}) {
        EXPECT_EQ(count(*chunkClass), 2u) << *chunkClass;
    }
    // Pairs a class with the property that holds the signal's id, so one loop can check that the
    // logged signal keeps its row and the removed ones have none.
    struct Owned {
        const std::string* className;
        const std::string* owner;
    };
    for (const Owned& owned :
         {Owned{&strings::TemporalMetaDataChunk, &strings::Signal}, Owned{&strings::SignalMetric, &strings::Signal},
          Owned{&strings::MetaData, &strings::FK_ParentID}}) {
        SCOPED_TRACE(*owned.className);
        EXPECT_EQ(countOwnedBy(*owned.className, *owned.owner, logged->getID()), 1u);
        EXPECT_EQ(countOwnedBy(*owned.className, *owned.owner, difference->getID()), 0u);
        EXPECT_EQ(countOwnedBy(*owned.className, *owned.owner, element->getID()), 0u);
    }
    // All three signals were given a mapping, so a total of 1 means that two are gone.
    EXPECT_EQ(count(strings::StringValueMapping), 1u);
    EXPECT_EQ(count(strings::BlockPath), keptPaths);
    EXPECT_FALSE(exists(differenceSource, strings::SignalSource));
    EXPECT_TRUE(exists(logged->getSignalSourceID(), strings::SignalSource));
}

// Covers one result with no descendants: the row goes, yet the host sees no call to the function
// named by kPreDelete.
TEST_F(PostProcessOnLoad, SingleResultGoesWithoutTellingTheHost) {
    const SignalPtr difference = signal(*loaded_, Signal::difference);
    ASSERT_EQ(raisedId([] { kiv::postProcessSignalsOnLoad(); }), kNothingRaised);
    EXPECT_FALSE(exists(difference->getID()));
    EXPECT_TRUE(host_.callsTo(kPreDelete).empty());
}

}  // namespace
}  // namespace kivtest

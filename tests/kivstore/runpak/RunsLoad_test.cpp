/*
 * Loads runs tables from JSON text into the main repository and checks the rows that result. Each
 * test passes text through the fixture's load, which fills two shared members: a map from stored
 * id to new id, and the list of new runs. Assertions then translate stored ids through that map,
 * because the loaded runs get ids of their own. Later tests cover rejected text, which must leave
 * no run behind, and a full round trip through getRunsTableJSON.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/Objects/Set.hpp"
#include "kivstore/runpak/MainRepositoryFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

class RunsLoad : public MainRepositoryTest {
protected:
    // Returns the loader's byte total and leaves ids and newRuns describing this load, so a test
    // must call newID after the load it asks about.
    std::int64_t load(const std::string& text, Set::Application application = Set::kiv) {
        std::istringstream in(text);
        return Set::loadRunsFromJSON(in, ids, newRuns, application);
    }

    // Uses at() because operator[] would insert 0 for an unknown id and hide a missing mapping.
    // Here it throws and fails the test.
    int newID(int storedID) { return ids.at(storedID); }

    boost::unordered_map<int, int> ids{{77, 77}};  // a stale entry the load must drop
    std::vector<int> newRuns;
};

TEST_F(RunsLoad, RunsAreMadeInStoredIdOrderAndLinkedOnceAllExist) {
    // The comparison run comes first in both orders, before the runs it links.
    load(R"([{"id":9,"UName":"nine"},{"id":1,"BaselineSetID":3,"CompareToSetID":9},{"id":3,"UName":"three"},)"
         R"({"id":12,"BaselineSetID":9,"CompareToSetID":44},{"id":13,"BaselineSetID":44,"CompareToSetID":3}])");
    ASSERT_EQ(newRuns.size(), 5u);
    // The text lists 9, 1, 3, 12, 13 but the runs must be made as 1, 3, 9, 12, 13. Run 1 links to
    // 3 and 9, which are both made after it, so links can be set only once every run exists.
    EXPECT_EQ(newRuns, (std::vector<int>{newID(1), newID(3), newID(9), newID(12), newID(13)}));
    EXPECT_LT(newID(3), newID(9));
    EXPECT_EQ(ids.count(77), 0u);
    EXPECT_EQ(row(newID(3))->getPropertyUString(strings::UName), u"three");

    // Holds the stored id of a run and the new ids its links should have, with 0 for no link.
    struct Link {
        int stored;
        int baseline;
        int compareTo;
    };
    // A link to a run the table lacks is dropped, the other link stays.
    for (const Link& link : {Link{1, newID(3), newID(9)}, Link{12, newID(9), 0}, Link{13, 0, newID(3)}}) {
        SCOPED_TRACE(link.stored);
        boost::shared_ptr<Set> run;
        ASSERT_TRUE(Set::lookupSet(newID(link.stored), run, repo()));
        EXPECT_EQ(run->getBaselineSetID(), link.baseline);
        EXPECT_EQ(run->getCompareToSetID(), link.compareTo);
    }
}

TEST_F(RunsLoad, OndulonLoadMakesEveryRunOndulonsOtherwiseStoredApplicationsStay) {
    const std::string table = R"([{"id":1,"Application":2},{"id":2}])";
    load(table, Set::ondulon);
    // Run 1 was stored with 2 and run 2 with nothing, yet both must end as 1.
    EXPECT_EQ(row(newID(1))->getPropertyInt32(strings::Application), 1);
    EXPECT_EQ(row(newID(2))->getPropertyInt32(strings::Application), 1);
    // The same text loads a second time as new runs, and ids now leads to those. The stored 2 is
    // kept, and the run without the key gets 0.
    load(table, Set::kiv);
    EXPECT_EQ(row(newID(1))->getPropertyInt32(strings::Application), 2);
    EXPECT_EQ(row(newID(2))->getPropertyInt32(strings::Application), 0);
}

TEST_F(RunsLoad, NestedObjectsLoadAndEnterTheIdMap) {
    load(R"([{"id":5,"TestHarnessData":{"id":6,"Name":"harness"},"TestUnitDataID":{"id":7,"Name":"unit"},)"
         R"("OutputMetaData":{"id":8,"Model":"M"}}])");
    // The run and its three nested objects make four entries. The stale 77 would make it five.
    ASSERT_EQ(ids.size(), 4u);
    std::unique_ptr<kiv::ObjectRef> run = row(newID(5));
    std::unique_ptr<kiv::ObjectRef> harness;
    std::unique_ptr<kiv::ObjectRef> unit;
    run->getPropertyObject(strings::TestHarnessDataID, harness, strings::TestHarnessData);
    // Harness and unit data are rows of the same kind, so both lookups name TestHarnessData and
    // only the referring property differs.
    run->getPropertyObject(strings::TestUnitDataID, unit, strings::TestHarnessData);
    ASSERT_TRUE(harness && unit);
    EXPECT_EQ(harness->getObjectID(), newID(6));
    EXPECT_EQ(harness->getPropertyStdString("Name"), "harness");
    EXPECT_EQ(unit->getObjectID(), newID(7));
    EXPECT_EQ(unit->getPropertyStdString("Name"), "unit");
    std::unique_ptr<kiv::ObjectRef> metaData = row(newID(8), strings::OutputMetaData);
    ASSERT_TRUE(metaData);
    EXPECT_EQ(metaData->getPropertyUString(strings::Model), u"M");
    boost::shared_ptr<Set> loaded;
    ASSERT_TRUE(Set::lookupSet(newID(5), loaded, repo()));
    EXPECT_EQ(loaded->getModel(), u"M");
}

TEST_F(RunsLoad, ByteTotalsAreReturnedAndRunsStartCountingAnew) {
    // The result is the sum of the stored totals, 100 + 50 = 150. The sum is only returned: the
    // rows themselves must start from 0, as must the three flags that run 1 carries in the text.
    EXPECT_EQ(load(R"([{"id":1,"TotalNumBytesWritten":100,"SignalHashesAreCached":1,"MarkedForDelete":1,)"
                   R"("PriorOverwrittenRun":1},{"id":2,"TotalNumBytesWritten":50}])"),
              150);
    for (const int stored : {1, 2}) {
        std::unique_ptr<kiv::ObjectRef> run = row(newID(stored));
        EXPECT_EQ(run->getPropertyInt64(strings::TotalNumBytesWritten), 0);
        EXPECT_EQ(run->getPropertyInt32(strings::SignalHashesAreCached), 0);
        EXPECT_EQ(run->getPropertyInt32(strings::MarkedForDelete), 0);
        EXPECT_EQ(run->getPropertyInt32(strings::PriorOverwrittenRun), 0);
    }
}

TEST_F(RunsLoad, EmptyTableMakesNoRun) {
    // Compares with a count taken beforehand, so the test does not depend on the repository being
    // empty at the start.
    const std::size_t before = rows(strings::DataSet).size();
    EXPECT_EQ(load("[]"), 0);
    EXPECT_TRUE(newRuns.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(rows(strings::DataSet).size(), before);
}

TEST_F(RunsLoad, TextThatIsNoRunsTableMakesNoRun) {
    const std::size_t before = rows(strings::DataSet).size();
    // Four ways to be wrong: an object in place of the array, an array that is cut off, an element
    // that is no object, and a run without an id. Each must throw and leave the row count as it
    // was.
    for (const char* text : {"{}", "[1", "[3]", R"([{"UName":"no id"}])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(load(text), Poco::Exception);
        EXPECT_EQ(rows(strings::DataSet).size(), before);
    }
}

TEST_F(RunsLoad, SavedTableLoadsBackAsEqualRuns) {
    std::unique_ptr<Set> base = newRun();
    base->setName(u"base");
    std::unique_ptr<Set> other = newRun();
    other->setBaselineSetID(base->getID());
    other->setModel(u"model");
    std::ostringstream out;
    // The linking run is listed before its baseline, so the load meets a link to a run that comes
    // later in the text.
    Set::getRunsTableJSON({other->getID(), base->getID()}, out);
    load(out.str());
    ASSERT_EQ(newRuns.size(), 2u);
    boost::shared_ptr<Set> loadedBase;
    boost::shared_ptr<Set> loadedOther;
    ASSERT_TRUE(Set::lookupSet(newID(base->getID()), loadedBase, repo()));
    ASSERT_TRUE(Set::lookupSet(newID(other->getID()), loadedOther, repo()));
    EXPECT_EQ(loadedBase->getName(), u"base");
    EXPECT_EQ(loadedOther->getModel(), u"model");
    // The saved runs still exist in the same repository, so the link must lead to the loaded copy
    // of the baseline and not to the original.
    EXPECT_EQ(loadedOther->getBaselineSetID(), loadedBase->getID());
    // The table text carries no OrderIndex, so the loaded run gets a fresh one.
    EXPECT_NE(loadedBase->getOrderIndex(), base->getOrderIndex());
}

}  // namespace
}  // namespace kivtest

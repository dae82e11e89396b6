/*
 * Checks the JSON text that getRunsTableJSON writes for a list of run ids. The tests build runs
 * through the fixture, give them test data or links, and search the resulting text for exact
 * fragments, so key order and punctuation are part of what is pinned down. Only the list-order
 * test parses the text, to count its elements. What is left out matters as much as what is
 * written: session state, internal keys, and links without a baseline.
 */
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

// Runs of the calling thread's main repository, where the runs table reads.
class RunsTable : public RunsTest {
protected:
    kiv::ObjectManager& openRepository() override {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    static std::string tableOf(const std::vector<int>& runIDs) {
        std::ostringstream out;
        Set::getRunsTableJSON(runIDs, out);
        return out.str();
    }

    // A test-data row with its name, referred to by the run's property.
    int addTestData(int runID, const std::string& reference, const std::string& name) {
        int id = 0;
        // The row is created, named and attached to the run within one transaction. The id is
        // copied out through the captured variable because the object reference ends with the
        // lambda.
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> data = repo().createObject(strings::TestHarnessData, false);
            data->setPropertyStdString("Name", name);
            row(runID)->setPropertyObject(reference, *data);
            id = data->getObjectID();
        });
        return id;
    }

    // A plain substring search, so the pieces include the punctuation around them. For example,
    // ,"id":5} cannot match a run whose id is 57.
    static bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
};

TEST_F(RunsTable, RunObjectCarriesItsRowsButNoSessionState) {
    std::unique_ptr<Set> run = newRun();
    // Set to true so that the missing IsActivelyStreaming key below shows the property is left out
    // even when it holds a value.
    run->setIsActivelyStreaming(true);
    const int harness = addTestData(run->getID(), strings::TestHarnessDataID, "harness");
    const int unit = addTestData(run->getID(), strings::TestUnitDataID, "unit");
    const std::string text = tableOf({run->getID()});

    // Builds the complete nested object. Keys stand in byte order, which puts the lowercase id
    // after the capitalised names, and properties that were not set appear as empty strings.
    auto testDataText = [](const std::string& name, int id) {
        return "{\"FixedStep\":\"\",\"Modified\":\"\",\"Name\":\"" + name +
               "\",\"SolverName\":\"\",\"SolverType\":\"\",\"Version\":\"\",\"id\":" + std::to_string(id) + "}";
    };
    // The two references are written differently: harness data appears under TestHarnessData,
    // without the ID ending of its property, while unit data keeps the key TestUnitDataID.
    EXPECT_TRUE(has(text, "\"TestHarnessData\":" + testDataText("harness", harness))) << text;
    EXPECT_TRUE(has(text, "\"TestUnitDataID\":" + testDataText("unit", unit))) << text;
    EXPECT_TRUE(has(text, "\"OutputMetaData\":{\"DatasetSignalFormat\":")) << text;
    EXPECT_TRUE(has(text, "\"Application\":0,")) << text;
    // The closing brace and bracket show that id is the last key of the run and that this run ends
    // the array.
    EXPECT_TRUE(has(text, ",\"id\":" + std::to_string(run->getID()) + "}]")) << text;
    // InstanceID and DataSet are searched with their quotes so that only the whole key counts, not
    // a longer name containing it. The line break is in the list because the table must be a
    // single line.
    for (const char* absent : {"OrderIndex", "IsActivelyStreaming", "\"InstanceID\"", "FK_", "\"DataSet\"",
                               "TestHarnessDataID", "BaselineSetID", "CompareToSetID", "\n"}) {
        EXPECT_FALSE(has(text, absent)) << absent << " in " << text;
    }
}

TEST_F(RunsTable, RunWithoutTestDataHasNoTestDataKeys) {
    std::unique_ptr<Set> run = newRun();
    const std::string text = tableOf({run->getID()});
    // Leaving the closing quote off the key makes this search catch TestHarnessDataID as well.
    EXPECT_FALSE(has(text, "TestHarnessData")) << text;
    EXPECT_FALSE(has(text, "TestUnitDataID")) << text;
    EXPECT_TRUE(has(text, "\"OutputMetaData\":{")) << text;
}

TEST_F(RunsTable, LinkIdsAppearOnlyWithABaseline) {
    std::unique_ptr<Set> baseline = newRun();
    std::unique_ptr<Set> compareTo = newRun();
    const std::string b = std::to_string(baseline->getID());
    const std::string c = std::to_string(compareTo->getID());
    struct Case {
        bool withBaseline;
        bool withCompareTo;
        std::string expected;  // "" for neither key
    };
    // The baseline decides whether link keys appear. With a baseline alone, CompareToSetID is
    // still written, as 0. With a comparison run alone, neither key is written and that link is
    // missing from the text.
    const std::vector<Case> cases = {
        {false, false, ""},
        {true, false, "\"BaselineSetID\":" + b + ",\"BaselineSetName\":\"\",\"CompareToSetID\":0,"},
        {true, true, "\"BaselineSetID\":" + b + ",\"BaselineSetName\":\"\",\"CompareToSetID\":" + c + ","},
        {false, true, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.withBaseline) + std::to_string(k.withCompareTo));
        // A fresh run for each case, so links set in one case cannot show up in the next.
        std::unique_ptr<Set> run = newRun();
        if (k.withBaseline) run->setBaselineSetID(baseline->getID());
        if (k.withCompareTo) run->setCompareToSetID(compareTo->getID());
        const std::string text = tableOf({run->getID()});
        if (k.expected.empty()) {
            // Both BaselineSetID and CompareToSetID end in this piece, so one search rules out
            // both.
            EXPECT_FALSE(has(text, "SetID\":")) << text;
        } else {
            EXPECT_TRUE(has(text, k.expected)) << text;
        }
    }
}

TEST_F(RunsTable, RunsComeInListOrderAndIdsWithoutARunAreSkipped) {
    std::unique_ptr<Set> first = newRun();
    std::unique_ptr<Set> second = newRun();
    // The runs are listed against the order they were made in, so output sorted by creation would
    // fail. The id in the middle belongs to no run and must vanish without leaving an empty
    // element, hence the size of 2.
    const std::string text = tableOf({second->getID(), 987654, first->getID()});
    kiv::ObjRefArrayJSON parsed;
    std::istringstream in(text);
    parsed.load(in);
    EXPECT_EQ(parsed.size(), 2u);
    const std::size_t secondAt = text.find(",\"id\":" + std::to_string(second->getID()) + "}");
    const std::size_t firstAt = text.find(",\"id\":" + std::to_string(first->getID()) + "}");
    ASSERT_NE(secondAt, std::string::npos);
    ASSERT_NE(firstAt, std::string::npos);
    EXPECT_LT(secondAt, firstAt);

    EXPECT_EQ(tableOf({}), "[]");
    EXPECT_EQ(tableOf({987654}), "[]");
}

}  // namespace
}  // namespace kivtest

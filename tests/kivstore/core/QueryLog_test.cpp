/*
 * Checks query reporting at two levels: the free functions that build, sort and merge query
 * records, and the log that the instance assembles from its object managers. The records are made
 * by hand; the log tests write them straight into a manager's tracer under a chosen key, then turn
 * the returned cell arrays back into rows. All times and hit counts used here give sums and
 * averages that are exact in binary, so rows can be compared with plain equality. A new case needs
 * values with the same property.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <hostarray/hx.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/ObjectManager/FindObjectsTracer.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

using Array = std::unique_ptr<hxArray, THxArrayDeleter>;
using kiv::FindObjectsRecord;
using kiv::FindObjectsTracer;

const std::vector<std::string> kHeadings = {
    "Table:", "Queried against:", "Number of hits:", "Total time:", "Average time:"};

// One report row as text and numbers.
struct Row {
    std::string table, queriedAgainst;
    // The hit count is a double here because every numeric cell of the report is read back through
    // hxGetScalar.
    double hits, total, average;
    bool operator==(const Row& o) const {
        return table == o.table && queriedAgainst == o.queriedAgainst && hits == o.hits && total == o.total &&
               average == o.average;
    }
};
// GoogleTest picks this operator up to print readable rows when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.table << " | " << r.queriedAgainst << " | " << r.hits << " | " << r.total << " | "
              << r.average << "}";
}

// Cells are stored column by column, so the linear index is column times the number of rows, plus
// row. In a report of 3 rows, row 1 of column 2 is cell 2 * 3 + 1 = 7.
const hxArray* cellAt(const hxArray* report, std::size_t row, std::size_t column) {
    return hxGetCell(report, column * hxGetM(report) + row);
}

// The rows below the headings, after checking the shape and the headings.
std::vector<Row> rowsOf(const hxArray* report) {
    EXPECT_TRUE(hxIsCell(report));
    EXPECT_EQ(hxGetN(report), 5u);
    std::vector<std::string> headings;
    for (std::size_t c = 0; c < 5; ++c) headings.push_back(hxArrayToStdString(cellAt(report, 0, c)));
    EXPECT_EQ(headings, kHeadings);
    std::vector<Row> rows;
    // Row 0 holds the headings, so data starts at 1 and a report with headings alone gives an
    // empty vector.
    for (std::size_t r = 1; r < hxGetM(report); ++r) {
        rows.push_back({hxArrayToStdString(cellAt(report, r, 0)), hxArrayToStdString(cellAt(report, r, 1)),
                        hxGetScalar(cellAt(report, r, 2)), hxGetScalar(cellAt(report, r, 3)),
                        hxGetScalar(cellAt(report, r, 4))});
    }
    return rows;
}

FindObjectsRecord record(const std::string& table, std::vector<std::string> against, std::uint64_t hits, double total) {
    return FindObjectsRecord{table, std::move(against), hits, total};
}

// The average is total time divided by hits: 1.0 / 2 = 0.5 for Signal and 2.0 / 4 = 0.5 for Chunk.
// The totals rise from row to row, so a builder that sorted by largest total itself would fail
// here; sorting belongs to sortedQueryRecords.
TEST(QueryReport, RowsShowTheRecordsInTheOrderGiven) {
    const std::vector<FindObjectsRecord> records = {record("Signal", {}, 2, 1.0), record("Chunk", {"Signal"}, 4, 2.0),
                                                    record("Run", {"RunName", "RunNumber", "AppType"}, 1, 3.0)};
    Array report(kiv::buildQueryReport(records));
    EXPECT_EQ(rowsOf(report.get()), (std::vector<Row>{{"Signal", "", 2, 1.0, 0.5},
                                                      {"Chunk", "Signal", 4, 2.0, 0.5},
                                                      {"Run", "RunName, RunNumber, AppType", 1, 3.0, 3.0}}));
}

TEST(QueryReport, RecordsSortLargestTotalFirstAndEqualTotalsKeepTheTableOrder) {
    FindObjectsTracer tracer;
    tracer["a"] = record("A", {}, 1, 2.0);
    tracer["b"] = record("B", {}, 1, 5.0);
    tracer["c"] = record("C", {}, 1, 5.0);
    // B and C tie at 5.0. Their expected order is read from the tracer's own iteration, so the
    // test does not depend on how the container orders its keys.
    std::vector<std::string> fivesInTableOrder;
    for (const auto& entry : tracer) {
        if (entry.second.totalTime == 5.0) fivesInTableOrder.push_back(entry.second.table);
    }

    const std::vector<FindObjectsRecord> sorted = kiv::sortedQueryRecords(tracer);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{sorted[0].table, sorted[1].table}), fivesInTableOrder);
    EXPECT_EQ(sorted[2].table, "A");
}

// Merging works by key: k1 ends with 1 + 3 = 4 hits and 2.0 + 1.0 = 3.0 total time, while k2 is
// taken over unchanged. The first call also covers merging into an empty tracer.
TEST(QueryReport, MergingAddsEqualKeysAndCarriesOverNewOnes) {
    FindObjectsTracer combined;
    kiv::mergeFindObjectsTracer(combined, {{"k1", record("A", {"x"}, 1, 2.0)}});
    kiv::mergeFindObjectsTracer(combined, {{"k1", record("A", {"x"}, 3, 1.0)}, {"k2", record("B", {}, 5, 4.0)}});
    ASSERT_EQ(combined.size(), 2u);
    EXPECT_EQ(combined.at("k1").hits, 4u);
    EXPECT_EQ(combined.at("k1").totalTime, 3.0);
    EXPECT_EQ(combined.at("k2").hits, 5u);
    EXPECT_EQ(combined.at("k2").totalTime, 4.0);
}

class QueryLogTest : public kivtest::RepositoryEnv {
protected:
    static kiv::KIVInstance& instance() { return *kiv::KIVInstance::getInstance(); }
    static kiv::ObjectManager& mainManager() { return *instance().getObjectManager(std::string(), std::string()); }

    // The two log pointers are borrowed from the struct array that `whole` owns, so they are valid
    // only as long as the Log lives.
    struct Log {
        Array whole;
        const hxArray* mainThread;
        const hxArray* allThreads;
    };
    static Log queryLog() {
        Array whole(instance().getQueryLog());
        EXPECT_EQ(whole->get_struct_field_names(), (std::vector<std::string>{"MainThreadLog", "AllThreadsLog"}));
        const hxArray* mainThread = hxGetField(whole.get(), 0, "MainThreadLog");
        const hxArray* allThreads = hxGetField(whole.get(), 0, "AllThreadsLog");
        // Moving the owner passes on the pointer and leaves the array where it is, so the two
        // field pointers taken before stay valid.
        return {std::move(whole), mainThread, allThreads};
    }
};

TEST_F(QueryLogTest, WithoutEntriesBothLogsHoldTheHeadingsOnly) {
    mainManager();
    instance().getViewObjectManager();
    const Log log = queryLog();
    ASSERT_NE(log.mainThread, nullptr);
    EXPECT_TRUE(rowsOf(log.mainThread).empty());
    EXPECT_TRUE(rowsOf(log.allThreads).empty());
}

// Both managers of this thread use key k1, so the combined log adds them up: 4 hits, 3.0 total,
// average 0.75. B comes first there because its total of 4.0 is larger. The main-thread log shows
// neither the view manager's share nor the other thread's k2.
TEST_F(QueryLogTest, AllThreadsCombinesEveryManagerAndMainThreadOnlyTheCallersMain) {
    mainManager().getFindObjectsTracer()["k1"] = record("A", {"x"}, 1, 2.0);
    instance().getViewObjectManager()->getFindObjectsTracer()["k1"] = record("A", {"x"}, 3, 1.0);
    // The join puts the write before the query, and the entry has to outlive the thread that made
    // it.
    std::thread([] { mainManager().getFindObjectsTracer()["k2"] = record("B", {}, 2, 4.0); }).join();

    const Log log = queryLog();
    EXPECT_EQ(rowsOf(log.mainThread), (std::vector<Row>{{"A", "x", 1, 2.0, 2.0}}));
    EXPECT_EQ(rowsOf(log.allThreads), (std::vector<Row>{{"B", "", 2, 4.0, 2.0}, {"A", "x", 4, 3.0, 0.75}}));
}

// Only the helper thread asks for a main manager. For the calling thread the MainThreadLog field
// is then null, not a report with headings alone, so it must not be passed to rowsOf.
TEST_F(QueryLogTest, AThreadWithoutAMainManagerGetsAnEmptyMainThreadLog) {
    std::thread([] { mainManager().getFindObjectsTracer()["k"] = record("A", {}, 1, 1.0); }).join();
    const Log log = queryLog();
    EXPECT_EQ(log.mainThread, nullptr);
    EXPECT_EQ(rowsOf(log.allThreads), (std::vector<Row>{{"A", "", 1, 1.0, 1.0}}));
}

}  // namespace

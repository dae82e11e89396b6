/*
 * Pins down three decisions about small chunks with tables of cases: whether merging a signal's
 * chunks pays, whether new points go into the last chunk, and how planMerge groups neighbours. A
 * table row becomes one test, and several rows sit on either side of a limit so that a shifted
 * comparison fails. No store is used; the functions get plain numbers, a MetaDataForChunkWrite or
 * a list of ChunkData built here. Single tests add rounding, numbering and the comparison of time
 * increments.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/MetaDataForChunkWrite.hpp"
#include "kivstore/storage/ChunkMerging.hpp"

namespace kivtest {
namespace {

struct BenefitCase {
    std::uint64_t average;
    std::uint64_t chunks;
    bool benefits;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// a failure then prints the row in words instead of its bytes.
void PrintTo(const BenefitCase& c, std::ostream* os) {
    *os << "average " << c.average << " x " << c.chunks << " chunks";
}

class MergeBenefit : public ::testing::TestWithParam<BenefitCase> {};

TEST_P(MergeBenefit, FollowsAverageChunkSizeAndCount) {
    const BenefitCase& c = GetParam();
    // The function takes the total and not the average: the row of 8000 and 51 is handed over as
    // 408000 bytes in 51 chunks.
    EXPECT_EQ(kiv::chunksWillBenefitFromMerging(c.average * c.chunks, c.chunks), c.benefits);
}

// The rows give three bands. Below an average of 8000 merging pays at the counts tried, from 1 up;
// from 8000 to 399999 it takes more than 50 chunks; at 400000 it does not pay even with 10000.
INSTANTIATE_TEST_SUITE_P(Table, MergeBenefit,
                         ::testing::Values(BenefitCase{7999, 1, true}, BenefitCase{7999, 2, true},
                                           BenefitCase{7999, 1000, true}, BenefitCase{8000, 50, false},
                                           BenefitCase{8000, 51, true}, BenefitCase{399999, 51, true},
                                           BenefitCase{400000, 51, false}, BenefitCase{400000, 10000, false},
                                           BenefitCase{400000, 2, false}));

TEST(MergeBenefit, AverageUsesIntegerDivision) {
    // 16,001 bytes over 2 chunks average 8000, not 8000.5.
    EXPECT_FALSE(kiv::chunksWillBenefitFromMerging(16001, 2));
    EXPECT_TRUE(kiv::chunksWillBenefitFromMerging(15999, 2));
}

struct AppendCase {
    const char* what;
    bool withCache;
    bool runtimeMerging;
    bool loaded;
    std::uint64_t lastBytes;
    std::uint64_t newBytes;
    std::uint64_t newPoints;
    bool appends;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.what; }

class AppendToLastChunk : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendToLastChunk, Decides) {
    const AppendCase& c = GetParam();
    kiv::MetaDataForChunkWrite cache;
    cache.runtimeChunkMerging = c.runtimeMerging;
    cache.loaded = c.loaded;
    EXPECT_EQ(kiv::canAppendToLastChunk(c.withCache ? &cache : nullptr, c.lastBytes, c.newBytes, c.newPoints),
              c.appends);
}

// With merging on, a last chunk of 999 bytes takes even 100000 points, but at 1000 bytes 49 new
// points pass and 50 do not. The sum must stay below 83886080: 999 + 83885081 reaches it and is
// refused. With merging off, the cache must be loaded and 50 points are again too many. The first
// two rows have both flags on, so their refusal comes from the missing cache and the empty chunk.
INSTANTIATE_TEST_SUITE_P(
    Table, AppendToLastChunk,
    ::testing::Values(AppendCase{"no cache", false, true, true, 500, 8, 1, false},
                      AppendCase{"empty last chunk", true, true, true, 0, 8, 1, false},
                      AppendCase{"999 bytes, many points, merging", true, true, false, 999, 800000, 100000, true},
                      AppendCase{"1000 bytes, 49 points, merging", true, true, false, 1000, 392, 49, true},
                      AppendCase{"1000 bytes, 50 points, merging", true, true, false, 1000, 400, 50, false},
                      AppendCase{"sum just under the limit", true, true, false, 999, 83886080 - 1000, 1, true},
                      AppendCase{"sum exactly the limit", true, true, false, 999, 83886080 - 999, 1, false},
                      AppendCase{"no merging, loaded, few points", true, false, true, 500, 8, 49, true},
                      AppendCase{"no merging, loaded, 50 points", true, false, true, 500, 400, 50, false},
                      AppendCase{"no merging, not loaded", true, false, false, 500, 8, 1, false}));

struct PlanCase {
    const char* what;
    std::vector<std::int32_t> bytes;
    // Data bytes of the planned chunks, numbered 1, 2, ...
    std::vector<std::int32_t> planned;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.what; }

class MergePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(MergePlan, GroupsNeighboursUnderTheMergedSize) {
    const PlanCase& c = GetParam();
    kiv::ChunkDataList chunks;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        auto r = std::make_shared<kiv::ChunkData>();
        // Numbered 10, 20, ... so that the renumbering to 1, 2, ... is visible. Points are bytes /
        // 4; the table's byte counts are multiples of 4, so the points of joined chunks add up
        // without rounding.
        r->ChunkNum = static_cast<std::int32_t>(i + 1) * 10;
        r->NumPoints = c.bytes[i] / 4;
        r->StartTime = static_cast<double>(i);
        r->EndTime = static_cast<double>(i) + 0.5;
        r->dataByteCount = c.bytes[i];
        // Each chunk's bytes carry its index, so the joined order shows.
        r->dataBytes.assign(static_cast<std::size_t>(c.bytes[i]), static_cast<char>(i));
        r->sourceChunkNums = {r->ChunkNum};
        total += static_cast<std::uint64_t>(c.bytes[i]);
        chunks.push_back(r);
    }
    kiv::planMerge(chunks, total);
    std::vector<std::int32_t> planned, numbers, points;
    std::vector<std::int32_t> expectedNumbers, expectedPoints;
    std::vector<char> joined, expectedJoined;
    for (const kiv::ChunkDataPtr& r : chunks) {
        planned.push_back(r->dataByteCount);
        numbers.push_back(r->ChunkNum);
        points.push_back(r->NumPoints);
        joined.insert(joined.end(), r->dataBytes.begin(), r->dataBytes.end());
    }
    for (std::size_t i = 0; i < c.planned.size(); ++i) {
        expectedNumbers.push_back(static_cast<std::int32_t>(i + 1));
        expectedPoints.push_back(c.planned[i] / 4);
    }
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
        expectedJoined.insert(expectedJoined.end(), static_cast<std::size_t>(c.bytes[i]), static_cast<char>(i));
    EXPECT_EQ(planned, c.planned);
    EXPECT_EQ(numbers, expectedNumbers);
    EXPECT_EQ(points, expectedPoints);
    EXPECT_EQ(joined, expectedJoined);
}

// Neighbours join from the left while their sum stays small enough: 500000 + 200000 joins, adding
// 150000 would make 850000, so a new chunk starts. A sum of 800000 is already too much. Small
// chunks on either side of a large one are not brought together across it, which would break the
// order of the samples.
INSTANTIATE_TEST_SUITE_P(
    Table, MergePlan,
    ::testing::Values(PlanCase{"two small", {100, 100}, {200}},
                      PlanCase{"over the merged size in all", {500000, 200000, 150000}, {700000, 150000}},
                      PlanCase{"a large chunk stands alone", {100, 800000, 100}, {100, 800000, 100}},
                      PlanCase{"large first", {900000, 100, 100}, {900000, 200}},
                      PlanCase{"two halves reach the size", {400000, 400000}, {400000, 400000}},
                      PlanCase{"two large in a row", {800000, 800000, 4}, {800000, 800000, 4}}));

// A list of one keeps its 7, where a longer list is renumbered from 1 even if nothing in it was
// joined.
TEST(MergePlan, OneChunkKeepsItsNumber) {
    auto r = std::make_shared<kiv::ChunkData>();
    r->ChunkNum = 7;
    r->NumPoints = 1;
    kiv::ChunkDataList chunks{r};
    kiv::planMerge(chunks, 8);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->ChunkNum, 7);
}

TEST(MergePlan, JoinedChunkKeepsTheSourceNumbersInOrder) {
    kiv::ChunkDataList chunks;
    for (const std::int32_t n : {3, 5, 9}) {
        auto r = std::make_shared<kiv::ChunkData>();
        r->ChunkNum = n;
        r->NumPoints = 1;
        r->sourceChunkNums = {n};
        chunks.push_back(r);
    }
    kiv::planMerge(chunks, 0);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->sourceChunkNums, (std::vector<std::int32_t>{3, 5, 9}));
}

TEST(MergePlan, IncrementsMustAllCompareEqual) {
    const auto withIncrements = [](std::vector<double> increments) {
        kiv::ChunkDataList chunks;
        for (const double inc : increments) {
            chunks.push_back(std::make_shared<kiv::ChunkData>());
            chunks.back()->CompressedTimeInc = inc;
        }
        return kiv::allChunksShareTimeIncrement(chunks);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(withIncrements({}));
    EXPECT_TRUE(withIncrements({nan}));
    EXPECT_TRUE(withIncrements({0.5, 0.5}));
    EXPECT_FALSE(withIncrements({0.5, 0.0}));
    // NaN equals nothing, itself included, so two NaN increments differ. One alone passes because
    // there is no second chunk to compare it with.
    EXPECT_FALSE(withIncrements({nan, nan}));
}

}  // namespace
}  // namespace kivtest

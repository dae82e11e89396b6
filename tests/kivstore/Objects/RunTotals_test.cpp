/*
 * These tests check how a run's byte total is counted from its Chunk rows and when a stored total
 * is taken instead. A chunk counts its points times the value size plus 8 bytes of time.
 * updateTotalNumBytesInRun recounts and overwrites whatever is stored, while
 * getTotalNumBytesInRuns recounts only the runs that have no total yet. The helpers write the rows
 * directly, so each test decides both what the chunks say and what is stored.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

// Runs with signals of a value size and Chunk rows of point counts, made by
// hand: the byte totals read nothing else.
class RunTotals : public RunsTest {
protected:
    int newRunID() { return addRunRow(kInstance, Set::kiv, 0); }

    // Callers dereference the result at once, so runID must name an existing row.
    boost::shared_ptr<Set> run(int runID) {
        boost::shared_ptr<Set> found;
        EXPECT_TRUE(Set::lookupSet(runID, found, repo()));
        return found;
    }

    int addSignalWithChunks(int runID, std::int32_t valueSize, const std::vector<std::int32_t>& chunkPoints) {
        // The signal gets its own transaction first, because each chunk row refers to it. An empty
        // chunkPoints leaves a signal without chunks.
        const int signalID = addSignal(runID, {{strings::CompositeDataSize, valueSize}});
        inTransaction(repo(), [&] {
            for (const std::int32_t points : chunkPoints) {
                std::unique_ptr<kiv::ObjectRef> chunk = repo().createObject(strings::Chunk, false);
                chunk->setPropertyObject(strings::Signal, *row(signalID, strings::Signal));
                chunk->setPropertyInt32(strings::NumPoints, points);
            }
        });
        return signalID;
    }

    std::int64_t storedBytes(int runID) { return row(runID)->getPropertyInt64(strings::TotalNumBytesWritten); }
    void setStoredBytes(int runID, std::int64_t bytes) {
        row(runID)->setPropertyInt64(strings::TotalNumBytesWritten, bytes);
    }
};

TEST_F(RunTotals, RecountAddsValueAndTimeBytesOfEveryChunkOfTheRunsSignals) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> signals;  // value size, chunk points
        std::uint64_t expected;
    };
    // Two signals, for example: 10 points of 8 + 8 bytes and 4 points of 1 + 8 bytes give 160 + 36
    // = 196. The last case gives 17179869312, far beyond 32 bits.
    const std::vector<Case> cases = {
        {"no signals", {}, 0},
        {"signal without chunks", {{8, {}}}, 0},
        {"8-byte values in chunks of 100 and 50", {{8, {100, 50}}}, 16 * 150},
        {"two signals", {{8, {10}}, {1, {4}}}, 16 * 10 + 9 * 4},
        // The product passes 32 bits: the size is widened first.
        {"large values", {{1 << 30, {16}}}, ((std::uint64_t(1) << 30) + 8) * 16},
    };
    for (const Case& c : cases) {
        const int runID = newRunID();
        for (const auto& s : c.signals) addSignalWithChunks(runID, s.first, s.second);
        // Chunks of another run's signal are not counted.
        addSignalWithChunks(newRunID(), 8, {1000});
        // A leftover total that equals no expected value shows that the update recounts
        // regardless, and that a count of 0 is written over it too.
        setStoredBytes(runID, 77);

        EXPECT_EQ(run(runID)->updateTotalNumBytesInRun(repo()), c.expected) << c.what;
        EXPECT_EQ(storedBytes(runID), static_cast<std::int64_t>(c.expected)) << c.what;
    }
}

TEST_F(RunTotals, StoredTotalsAreReusedAndMissingOnesRecountedAndStored) {
    const int stored = newRunID();
    addSignalWithChunks(stored, 8, {100});
    setStoredBytes(stored, 500);  // kept although the chunks say otherwise
    const int missing = newRunID();
    addSignalWithChunks(missing, 8, {100, 50});
    const int notAsked = newRunID();
    setStoredBytes(notAsked, 9000);

    // The chunks of the first run would give 16 * 100 = 1600, so 500 proves that the stored total
    // was used. The second is counted as 16 * 150 = 2400. The 9000 of the run not asked for must
    // not show up.
    EXPECT_EQ(Set::getTotalNumBytesInRuns({stored, missing}, repo()), 500u + 2400u);
    EXPECT_EQ(storedBytes(missing), 2400);
    EXPECT_EQ(storedBytes(stored), 500);
}

TEST_F(RunTotals, RepeatedAndUnknownIdsAddNothingMore) {
    const int runID = newRunID();
    setStoredBytes(runID, 300);
    // The repeated id is counted once, giving 300 and not 600; the id without a row adds nothing
    // and does not make the call fail.
    EXPECT_EQ(Set::getTotalNumBytesInRuns({runID, runID, 987654}, repo()), 300u);
    EXPECT_EQ(Set::getTotalNumBytesInRuns({}, repo()), 0u);
}

TEST_F(RunTotals, EmptyRunStoresZeroAndIsRecountedNextTime) {
    const int runID = newRunID();
    EXPECT_EQ(Set::getTotalNumBytesInRuns({runID}, repo()), 0u);
    EXPECT_EQ(storedBytes(runID), 0);

    // A stored 0 is treated like a missing total. Were it reused, the chunk added now would never
    // be counted: 10 points of 4 + 8 bytes make the 120 expected next.
    addSignalWithChunks(runID, 4, {10});
    EXPECT_EQ(Set::getTotalNumBytesInRuns({runID}, repo()), 120u);
    EXPECT_EQ(storedBytes(runID), 120);
}

}  // namespace
}  // namespace kivtest

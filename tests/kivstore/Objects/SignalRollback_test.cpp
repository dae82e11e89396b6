/*
 * Checks what remains of a signal after its samples are rolled back to a given time: which chunks
 * stay, how many samples a cut chunk keeps, and what the stored properties and the write record
 * then say. The fixture writes chunks directly and sets the bookkeeping by hand, then reads the
 * state back through left() and newest(). The last test goes through addData instead, where a
 * write that starts at an earlier time causes the rewind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::MetaDataForChunkWrite;
using kiv::Signal;
namespace strings = kiv::strings;

// Signals whose chunks hold one sample per integer time, written straight
// through the chunk routine with the bookkeeping of three chunks.
class SignalRollback : public SampleTest {
protected:
    // Chunks 1 to 3 hold the times 0 to 4, 5 to 9 and 10 to 14, fifteen samples in all. runStart
    // has no effect unless withRun is set.
    SignalPtr threeChunks(bool withRun, double runStart = 0) {
        SignalPtr s = make();
        if (withRun) {
            run_ = newRun();
            run_->setStartTime(runStart);
            const int runID = run_->getID();
            s->setParentSetID(&runID);
        }
        for (int k = 0; k < 3; ++k) doubles(*s, k + 1, range(5.0 * k, 5));
        setInt(*s, strings::LastChunkIndex, 3);
        // Starts at 1 so that a rollback clearing the flag can be told from one that leaves it
        // alone.
        setInt(*s, strings::MinMaxDirectReadOkay, 1);
        return s;
    }

    // For example, range(5, 5) gives 5, 6, 7, 8, 9. Whole numbers this small are exact in a
    // double, so the tests can compare times for equality.
    static Times range(double first, std::size_t n) {
        Times t(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = first + static_cast<double>(i);
        return t;
    }

    // (NumPoints, EndTime) of each chunk left, ChunkNum order.
    std::vector<std::pair<int, double>> left(Signal& s) {
        Refs chunks;
        s.getAllChunks(chunks);
        std::vector<std::pair<int, double>> rows;
        // Both values come from the chunk rows, not from decoded samples, so a cut has to update
        // the rows to pass.
        for (kiv::ObjectRef& c : chunks)
            rows.emplace_back(c.getPropertyInt32(strings::NumPoints), c.getPropertyReal64(strings::EndTime));
        return rows;
    }

    static double newest(Signal& s) { return s.getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint); }

    // The signal refers to its run by ID, so the fixture owns the run object while a test uses it.
    std::unique_ptr<kiv::Set> run_;
};

using Rows = std::vector<std::pair<int, double>>;

TEST_F(SignalRollback, ChunksAfterTheTimeGoAndTheOneHoldingItIsCut) {
    struct Case {
        const char* what;
        bool withRun;
        double runStart;
        double to;
        Rows rows;
        double newest;
    };
    // Going back to 5 drops chunk 3 and leaves chunk 2 its sample at 5. If the run itself starts
    // at 5, chunk 2 goes whole, yet the newest time is still 5. At 4.5 no chunk holds the time and
    // the newest time becomes 0, not 4. Without a run the preset value stays.
    const std::vector<Case> cases{
        {"run starting at 0", true, 0, 5, {{5, 4}, {1, 5}}, 5},
        {"run starting at the time", true, 5, 5, {{5, 4}}, 5},
        {"between chunks", true, 0, 4.5, {{5, 4}}, 0},
        {"before all, no run", false, 0, -1, {}, 99.5},
    };
    for (const Case& c : cases) {
        SignalPtr s = threeChunks(c.withRun, c.runStart);
        // 99.5 equals no sample time and no rollback time, so an untouched property is
        // recognisable.
        s->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 99.5);
        s->getImpl()->rollback(c.to);
        EXPECT_EQ(left(*s), c.rows) << c.what;
        EXPECT_EQ(newest(*s), c.newest) << c.what;
        // The bookkeeping stays as it was, only the value range goes stale.
        EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 3) << c.what;
        EXPECT_EQ(getInt(*s, strings::MinMaxDirectReadOkay), 0) << c.what;
    }
}

TEST_F(SignalRollback, WithACacheTheRecordFollows) {
    SignalPtr s = threeChunks(true);
    MetaDataForChunkWrite record;
    record.lastChunkIndex = 3;
    record.pointsWritten = 15;
    // Passing a record makes the stored LastChunkIndex follow to 2; the calls without one leave it
    // at 3.
    inTransaction(repo(), [&] { s->rollback(5, &record); });
    EXPECT_EQ(left(*s), (Rows{{5, 4}, {1, 5}}));
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 2);
    EXPECT_EQ(record.lastChunkIndex, 2u);
    EXPECT_EQ(record.newestTime, 5.0);
    EXPECT_EQ(record.bytesInLastChunk, 8u);
    // The next compressed chunk starts after the six samples left.
    EXPECT_EQ(record.pointsWritten, 6u);
}

TEST_F(SignalRollback, ASampleOneUnitAboveTheTimeStays) {
    SignalPtr s = make();
    // The largest double below 5, so the sample at 5 is one representable step above the rollback
    // time. It stays along with the two before it, three doubles or 24 bytes, and 6 goes.
    const double below = std::nextafter(5.0, 0.0);
    doubles(*s, 1, {1, below, 5, 6});
    MetaDataForChunkWrite record;
    inTransaction(repo(), [&] { s->rollback(below, &record); });
    EXPECT_EQ(left(*s), (Rows{{3, 5.0}}));
    EXPECT_EQ(record.bytesInLastChunk, 24u);
    EXPECT_EQ(record.lastChunkIndex, 1u);
}

// Only a chunk ending at infinity is found from infinity on.
TEST_F(SignalRollback, ToInfinityTheRollbackFlagDecidesWhatStays) {
    const double inf = std::numeric_limits<double>::infinity();
    for (bool flag : {true, false}) {
        SignalPtr s = make();
        run_ = newRun();
        const int runID = run_->getID();
        s->setParentSetID(&runID);
        doubles(*s, 1, range(0, 5));
        doubles(*s, 2, {5, 6, inf});
        MetaDataForChunkWrite record;
        record.rollbackFlag = flag;
        // Set by hand to match the chunks: three doubles in chunk 2 are 24 bytes, five in chunk 1
        // are 40.
        record.bytesInLastChunk = 24;
        record.lastChunkIndex = 2;
        record.largestChunkSize = 40;
        record.bytesWritten = 360;
        inTransaction(repo(), [&] { s->rollback(inf, &record); });
        // With the flag, chunk 2 keeps its first sample, at 5, and loses 6 and infinity. Without
        // it, chunk 1 goes as well and the size fields return to 0.
        if (flag) {
            EXPECT_EQ(left(*s), (Rows{{5, 4}, {1, 5}}));
            EXPECT_EQ(record.bytesInLastChunk, 8u);
            EXPECT_EQ(record.lastChunkIndex, 2u);
        } else {
            EXPECT_EQ(left(*s), Rows{});
            EXPECT_EQ(record.bytesInLastChunk, 0u);
            EXPECT_EQ(record.lastChunkIndex, 0u);
            EXPECT_EQ(record.largestChunkSize, 0u);
            EXPECT_EQ(record.bytesWritten, 0u);
        }
    }
}

// After a rewind through the append path a new compressed chunk continues
// the grid after the samples left, and the metadata keeps one value per
// sample.
TEST_F(SignalRollback, ARewindContinuesTheGridAndKeepsTheMetadataAligned) {
    SignalPtr s = make();
    run_ = newRun();
    const int runID = run_->getID();
    s->setParentSetID(&runID);
    MetaDataForChunkWrite cache;
    cache.timeIncrement = 1;
    // The times double as the sample values, 8 bytes each. The metadata carries one Int32 per
    // sample, hence n * 4 bytes.
    auto write = [&](double first, std::size_t n) {
        const Times t = range(first, n);
        auto series = std::make_shared<kiv::TemporalMetaData>();
        series->dataType = kiv::Int32;
        series->data.assign(n * 4, 1);
        const kiv::TemporalMetaDataMap meta{{"gear", series}};
        s->addData(t.data(), t.data(), kiv::Double, nullptr, n, 8, nullptr, &cache, &meta, false);
    };
    write(0, 200);
    // Starts inside the first write, which reaches 199. Samples 0 to 100 stay, which makes 101.
    write(100, 100);
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, false);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].size(), 101u);
    ASSERT_EQ(times[1].size(), 100u);
    // Times come from the grid: 101 samples before this chunk at an increment of 1 put its first
    // sample at 101, although the write passed 100.
    EXPECT_EQ(times[1].front(), 101.0);
    EXPECT_EQ(cache.pointsWritten, 201u);
    EXPECT_EQ(s->getTemporalMetaData("gear").data.size(), 201u * 4);
}

}  // namespace
}  // namespace kivtest

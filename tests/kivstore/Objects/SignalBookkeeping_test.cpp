/*
 * Checks the bookkeeping a signal keeps on its repository row and on its run when chunks are
 * written. The tests hand a signal a MetaDataForChunkWrite record, a byte count or a gap list and
 * read the stored properties back through getImplObjectRef(). Byte totals live in two places, the
 * signal's row and the row of its parent set, and signalTotal() and runTotal() read one each. The
 * last test needs no repository and checks the interpolation arithmetic alone.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/MetaDataForChunkWrite.hpp"
#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::MetaDataForChunkWrite;
using kiv::Signal;
namespace strings = kiv::strings;

class SignalBookkeeping : public SignalTest {
protected:
    // A signal of a new run.
    SignalPtr signalInRun() {
        // Replaces the run an earlier call left in run_, so runTotal() speaks of the run made
        // last.
        run_ = newRun();
        SignalPtr s = make();
        const int runID = run_->getID();
        s->setParentSetID(&runID);
        return s;
    }

    // Needs signalInRun() first, since run_ is null until then. The row is looked up again by id,
    // so the total comes from the repository and not from the run_ object.
    std::int64_t runTotal() {
        return repo().findObject(run_->getID(), strings::DataSet)->getPropertyInt64(strings::TotalNumBytesWritten);
    }
    static std::int64_t signalTotal(Signal& s) {
        return s.getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten);
    }

    std::unique_ptr<kiv::Set> run_;
};

TEST_F(SignalBookkeeping, WriteBackPutsTheRecordOnTheRow) {
    struct Case {
        const char* what;
        MetaDataForChunkWrite record;
        double newestTime;
        std::int32_t bytesInLastChunk, lastChunkIndex, largestChunkSize;
    };
    MetaDataForChunkWrite filled;
    filled.newestTime = 12.25;
    filled.bytesInLastChunk = 800;
    filled.lastChunkIndex = 3;
    filled.largestChunkSize = 4000;
    // The properties are int32: only the lower 32 bits of a count are kept.
    MetaDataForChunkWrite wide;
    wide.bytesInLastChunk = (std::uint64_t{1} << 32) + 7;
    wide.lastChunkIndex = (std::uint64_t{1} << 32) + 2;
    // All 32 low bits are set, which read as a signed int32 give -1.
    wide.largestChunkSize = 0xFFFFFFFFull;
    const std::vector<Case> cases{{"new record", MetaDataForChunkWrite(), 0, 0, 0, 0},
                                  {"filled record", filled, 12.25, 800, 3, 4000},
                                  {"counts beyond 32 bits", wide, 0, 7, 2, -1}};
    for (const Case& c : cases) {
        SignalPtr s = make();
        dirty(*s);
        s->updateMetaDataForChunkWrite(c.record, false, false);
        kiv::ObjectRef& row = *s->getImplObjectRef();
        EXPECT_EQ(row.getPropertyReal64(strings::SimTimeOfNewestPoint), c.newestTime) << c.what;
        EXPECT_EQ(row.getPropertyInt32(strings::NumBytesInLastChunk), c.bytesInLastChunk) << c.what;
        EXPECT_EQ(row.getPropertyInt32(strings::LastChunkIndex), c.lastChunkIndex) << c.what;
        // No chunk is written in this test, so the count follows the record's lastChunkIndex: the
        // filled record gives 3.
        EXPECT_EQ(s->getNumChunks(), c.lastChunkIndex) << c.what;
        EXPECT_EQ(row.getPropertyInt32(strings::LargestChunkSize), c.largestChunkSize) << c.what;
        EXPECT_EQ(row.getPropertyInt32(strings::MinMaxDirectReadOkay), 0) << c.what;
    }
}

TEST_F(SignalBookkeeping, HolderIsMarkedOnlyWhenNamedAndAskedFor) {
    struct Case {
        const char* what;
        bool withHolder, useHolder;
        std::int32_t ownFlag, holderFlag;
    };
    // Both conditions are needed: with a holder in the record and useHolder set, the signal's flag
    // becomes 1 and the holder's goes from 1 to 2. If either is missing, the signal's flag is 0
    // and the holder keeps its 1.
    const std::vector<Case> cases{{"holder used", true, true, 1, 2},
                                  {"holder named, not used", true, false, 0, 1},
                                  {"no holder", false, true, 0, 1}};
    for (const Case& c : cases) {
        SignalPtr s = make();
        SignalPtr holder = make();
        dirty(*s);
        setInt(*holder, strings::MinMaxDirectReadOkay, 1);
        MetaDataForChunkWrite record;
        record.lastChunkIndex = 4;
        if (c.withHolder) record.holderSignal = holder;
        s->updateMetaDataForChunkWrite(record, false, c.useHolder);
        EXPECT_EQ(getInt(*s, strings::MinMaxDirectReadOkay), c.ownFlag) << c.what;
        EXPECT_EQ(getInt(*holder, strings::MinMaxDirectReadOkay), c.holderFlag) << c.what;
        // The bookkeeping is this signal's either way.
        EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 4) << c.what;
        EXPECT_EQ(getInt(*holder, strings::LastChunkIndex), 0) << c.what;
    }
}

TEST_F(SignalBookkeeping, CountedBytesGoToRunAndSignalAndLeaveTheRecord) {
    SignalPtr s = signalInRun();
    MetaDataForChunkWrite record;
    record.bytesWritten = 1000;
    // With the second argument false the 1000 bytes stay in the record, where the counting call
    // below still finds them.
    s->updateMetaDataForChunkWrite(record, false, false);
    EXPECT_EQ(runTotal(), 0);
    EXPECT_EQ(signalTotal(*s), 0);
    EXPECT_EQ(record.bytesWritten, 1000u);

    s->updateMetaDataForChunkWrite(record, true, false);
    EXPECT_EQ(runTotal(), 1000);
    EXPECT_EQ(signalTotal(*s), 1000);
    EXPECT_EQ(record.bytesWritten, 0u);
}

TEST_F(SignalBookkeeping, ByteTotalsMoveBothWays) {
    SignalPtr s = signalInRun();
    // The argument is a signed change, not a new total: 1500 - 500 leaves 1000 on both rows.
    s->getImpl()->updateTotalNumberOfBytesWritten(1500);
    s->getImpl()->updateTotalNumberOfBytesWritten(-500);
    EXPECT_EQ(runTotal(), 1000);
    EXPECT_EQ(signalTotal(*s), 1000);
}

TEST_F(SignalBookkeeping, SignalWithoutRunCountsOnlyItsOwnBytes) {
    SignalPtr s = make();
    s->getImpl()->updateTotalNumberOfBytesWritten(300);
    EXPECT_EQ(signalTotal(*s), 300);
}

TEST_F(SignalBookkeeping, GapsAreStoredAsTheirDoubles) {
    SignalPtr s = make();
    const std::vector<double> gaps{1.5, -2.25, 1e300};
    s->setGaps(gaps);
    std::vector<char> blob;
    s->getImplObjectRef()->getPropertyBlob(strings::Gaps, blob);
    // Has to stop the test on a mismatch, because the memcpy below copies blob.size() bytes into
    // room for three doubles, 24 bytes.
    ASSERT_EQ(blob.size(), gaps.size() * sizeof(double));
    std::vector<double> back(gaps.size());
    std::memcpy(back.data(), blob.data(), blob.size());
    EXPECT_EQ(back, gaps);

    s->setGaps({});
    // The vector still holds the 24 bytes of the first read, so it ends up empty only if this read
    // replaces them.
    s->getImplObjectRef()->getPropertyBlob(strings::Gaps, blob);
    EXPECT_TRUE(blob.empty());
}

TEST(SignalInterpolation, LinearValueBetweenTwoPoints) {
    struct Case {
        const char* what;
        double x0, x1, y0, y1, x, expected;
    };
    // The line is not clamped to the two points: at x = 4 it gives 10 + (4 - 0) * (20 - 10) / (2 -
    // 0) = 30. With both points at one x that division would be by zero, and the first point's y,
    // 10, is expected instead.
    const std::vector<Case> cases{{"midpoint", 0, 2, 10, 20, 1, 15},
                                  {"at the first point", 0, 2, 10, 20, 0, 10},
                                  {"at the second point", 0, 2, 10, 20, 2, 20},
                                  {"beyond the second point", 0, 2, 10, 20, 4, 30},
                                  {"flat line, any x", 0, 2, 7, 7, 100, 7},
                                  {"both points at one x", 3, 3, 10, 20, 3, 10}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Signal::SignalImpl::calcLinearInterpYValue(c.x0, c.x1, c.y0, c.y1, c.x), c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace kivtest

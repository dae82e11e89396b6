/*
 * Checks the bookkeeping that a signal and its run keep about stored chunks: counts, sizes, newest
 * time, byte totals, chunk numbers and positions on the time grid. A typical test makes a signal
 * of a given type inside a fresh run, writes chunks directly, triggers the rebuild inside a
 * transaction and reads the properties back from the stored objects. LastChunkRead uses the same
 * setup to read the highest numbered chunk without a rebuild, so the values it sees are those
 * written.
 */
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// Signals of a run whose chunks are written directly, then rebuilt the way
// callers do it: inside their own transaction.
class SignalRebuild : public SampleTest {
protected:
    // Each call replaces run_, so runTotal reports on the run of the signal made last.
    SignalPtr typed(kiv::builtInDTypeId id) {
        run_ = newRun();
        SignalPtr s = SignalTest::make();
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(id, repo(), typeID);
        s->setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
        const int runID = run_->getID();
        s->setParentSetID(&runID);
        return s;
    }

    // n int32 samples at times start, start + 1, ...
    kiv::ObjectRef* ints(Signal& s, std::int32_t chunkNum, std::size_t n, double start) {
        Times t(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = start + static_cast<double>(i);
        return chunk(s, chunkNum, t, bytesOf(std::vector<std::int32_t>(n, 7)));
    }

    // A chunk on the grid of increment 0.5 with the given origin and a
    // deliberately wrong start index.
    kiv::ObjectRef* onGrid(Signal& s, std::int32_t chunkNum, std::uint32_t n, double origin) {
        // The end time belongs to the last point: 10 points from 1.5 end at 1.5 + 0.5 x 9 = 6.0.
        // The 99 is stored as the start index, so a test can tell an index set by an update from
        // one left alone. The values vector is only pointed to by in and must live until write
        // returns.
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = n;
        in.startTime = origin;
        in.endTime = origin + 0.5 * (n - 1);
        in.timeIncrement = 0.5;
        in.gridOrigin = origin;
        in.pointsBefore = 99;
        const std::vector<double> values(n, 1.0);
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(n * sizeof(double));
        return write(s, in);
    }

    void rebuild(Signal& s, bool countBytes) {
        inTransaction(repo(), [&] { s.updateMetaDataForChunkWrite(countBytes); });
    }

    void metaRow(int signalID, std::int32_t chunkNum) {
        std::unique_ptr<kiv::ObjectRef> row = repo().createObject(strings::TemporalMetaDataChunk, false);
        row->setPropertyInt32(strings::Signal, signalID);
        row->setPropertyInt32(strings::ChunkNum, chunkNum);
    }
    // The ChunkNum of each metadata row of the signal, by ascending id.
    std::vector<std::int32_t> metaNums(int signalID) {
        Refs rows;
        repo().findObjects(strings::TemporalMetaDataChunk,
                           {kiv::FindConstraint(strings::Signal, orq::ConstValue(signalID), orq::MatchEqual)}, rows);
        std::vector<std::int32_t> nums;
        for (kiv::ObjectRef& r : rows) nums.push_back(r.getPropertyInt32(strings::ChunkNum));
        return nums;
    }

    // The returned pointers refer into timeParts_, so they stay valid as long as the fixture keeps
    // it. Growing a deque at the end leaves the earlier elements where they are, which those
    // pointers depend on. front() relies on each chunk having at least one time part.
    std::vector<kiv::ObjectRef*> timePartsOf(std::vector<kiv::ObjectRef*> chunks) {
        std::vector<kiv::ObjectRef*> parts;
        for (kiv::ObjectRef* c : chunks) {
            timeParts_.emplace_back();
            kiv::getChunkPartObjects(repo(), *c, strings::TimeChunk, timeParts_.back());
            parts.push_back(&timeParts_.back().front());
        }
        return parts;
    }

    std::int64_t runTotal() {
        return repo().findObject(run_->getID(), strings::DataSet)->getPropertyInt64(strings::TotalNumBytesWritten);
    }
    static std::int64_t signalTotal(Signal& s) {
        return s.getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten);
    }

    std::unique_ptr<kiv::Set> run_;
    std::deque<Refs> timeParts_;
};

TEST_F(SignalRebuild, CountsFollowTheStoredChunks) {
    SignalPtr s = typed(kiv::Int32);
    ints(*s, 1, 100, 0);
    ints(*s, 2, 500, 100);
    ints(*s, 3, 200, 600);
    dirty(*s);

    // The third chunk gives the last-chunk figures: 200 x 4 = 800 bytes, and a newest time of 600
    // + 199 = 799. Without countBytes the byte total stays at 0, although the chunk properties are
    // already rebuilt.
    rebuild(*s, false);
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 3);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 800);
    // max(4, 8) x 500.
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 4000);
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint), 799.0);
    EXPECT_EQ(getInt(*s, strings::MinMaxDirectReadOkay), 0);
    EXPECT_EQ(signalTotal(*s), 0);

    // 800 points x (4 value + 8 time bytes), to signal and run.
    rebuild(*s, true);
    EXPECT_EQ(signalTotal(*s), 9600);
    EXPECT_EQ(runTotal(), 9600);
}

// The values read back are those dirty left behind: with no chunk to go by, the rebuild writes
// neither zeros nor totals, even when asked to count bytes.
TEST_F(SignalRebuild, WithoutChunksNothingIsWritten) {
    SignalPtr s = typed(kiv::Int32);
    dirty(*s);
    rebuild(*s, true);
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 99);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 99);
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 99);
    EXPECT_EQ(getInt(*s, strings::MinMaxDirectReadOkay), 1);
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint), 99.5);
    EXPECT_EQ(signalTotal(*s), 0);
}

TEST_F(SignalRebuild, ChunksAreNumberedFromOneWithTheirMetadata) {
    struct Case {
        const char* what;
        // ChunkNum of each chunk as created, and after the rebuild.
        std::vector<std::int32_t> stored, renumbered;
    };
    // Both lists follow creation order, while the new numbers follow the old ones. For {5, 1, 4},
    // the sorted numbers 1, 4, 5 become 1, 2, 3, so the chunk created first ends as 3. For {0, 1},
    // the 0 becomes 1 while the old 1 becomes 2, so metadata rows have to be matched by their old
    // numbers.
    const std::vector<Case> cases{{"chunks 2 and 3 of 5 removed", {1, 4, 5}, {1, 2, 3}},
                                  {"created out of order", {5, 1, 4}, {3, 1, 2}},
                                  {"numbered from 0", {0, 1}, {1, 2}},
                                  {"already in order", {1, 2, 3}, {1, 2, 3}}};
    for (const Case& c : cases) {
        SignalPtr s = typed(kiv::Int32);
        SignalPtr neighbour = typed(kiv::Int32);
        std::vector<kiv::ObjectRef*> chunks;
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            chunks.push_back(ints(*s, c.stored[i], 10, 10.0 * c.stored[i]));
            metaRow(s->getID(), c.stored[i]);
        }
        // Another signal's rows of the same numbers stay.
        metaRow(neighbour->getID(), c.stored.front());

        rebuild(*s, false);
        std::vector<std::int32_t> nums;
        for (kiv::ObjectRef* chunk : chunks) nums.push_back(chunk->getPropertyInt32(strings::ChunkNum));
        EXPECT_EQ(nums, c.renumbered) << c.what;
        EXPECT_EQ(metaNums(s->getID()), c.renumbered) << c.what;
        EXPECT_EQ(metaNums(neighbour->getID()), std::vector<std::int32_t>{c.stored.front()}) << c.what;
        // The count, which is also the highest number: the next chunk is n + 1.
        EXPECT_EQ(s->getNumChunks(), static_cast<std::int32_t>(c.stored.size())) << c.what;
    }
}

TEST_F(SignalRebuild, ChunksOfOneNumberKeepTheirCreationOrder) {
    SignalPtr s = typed(kiv::Int32);
    // Equal numbers are told apart by creation order, so 2, 2, 7 become 1, 2, 3. The last chunk
    // then has 5 samples x 4 = 20 bytes.
    kiv::ObjectRef* first = ints(*s, 2, 10, 0);
    kiv::ObjectRef* second = ints(*s, 2, 10, 10);
    kiv::ObjectRef* third = ints(*s, 7, 5, 20);
    rebuild(*s, false);
    EXPECT_EQ(first->getPropertyInt32(strings::ChunkNum), 1);
    EXPECT_EQ(second->getPropertyInt32(strings::ChunkNum), 2);
    EXPECT_EQ(third->getPropertyInt32(strings::ChunkNum), 3);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 20);
}

TEST_F(SignalRebuild, StartIndicesCountTheSamplesBeforeOnTheFirstOrigin) {
    SignalPtr s = typed(kiv::Double);
    const std::vector<kiv::ObjectRef*> parts =
        timePartsOf({onGrid(*s, 1, 10, 1.5), onGrid(*s, 2, 20, 7.0), onGrid(*s, 3, 5, 20.0)});
    inTransaction(repo(), [&] { Signal::updateTimeChunkMetaData(s->getID(), repo()); });
    // Each index is the number of points in the chunks before: 0, then 10, then 10 + 20 = 30. The
    // origins 7.0 and 20.0 are replaced by the first chunk's 1.5, because indices that count
    // across chunks need a common origin.
    const std::vector<std::int32_t> expected{0, 10, 30};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]->getPropertyInt32(strings::CompressedSignalStartIndex), expected[i]) << i;
        EXPECT_EQ(parts[i]->getPropertyReal64(strings::CompressedSignalStartTime), 1.5) << i;
    }
    // Renumbered, the grid puts the second chunk right after the first.
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, false);
    ASSERT_EQ(times.size(), 3u);
    // 10 steps of 0.5 from 1.5 give 6.5, not the 7.0 the chunk was written with: renumbering moves
    // the times that are read back.
    EXPECT_EQ(times[1].front(), 1.5 + 10 * 0.5);

    // An id naming no signal does nothing.
    EXPECT_EQ(raisedId([&] { Signal::updateTimeChunkMetaData(s->getID() + 1000, repo()); }), kNothingRaised);
}

TEST_F(SignalRebuild, PointDeltaCountsObservedBytesAndRenumbers) {
    SignalPtr s = typed(kiv::Double);
    s->setObservedElemSize(8);
    kiv::ObjectRef* part = timePartsOf({onGrid(*s, 1, 10, 3.0), onGrid(*s, 2, 10, 9.0)}).back();
    // The delta is multiplied by the observed element size and added to signal and run: 5 x 8 =
    // 40, then -2 x 8 brings it to 24. Time bytes are not counted here, unlike in
    // updateMetaDataForChunkWrite, and the same call renumbers the time parts.
    inTransaction(repo(), [&] { s->getImpl()->updateTotalNumberOfPointsWritten(5); });
    EXPECT_EQ(signalTotal(*s), 40);
    EXPECT_EQ(runTotal(), 40);
    EXPECT_EQ(part->getPropertyInt32(strings::CompressedSignalStartIndex), 10);
    EXPECT_EQ(part->getPropertyReal64(strings::CompressedSignalStartTime), 3.0);
    inTransaction(repo(), [&] { s->getImpl()->updateTotalNumberOfPointsWritten(-2); });
    EXPECT_EQ(signalTotal(*s), 24);
    EXPECT_EQ(runTotal(), 24);
}

TEST_F(SignalRebuild, BiggerVariableSizeChunkStaysUnderTheLargestSize) {
    SignalPtr s = typed(kiv::Double);
    // 3 samples of 4 doubles (96 bytes), then 2 samples of 1 double.
    chunk(*s, 1, {0, 1, 2}, bytesOf(std::vector<double>(12, 1.0)), nullptr, -1, {4});
    chunk(*s, 2, {3, 4}, bytesOf(std::vector<double>(2, 1.0)), nullptr, -1, {1});
    rebuild(*s, false);
    // The last size uses that chunk's own extent, 2 x 1 x 8 = 16, and the largest stays with the
    // first chunk, 3 x 4 x 8 = 96.
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 16);
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 96);
}

TEST_F(SignalRebuild, LastChunkWithoutPointsTakesTheTypeSize) {
    SignalPtr s = typed(kiv::Int32);
    ints(*s, 1, 10, 0);
    // A block that carried value bytes but no points.
    kiv::ObjectRef* empty = chunk(*s, 2, {}, bytesOf(std::vector<std::int32_t>(3, 1)), nullptr, 0);
    // Number and end time are set on the row itself, which places this chunk after the first. Its
    // 12 value bytes count nowhere: the last size becomes 0, and the largest comes from the first
    // chunk, 10 x max(4, 8) = 80.
    empty->setPropertyInt32(strings::ChunkNum, 2);
    empty->setPropertyReal64(strings::EndTime, 9.0);
    rebuild(*s, true);
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 2);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 0);
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 80);
    // 10 points x (4 + 8).
    EXPECT_EQ(signalTotal(*s), 120);
}

class LastChunkRead : public SignalRebuild {
protected:
    // The numbers start at -1, and read puts one element into dims, so a field that
    // getLastChunkData does not write can be told from one it sets to 0 or empties.
    struct Read {
        Bytes values;
        Times times;
        double compressedStart = -1, origin = -1;
        std::int32_t compressedLength = -1, startIndex = -1;
        std::vector<std::uint64_t> epochs, dims;
        std::unique_ptr<kiv::ObjectRef> chunk, other;
    };
    Read read(Signal& s, bool readTimes) {
        Read r;
        r.dims.push_back(99);
        inTransaction(repo(), [&] {
            s.getImpl()->getLastChunkData(r.values, r.times, r.compressedStart, r.compressedLength, r.origin,
                                          r.startIndex, r.epochs, r.chunk, r.other, readTimes, &r.dims);
        });
        return r;
    }
};

TEST_F(LastChunkRead, ReadsTheHighestNumberedChunk) {
    SignalPtr s = typed(kiv::Double);
    Read none = read(*s, true);
    EXPECT_FALSE(none.chunk);
    EXPECT_FALSE(none.other);
    EXPECT_EQ(none.compressedLength, 0);
    EXPECT_EQ(none.origin, 0);
    EXPECT_TRUE(none.values.empty());
    EXPECT_TRUE(none.dims.empty());

    const std::vector<std::uint64_t> epochs{4, 5};
    kiv::ObjectRef* explicitChunk = chunk(*s, 3, {1.0, 2.0}, bytesOf(std::vector<double>{7, 8}), &epochs);
    Read one = read(*s, false);
    ASSERT_TRUE(one.chunk);
    EXPECT_EQ(one.chunk->getObjectID(), explicitChunk->getObjectID());
    EXPECT_FALSE(one.other);
    // Explicit times are read even when not asked for.
    EXPECT_EQ(one.times, (Times{1.0, 2.0}));
    EXPECT_EQ(one.epochs, epochs);
    EXPECT_EQ(valuesOf<double>(one.values), (std::vector<double>{7, 8}));

    // Created first, numbered higher: the last chunk is by number.
    kiv::ObjectRef* grid = onGrid(*s, 9, 4, 2.0);
    // Chunks 3, 9 and 1 are created in that order. The last chunk is 9, and other is chunk 1, not
    // chunk 3, which is the one just below 9.
    kiv::ObjectRef* low = doubles(*s, 1, {0.0});
    Read compressed = read(*s, false);
    ASSERT_TRUE(compressed.chunk && compressed.other);
    EXPECT_EQ(compressed.chunk->getObjectID(), grid->getObjectID());
    EXPECT_EQ(compressed.other->getObjectID(), low->getObjectID());
    EXPECT_EQ(compressed.compressedStart, 2.0);
    EXPECT_EQ(compressed.compressedLength, 4);
    EXPECT_EQ(compressed.origin, 2.0);
    EXPECT_EQ(compressed.startIndex, 99);
    EXPECT_TRUE(compressed.times.empty());
    EXPECT_EQ(compressed.values.size(), 4 * sizeof(double));
    // Asked for, times come from the grid at the stored start index 99.
    EXPECT_EQ(read(*s, true).times, (Times{51.5, 52.0, 52.5, 53.0}));
}

TEST_F(LastChunkRead, GivesTheStoredExtents) {
    SignalPtr s = typed(kiv::Double);
    chunk(*s, 1, {0, 1}, bytesOf(std::vector<double>(6, 1.0)), nullptr, -1, {3});
    Read r = read(*s, false);
    // The extents describe one sample: 6 doubles over 2 times give 3 for each, and the number of
    // times is not among them.
    EXPECT_EQ(r.dims, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(r.values.size(), 6 * sizeof(double));
}

}  // namespace
}  // namespace kivtest

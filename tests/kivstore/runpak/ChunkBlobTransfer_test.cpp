#include "kivstore/runpak/ChunkBlobTransfer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/MemoryStreams.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;
using kiv::Signal;

// Keeps every value it is given.
class RecordingTracker : public kiv::AbstractProgressTracker {
public:
    RecordingTracker() : AbstractProgressTracker({}, 1000, false, true) {}
    void setValue(const std::uint64_t* v) override {
        value = *v;
        seen.push_back(*v);
    }
    std::vector<std::uint64_t> seen;
};

// Every case runs with the chunks read by the transfer and read ahead on
// another connection: the streams, counts and progress are the same.
class ChunkBlobTransfer : public SampleTest, public ::testing::WithParamInterface<bool> {
protected:
    bool readAhead() const { return GetParam(); }

    // Runs one transfer of the signal into streams "t", "d" and "c".
    std::uint64_t transfer(Signal& s, std::uint64_t start = 0, kiv::AbstractProgressTracker* tracker = nullptr) {
        std::uint64_t count = start;
        std::unique_ptr<kiv::ChunkReadAhead> ahead;
        if (readAhead()) {
            ahead = std::make_unique<kiv::ChunkReadAhead>(repo());
            EXPECT_TRUE(ahead->active());
            ahead->request({s.getID()});
        }
        inTransaction(repo(), [&] {
            kiv::BlobwiseDataTransfer t(s, streams, opcpkg::CompressionType(1), false);
            t.setProgressTracker(tracker);
            t.setChannelStreamProperties({"t", {}}, {"d", {}}, {"c", {}});
            t.transfer(count);
        });
        return count;
    }

    // A chunk whose times lie on a grid and are not stored.
    void compressedChunk(Signal& s, std::int32_t chunkNum, double origin, double increment, std::uint32_t before,
                         std::uint32_t points) {
        std::vector<double> v(points, 7.0);
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = points;
        in.startTime = origin + before * increment;
        in.endTime = origin + (before + points - 1) * increment;
        in.timeIncrement = increment;
        in.gridOrigin = origin;
        in.pointsBefore = before;
        const Bytes values = bytesOf(v);
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(values.size());
        write(s, in);
    }

    static Times range(double from, int n) {
        Times t;
        for (int i = 0; i < n; ++i) t.push_back(from + i);
        return t;
    }

    // The head of a time stream followed by the times.
    static Bytes timePart(const Times& times) {
        Bytes b(24, 0);
        const Bytes rest = bytesOf(times);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    }

    static Bytes join(std::vector<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    MemoryStreams streams;
};

TEST_P(ChunkBlobTransfer, CopiesExplicitChunksInChunkOrderAndCountsEachPointTwice) {
    SignalPtr s = make();
    // Made out of order: the streams follow ChunkNum, not creation.
    const std::vector<double> second = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    chunk(*s, 2, range(10, 10), bytesOf(second));
    doubles(*s, 1, range(0, 10));

    EXPECT_EQ(transfer(*s, 3), 43u);
    Times times = range(0, 10);
    const Times later = range(10, 10);
    times.insert(times.end(), later.begin(), later.end());
    EXPECT_EQ(streams.bytes["t"], timePart(times));
    EXPECT_EQ(streams.bytes["d"], join({bytesOf(range(0, 10)), bytesOf(second)}));
    EXPECT_EQ(streams.all, (std::vector<std::string>{"t", "d"}));
    EXPECT_EQ(streams.flushes["t"], 1);
    EXPECT_EQ(streams.flushes["d"], 1);
    EXPECT_TRUE(streams.cached.empty());
    // Read ahead, whole blobs go as one buffer per part.
    const int handedOver = readAhead() ? 1 : 0;
    EXPECT_EQ(streams.handedOver["t"], handedOver);
    EXPECT_EQ(streams.handedOver["d"], handedOver);
}

TEST_P(ChunkBlobTransfer, ASignalWithoutChunksGetsEmptyStreams) {
    SignalPtr s = make();
    EXPECT_EQ(transfer(*s, 3), 3u);
    EXPECT_EQ(streams.all, (std::vector<std::string>{"t", "d"}));
    EXPECT_TRUE(streams.bytes["t"].empty());
    EXPECT_TRUE(streams.bytes["d"].empty());
}

TEST_P(ChunkBlobTransfer, ACompressedSignalWritesOneRecordPerChunk) {
    SignalPtr s = make();
    s->getImplObjectRef()->setPropertyReal64(strings::CompressedTimeInc, 0.5);
    compressedChunk(*s, 1, 1.0, 0.5, 0, 3);
    compressedChunk(*s, 2, 1.0, 0.5, 3, 2);

    EXPECT_EQ(transfer(*s), 10u);
    EXPECT_EQ(streams.bytes["t"], Bytes(24, 0));
    EXPECT_EQ(streams.bytes["d"], bytesOf(std::vector<double>(5, 7.0)));
    // f64 start, f64 increment, i32 length, four zero bytes.
    Bytes records;
    for (const auto& r : {std::make_pair(1.0, 3), std::make_pair(2.5, 2)}) {
        char b[24] = {};
        const double inc = 0.5;
        std::memcpy(b, &r.first, 8);
        std::memcpy(b + 8, &inc, 8);
        std::memcpy(b + 16, &r.second, 4);
        records.insert(records.end(), b, b + 24);
    }
    EXPECT_EQ(streams.bytes["c"], records);
    EXPECT_EQ(streams.flushes["c"], 1);
}

TEST_P(ChunkBlobTransfer, CompressedChunksOfASignalNotAllCompressedGetTheirTimesWritten) {
    // Compressed time switched off after the first chunk (increment 0), and
    // a signal still marked compressed that holds an explicit chunk: readers
    // would take every time from a compressed-time part, so neither has one.
    for (const double signalIncrement : {0.0, 0.5}) {
        SCOPED_TRACE(signalIncrement);
        SignalPtr s = make();
        s->getImplObjectRef()->setPropertyReal64(strings::CompressedTimeInc, signalIncrement);
        compressedChunk(*s, 1, 1.0, 0.5, 0, 3);
        doubles(*s, 2, {4.0, 5.0});
        streams.reset();

        EXPECT_EQ(transfer(*s), 10u);
        EXPECT_EQ(streams.bytes["t"], timePart({1.0, 1.5, 2.0, 4.0, 5.0}));
        EXPECT_EQ(streams.all, (std::vector<std::string>{"t", "d"}));
    }
}

TEST_P(ChunkBlobTransfer, ARolledBackChunkGivesItsKeptPointsOnly) {
    SignalPtr s = make();
    // Four stored times and values, two points kept.
    chunk(*s, 1, {1, 2, 3, 4}, bytesOf(std::vector<double>{10, 20, 30, 40}), nullptr, 2);

    EXPECT_EQ(transfer(*s), 4u);
    EXPECT_EQ(streams.bytes["t"], timePart({1, 2}));
    EXPECT_EQ(streams.bytes["d"], bytesOf(std::vector<double>{10, 20}));
    // Values cut at the kept points are no whole blob.
    EXPECT_EQ(streams.handedOver["d"], 0);
}

TEST_P(ChunkBlobTransfer, OnlyVariableSizeSignalsPrecedeChunksByDimensionsAndCount) {
    struct Case {
        std::int32_t dimensionMode;
        bool withDims;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.dimensionMode);
        SignalPtr s = make();
        setInt(*s, strings::DimensionMode, c.dimensionMode);
        const std::vector<std::uint64_t> dims = {2, 1};
        const Bytes values = bytesOf(std::vector<double>{1, 2, 3, 4});
        chunk(*s, 1, {0, 1}, values, nullptr, -1, dims);
        streams.reset();

        transfer(*s);
        const Bytes expected =
            c.withDims ? join({bytesOf(dims), bytesOf(std::vector<std::uint64_t>{2}), values}) : values;
        EXPECT_EQ(streams.bytes["d"], expected);
    }
}

TEST_P(ChunkBlobTransfer, ATrackerCountsOnFromItsOwnValueAndBytes) {
    SignalPtr s = make();
    doubles(*s, 1, range(0, 10));
    doubles(*s, 2, range(10, 10));
    RecordingTracker tracker;
    tracker.value = 100;
    tracker.bytesDone = 1000;

    EXPECT_EQ(transfer(*s, 7, &tracker), 140u);
    EXPECT_EQ(tracker.seen, (std::vector<std::uint64_t>{110, 120, 130, 140}));
    // 20 times and 20 values; the head is no sample bytes.
    EXPECT_EQ(tracker.bytesDone, 1000u + 160 + 160);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ChunkBlobTransfer, ::testing::Bool());

class ChunkReadAhead : public SampleTest {
protected:
    std::uint64_t transfer(Signal& s, MemoryStreams& to) {
        std::uint64_t count = 0;
        inTransaction(repo(), [&] {
            kiv::BlobwiseDataTransfer t(s, to, opcpkg::CompressionType(1), false);
            t.setChannelStreamProperties({"t", {}}, {"d", {}}, {"c", {}});
            t.transfer(count);
        });
        return count;
    }
};

// Another connection sees what the saving one sees only while the saving one
// has written nothing that is not committed.
TEST_F(ChunkReadAhead, ReadsOnlyWhereItSeesWhatTheSavingConnectionSees) {
    SignalPtr s = make();
    doubles(*s, 1, {1, 2, 3});
    struct Case {
        const char* name;
        bool inTransaction, writes, active;
    };
    for (const Case c :
         {Case{"outside a transaction", false, false, true}, Case{"in a transaction that only read", true, false, true},
          Case{"in a transaction that wrote", true, true, false}}) {
        SCOPED_TRACE(c.name);
        const auto check = [&] {
            if (c.writes) setInt(*s, strings::DimensionMode, 2);
            const kiv::ChunkReadAhead ahead(repo());
            EXPECT_EQ(ahead.active(), c.active);
            EXPECT_EQ(kiv::ChunkReadAhead::current(), c.active ? &ahead : nullptr);
        };
        if (c.inTransaction) {
            inTransaction(repo(), check);
        } else {
            check();
        }
        EXPECT_EQ(kiv::ChunkReadAhead::current(), nullptr);
    }
    // Nor is there a file for another connection in memory.
    kiv::ObjectManager inMemory;
    inMemory.setCustomRepositoryLocation(kiv::CustomnStorageMgr::inMemoryLocation(), false);
    inMemory.setInstanceID(1);
    inMemory.initializeObjectManager(std::string(), std::string());
    EXPECT_FALSE(kiv::ChunkReadAhead(inMemory).active());
}

// Rows requested for a signal the save passes over are dropped; a signal
// taken out of the requested order is read by its transfer.
TEST_F(ChunkReadAhead, TransfersOutOfTheRequestedOrderStillCopyEveryChunk) {
    SignalPtr a = make();
    SignalPtr b = make();
    doubles(*a, 1, {1, 2, 3});
    doubles(*b, 1, {4, 5});
    doubles(*b, 2, {6});
    kiv::ChunkReadAhead ahead(repo());
    ASSERT_TRUE(ahead.active());
    ahead.request({a->getID(), b->getID()});

    MemoryStreams first, second;
    EXPECT_EQ(transfer(*b, first), 6u);
    EXPECT_EQ(transfer(*a, second), 6u);
    const auto timePart = [](const Times& times) {
        Bytes b(24, 0);
        const Bytes rest = bytesOf(times);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    EXPECT_EQ(first.bytes["t"], timePart({4, 5, 6}));
    EXPECT_EQ(first.bytes["d"], bytesOf(std::vector<double>{0, 1, 0}));
    EXPECT_EQ(second.bytes["t"], timePart({1, 2, 3}));
    EXPECT_EQ(second.bytes["d"], bytesOf(std::vector<double>{0, 1, 2}));
    // b came from the rows read ahead, a from its own walk.
    EXPECT_EQ(first.handedOver["d"], 1);
    EXPECT_EQ(second.handedOver["d"], 0);
}

}  // namespace
}  // namespace kivtest

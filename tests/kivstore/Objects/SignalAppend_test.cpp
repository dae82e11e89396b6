#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <orq/Repository.hpp>
#include <rowvault/Database.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/storage/GrowingChunk.hpp"
#include "kivstore/utils/VarDimsData.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::MetaDataForChunkWrite;
using kiv::Signal;
namespace strings = kiv::strings;

// Signals of a run, appended to through addData.
class SignalAppend : public SampleTest {
protected:
    SignalPtr inRun(bool runtimeMerging = false) {
        run_ = newRun();
        run_->setEnableRuntimeChunkMerging(runtimeMerging);
        SignalPtr s = make();
        const int runID = run_->getID();
        s->setParentSetID(&runID);
        return s;
    }

    static Times range(double first, std::size_t n, double step = 1.0) {
        Times t(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = first + step * static_cast<double>(i);
        return t;
    }

    // Doubles whose values are their times.
    static void add(Signal& s, const Times& times, MetaDataForChunkWrite* cache,
                    const std::vector<std::uint64_t>* epochs = nullptr,
                    const kiv::TemporalMetaDataMap* meta = nullptr) {
        s.addData(times.data(), times.data(), kiv::Double, nullptr, times.size(), 8, epochs ? epochs->data() : nullptr,
                  cache, meta, false);
    }

    // (ChunkNum, NumPoints) of the signal's chunks in ChunkNum order.
    std::vector<std::pair<int, int>> chunkRows(Signal& s) {
        Refs chunks;
        s.getAllChunks(chunks);
        std::vector<std::pair<int, int>> rows;
        for (kiv::ObjectRef& c : chunks)
            rows.emplace_back(c.getPropertyInt32(strings::ChunkNum), c.getPropertyInt32(strings::NumPoints));
        return rows;
    }

    // All samples, chunks joined.
    std::pair<Times, std::vector<double>> samples(Signal& s) {
        Signal::DataList data;
        Signal::TimeList times;
        s.getAllData(data, times, false);
        std::pair<Times, std::vector<double>> out;
        for (std::size_t i = 0; i < data.size(); ++i) {
            out.first.insert(out.first.end(), times[i].begin(), times[i].end());
            const std::vector<double> v = valuesOf<double>(data[i]);
            out.second.insert(out.second.end(), v.begin(), v.end());
        }
        return out;
    }

    // The stored BlobData of a part (TimeChunk, DataChunk) of the i-th chunk
    // in ChunkNum order; empty when there is no such chunk.
    std::vector<char> storedBlob(Signal& s, std::size_t i, const std::string& partClass) {
        Refs chunks;
        s.getAllChunks(chunks);
        std::vector<char> stored;
        if (i >= chunks.size()) return stored;
        Refs parts;
        kiv::getChunkPartObjects(repo(), chunks[i], partClass, parts);
        if (!parts.empty()) parts.front().getPropertyBlob(strings::BlobData, stored);
        return stored;
    }

    // Stored sizes of the last chunk's value and time blobs.
    std::pair<std::uint64_t, std::uint64_t> lastBlobSizes(Signal& s) {
        kiv::GrowingChunk last;
        inTransaction(repo(), [&] { kiv::findGrowingChunk(repo(), s.getImplObjectRef()->getObjRef(), last); });
        return {last.valueSize, last.timeSize};
    }

    std::unique_ptr<kiv::Set> run_;
};

struct SplitCase {
    const char* name;
    std::uint64_t count;
    bool cached;
    std::vector<int> points;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SignalAppendSplits : public SignalAppend, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SignalAppendSplits, BlocksFollowTheLimits) {
    const SplitCase& c = GetParam();
    SignalPtr s = inRun();
    const Times t = range(0, c.count);
    MetaDataForChunkWrite cache;
    add(*s, t, c.cached ? &cache : nullptr);
    std::vector<int> points;
    for (const auto& row : chunkRows(*s)) points.push_back(row.second);
    EXPECT_EQ(points, c.points);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SignalAppendSplits,
                         ::testing::Values(SplitCase{"UncachedMillions", 2500000, false, {1000000, 1000000, 500000}},
                                           SplitCase{"CachedInOne", 2500000, true, {2500000}},
                                           SplitCase{"CachedAtTheBlockLimit", 11000000, true, {10485760, 514240}}));

// Bytes stored per sample by the type id, the complexity and the writer's size.
TEST_F(SignalAppend, ElementSizeFollowsTheTypeAndComplexity) {
    struct Case {
        std::int32_t type;
        bool complex;
        std::uint64_t given;
        std::size_t bytesPerSample;
    };
    const std::vector<Case> cases{{kiv::Double, false, 0, 8},  {kiv::Double, true, 0, 16}, {kiv::Int16, true, 0, 4},
                                  {kiv::Boolean, false, 0, 1}, {-1, false, 6, 6},          {-1, true, 6, 6}};
    for (const Case& c : cases) {
        SignalPtr s = make();
        const kiv::complexity cx = c.complex ? kiv::complexity(1) : kiv::complexity(0);
        s->setComplexity(&cx);
        const std::vector<char> values(3 * 16, 'v');
        const Times t = range(0, 3);
        s->addData(values.data(), t.data(), c.type, nullptr, 3, c.given, nullptr, nullptr, nullptr, false);
        EXPECT_EQ(chunkRows(*s).size(), 1u);
        EXPECT_EQ(storedBlob(*s, 0, strings::DataChunk).size(), 3 * c.bytesPerSample)
            << c.type << " complex " << c.complex;
    }
}

// Appends of one transaction read the complexity once, yet a change made in
// between, through another handle of the row, sizes the next block.
TEST_F(SignalAppend, AComplexityChangeInsideATransactionSizesTheNextBlock) {
    SignalPtr s = inRun();
    const std::unique_ptr<Signal> other = Signal::getSignalFromID(repo(), s->getID());
    ASSERT_TRUE(other);
    const std::vector<char> values(60 * 16, 'v');
    // Blocks of 60 points make a chunk each.
    MetaDataForChunkWrite cache;
    inTransaction(repo(), [&] {
        const Times first = range(0, 60);
        s->addData(values.data(), first.data(), kiv::Double, nullptr, 60, 8, nullptr, &cache, nullptr, false);
        const kiv::complexity complex = kiv::complexity(1);
        other->setComplexity(&complex);
        const Times second = range(100, 60);
        s->addData(values.data(), second.data(), kiv::Double, nullptr, 60, 8, nullptr, &cache, nullptr, false);
        s->updateMetaDataForChunkWrite(cache, true, true);
    });
    EXPECT_EQ(storedBlob(*s, 0, strings::DataChunk).size(), 60u * 8);
    EXPECT_EQ(storedBlob(*s, 1, strings::DataChunk).size(), 60u * 16);
}

TEST_F(SignalAppend, CompressedChunksStoreNeitherTimesNorEpochs) {
    SignalPtr s = inRun();
    MetaDataForChunkWrite cache;
    cache.timeIncrement = 0.5;
    const std::vector<std::uint64_t> epochs{1, 2, 3};
    add(*s, {2, 2.5, 3}, &cache, &epochs);
    Signal::DataList data;
    Signal::TimeList times;
    Signal::IndexList readEpochs;
    s->getAllData(data, times, false, &readEpochs);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], (Times{2, 2.5, 3}));
    EXPECT_TRUE(readEpochs[0].empty());
    EXPECT_TRUE(storedBlob(*s, 0, strings::TimeChunk).empty());
}

TEST_F(SignalAppend, RunsOfEqualExtentsBecomeOneChunkEach) {
    SignalPtr s = inRun();
    const std::vector<std::vector<std::uint64_t>> dims{{2, 3}, {2, 3}, {3, 3}};
    std::vector<std::unique_ptr<kiv::VarDimsData>> owned;
    std::vector<kiv::VarDimsData*> samples;
    for (const auto& d : dims) {
        const std::vector<double> bytes(d[0] * d[1], 1.0);
        owned.push_back(
            std::make_unique<kiv::VarDimsData>(d, static_cast<std::int64_t>(bytes.size() * 8), bytes.data()));
        samples.push_back(owned.back().get());
    }
    const Times t = range(0, 3);
    s->addData(samples.data(), t.data(), kiv::Double, nullptr, 3, 8, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(chunkRows(*s), (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}));
    Signal::DataList data;
    Signal::TimeList times;
    Signal::IndexList readDims;
    s->getData(0, 2, data, times, false, false, nullptr, false, &readDims);
    ASSERT_EQ(readDims.size(), 2u);
    EXPECT_EQ(readDims[0], dims[0]);
    EXPECT_EQ(readDims[1], dims[2]);
    EXPECT_EQ(data[0].size(), 2u * 6 * 8);
}

// A block starting at the newest time is appended; one starting earlier
// first drops the samples after its first time.
TEST_F(SignalAppend, AnEarlierBlockRollsTheSignalBack) {
    SignalPtr s = inRun();
    add(*s, {0, 1, 2}, nullptr);
    add(*s, {2, 3}, nullptr);
    EXPECT_EQ(samples(*s).first, (Times{0, 1, 2, 2, 3}));
    add(*s, {1.5, 4}, nullptr);
    EXPECT_EQ(samples(*s).first, (Times{0, 1, 1.5, 4}));
    EXPECT_EQ(samples(*s).second, (std::vector<double>{0, 1, 1.5, 4}));
}

TEST_F(SignalAppend, WithoutACacheEveryBlockIsANewChunk) {
    SignalPtr s = inRun(true);
    for (double t : {0.0, 1.0, 2.0}) add(*s, {t}, nullptr);
    EXPECT_EQ(chunkRows(*s), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 3);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 8);
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint), 2.0);
    // Each chunk's start index counts the samples before it.
    std::vector<std::int32_t> starts;
    Refs chunks;
    s->getAllChunks(chunks);
    for (kiv::ObjectRef& c : chunks) {
        Refs parts;
        kiv::getChunkPartObjects(repo(), c, strings::TimeChunk, parts);
        starts.push_back(parts.front().getPropertyInt32(strings::CompressedSignalStartIndex));
    }
    EXPECT_EQ(starts, (std::vector<std::int32_t>{0, 1, 2}));
}

// What the rebuild derives from the chunks: each chunk's number with its
// TimeChunk's start index and origin, and the Signal row's counts.
struct Bookkeeping {
    std::vector<std::tuple<int, int, double>> timeRows;
    std::vector<double> row;
    bool operator==(const Bookkeeping& o) const { return timeRows == o.timeRows && row == o.row; }
};

void PrintTo(const Bookkeeping& b, std::ostream* os) {
    for (const auto& t : b.timeRows)
        *os << "(" << std::get<0>(t) << " " << std::get<1>(t) << " " << std::get<2>(t) << ")";
    for (const double v : b.row) *os << " " << v;
}

Bookkeeping bookkeepingOf(kiv::ObjectManager& repo, Signal& s) {
    Bookkeeping b;
    boost::ptr_vector<kiv::ObjectRef> chunks;
    s.getAllChunks(chunks);
    for (kiv::ObjectRef& c : chunks) {
        boost::ptr_vector<kiv::ObjectRef> parts;
        kiv::getChunkPartObjects(repo, c, strings::TimeChunk, parts);
        for (kiv::ObjectRef& p : parts)
            b.timeRows.emplace_back(c.getPropertyInt32(strings::ChunkNum),
                                    p.getPropertyInt32(strings::CompressedSignalStartIndex),
                                    p.getPropertyReal64(strings::CompressedSignalStartTime));
    }
    kiv::ObjectRef& row = *s.getImplObjectRef();
    for (const std::string& p : {strings::LastChunkIndex, strings::NumBytesInLastChunk, strings::LargestChunkSize})
        b.row.push_back(row.getPropertyInt32(p));
    b.row.push_back(row.getPropertyReal64(strings::SimTimeOfNewestPoint));
    return b;
}

// Appends without a cache set only the new chunk's time index; what they
// leave is what the full rebuild makes of the same chunks, and on the grid
// the stored samples read back at their times.
TEST_F(SignalAppend, UncachedAppendsLeaveWhatTheRebuildGives) {
    struct Case {
        const char* what;
        double increment;
        std::vector<Times> blocks;
        Times stored;
    };
    const std::vector<Case> cases{
        {"explicit times", 0.0, {range(0, 3), range(3, 1), range(4, 5)}, range(0, 9)},
        {"on the grid", 0.5, {range(1.5, 3, 0.5), range(3, 2, 0.5), range(4, 4, 0.5)}, range(1.5, 9, 0.5)},
        // The second block drops the samples after 1.0; on the grid the
        // samples after it follow by their index.
        {"a rollback between", 0.5, {range(0, 4, 0.5), range(1, 3, 0.5), range(2.5, 2, 0.5)}, range(0, 8, 0.5)},
    };
    for (const Case& c : cases) {
        SignalPtr s = inRun();
        s->getImplObjectRef()->setPropertyReal64(strings::CompressedTimeInc, c.increment);
        for (const Times& block : c.blocks) add(*s, block, nullptr);
        EXPECT_EQ(samples(*s).first, c.stored) << c.what;
        const Bookkeeping appended = bookkeepingOf(repo(), *s);
        inTransaction(repo(), [&] { s->updateMetaDataForChunkWrite(false); });
        EXPECT_EQ(appended, bookkeepingOf(repo(), *s)) << c.what;
    }
}

// A new chunk numbered before a stored one is not the newest: the chunks
// after it follow it.
TEST_F(SignalAppend, AnUncachedChunkBeforeAStoredOneRenumbersThoseAfter) {
    SignalPtr s = inRun();
    doubles(*s, 1, range(0, 2));
    doubles(*s, 5, range(10, 2));
    s->getImplObjectRef()->setPropertyInt32(strings::LastChunkIndex, 1);
    s->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 1.0);
    add(*s, range(2, 3), nullptr);
    const Bookkeeping b = bookkeepingOf(repo(), *s);
    ASSERT_EQ(b.timeRows.size(), 3u);
    EXPECT_EQ(std::get<1>(b.timeRows[1]), 2);
    EXPECT_EQ(b.timeRows[2], std::make_tuple(5, 5, std::get<2>(b.timeRows[0])));
}

// Through a cache with runtime merging: a small block extends a small last
// chunk; a block of 50 points or more extends only one under 1,000 bytes.
TEST_F(SignalAppend, SmallBlocksExtendTheLastChunk) {
    struct Case {
        std::size_t firstPoints, secondPoints;
        std::vector<std::pair<int, int>> rows;
    };
    // 500 bytes is not a whole number of doubles: 62 points (496 bytes) and 125 (1,000 bytes).
    const std::vector<Case> cases{{62, 40, {{1, 102}}}, {125, 60, {{1, 125}, {2, 60}}}, {62, 60, {{1, 122}}}};
    for (const Case& c : cases) {
        SignalPtr s = inRun(true);
        MetaDataForChunkWrite cache;
        add(*s, range(0, c.firstPoints), &cache);
        add(*s, range(static_cast<double>(c.firstPoints), c.secondPoints), &cache);
        EXPECT_EQ(chunkRows(*s), c.rows) << c.firstPoints << " then " << c.secondPoints;
        const Times expected = range(0, c.firstPoints + c.secondPoints);
        EXPECT_EQ(samples(*s).first, expected);
        EXPECT_EQ(samples(*s).second, expected);
    }
}

TEST_F(SignalAppend, AJoinReachingTheBlockLimitStartsANewChunk) {
    SignalPtr s = inRun(true);
    MetaDataForChunkWrite cache;
    add(*s, {0}, &cache);
    // The record says the last chunk holds all but the block's 80 bytes.
    cache.bytesInLastChunk = 83886080 - 80;
    add(*s, range(1, 10), &cache);
    EXPECT_EQ(chunkRows(*s), (std::vector<std::pair<int, int>>{{1, 1}, {2, 10}}));
    cache.bytesInLastChunk = 83886080 - 81;
    add(*s, {11}, &cache);
    EXPECT_EQ(chunkRows(*s), (std::vector<std::pair<int, int>>{{1, 1}, {2, 11}}));
}

// A cached writer whose record shows many small chunks has them merged
// before its block, when the run optimises for viewing.
TEST_F(SignalAppend, ManySmallChunksAreMergedFirst) {
    struct Case {
        int chunks;
        bool optimized;
        std::size_t chunksAfter;
    };
    for (const Case& c : std::vector<Case>{{51, true, 2}, {50, true, 51}, {51, false, 52}}) {
        SignalPtr s = inRun();
        run_->setEnableOptimizedVisualization(c.optimized);
        for (int k = 1; k <= c.chunks; ++k) doubles(*s, k, {static_cast<double>(k)});
        MetaDataForChunkWrite cache;
        cache.lastChunkIndex = static_cast<std::uint64_t>(c.chunks);
        cache.bytesInLastChunk = 8;
        cache.bytesWritten = 400000;
        cache.newestTime = c.chunks;
        add(*s, range(100, 60), &cache);
        EXPECT_EQ(chunkRows(*s).size(), c.chunksAfter) << c.chunks << " chunks, optimized " << c.optimized;
        EXPECT_EQ(samples(*s).first.size(), static_cast<std::size_t>(c.chunks) + 60);
    }
}

TEST_F(SignalAppend, ACompressedJoinKeepsItsFirstTime) {
    SignalPtr s = inRun(true);
    MetaDataForChunkWrite cache;
    cache.timeIncrement = 1;
    add(*s, {10, 11, 12}, &cache);
    add(*s, {13, 14}, &cache);
    Refs chunks;
    s->getAllChunks(chunks);
    ASSERT_EQ(chunks.size(), 1u);
    Refs parts;
    kiv::getChunkPartObjects(repo(), chunks.front(), strings::TimeChunk, parts);
    EXPECT_EQ(parts.front().getPropertyReal64(strings::CompressedTimeStart), 10.0);
    EXPECT_EQ(parts.front().getPropertyInt32(strings::CompressedTimeLen), 5);
    EXPECT_EQ(samples(*s).first, range(10, 5));
    EXPECT_EQ(cache.pointsWritten, 5u);
}

TEST_F(SignalAppend, MaxPointsKeepsOnlyTheLatestCall) {
    SignalPtr s = inRun(true);
    const int decimation = 1, maxPoints = 1;
    s->setExportSettings(&decimation, &maxPoints);
    MetaDataForChunkWrite cache;
    add(*s, {0, 1}, &cache);
    add(*s, {5, 5, 6}, &cache);
    EXPECT_EQ(samples(*s).first, (Times{5, 5, 6}));
    EXPECT_TRUE(s->getHasDuplicateTimes());
    add(*s, {7}, &cache);
    EXPECT_EQ(samples(*s).first, (Times{7}));
    EXPECT_FALSE(s->getHasDuplicateTimes());
}

TEST_F(SignalAppend, ConstantValueDataIsTwoLinearDoubleSamples) {
    SignalPtr s = SignalTest::make();
    s->createConstValueData(0, 10, 5);
    EXPECT_EQ(samples(*s).first, (Times{0, 10}));
    EXPECT_EQ(samples(*s).second, (std::vector<double>{5, 5}));
    EXPECT_EQ(s->getInterpMethod(), "linear");
    EXPECT_EQ(s->getSampleSizeInBytes(), 8u);
}

// A stream of small cached blocks grows one chunk in place. Its blobs carry
// a reserved tail until the chunk stops growing; every reader stops at the
// samples.
TEST_F(SignalAppend, AGrowingChunkReadsAsItsSamplesAndIsCutWhenItStops) {
    SignalPtr s = inRun();
    MetaDataForChunkWrite cache;
    for (std::size_t i = 0; i < 100; ++i) add(*s, {static_cast<double>(i)}, &cache);
    EXPECT_EQ(chunkRows(*s), (std::vector<std::pair<int, int>>{{1, 100}}));
    EXPECT_EQ(cache.bytesInLastChunk, 800u);
    const auto reserved = lastBlobSizes(*s);
    EXPECT_GT(reserved.first, 800u);
    EXPECT_GT(reserved.second, 800u);

    const Times expected = range(0, 100);
    EXPECT_EQ(samples(*s).first, expected);
    EXPECT_EQ(samples(*s).second, expected);
    Signal::DataList data;
    Signal::TimeList times;
    s->getData(10, 20, data, times, false, false);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(valuesOf<double>(data[0]), expected);
    EXPECT_EQ(times[0], expected);
    std::vector<char> values;
    Times lastTimes;
    std::vector<std::uint64_t> epochs;
    double start = 0, origin = 0;
    std::int32_t length = 0, index = 0;
    std::unique_ptr<kiv::ObjectRef> last, other;
    s->getImpl()->getLastChunkData(values, lastTimes, start, length, origin, index, epochs, last, other, true, nullptr);
    EXPECT_EQ(values.size(), 800u);
    EXPECT_EQ(lastTimes, expected);
    inTransaction(repo(), [&] { s->updateMetaDataForChunkWrite(false); });
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 800);
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 800);
    EXPECT_EQ(lastBlobSizes(*s), reserved);

    // The flush ends the growth: blobs at their exact size.
    inTransaction(repo(), [&] { s->updateMetaDataForChunkWrite(cache, true, true); });
    EXPECT_EQ(lastBlobSizes(*s), (std::pair<std::uint64_t, std::uint64_t>{800, 800}));
    EXPECT_EQ(samples(*s).second, expected);
}

TEST_F(SignalAppend, ANewChunkCutsThePreviousChunksTail) {
    SignalPtr s = inRun();
    MetaDataForChunkWrite cache;
    for (std::size_t i = 0; i < 10; ++i) add(*s, {static_cast<double>(i)}, &cache);
    // 50 points or more without runtime merging: a chunk of its own.
    add(*s, range(10, 60), &cache);
    EXPECT_EQ(chunkRows(*s).size(), 2u);
    EXPECT_EQ(storedBlob(*s, 0, strings::DataChunk).size(), 80u);
    EXPECT_EQ(samples(*s).first, range(0, 70));
}

// A copy reads the growing chunk at its exact size, and the writer goes on
// growing the cut chunk afterwards.
TEST_F(SignalAppend, ACopyCutsTheGrowingChunkWhichThenGrowsOn) {
    SignalPtr s = inRun();
    MetaDataForChunkWrite cache;
    for (std::size_t i = 0; i < 20; ++i) add(*s, {static_cast<double>(i)}, &cache);
    EXPECT_GT(lastBlobSizes(*s).first, 160u);
    SignalPtr copy = SignalTest::make();
    s->copyChunksTo(copy);
    EXPECT_EQ(lastBlobSizes(*s), (std::pair<std::uint64_t, std::uint64_t>{160, 160}));
    EXPECT_EQ(lastBlobSizes(*copy), (std::pair<std::uint64_t, std::uint64_t>{160, 160}));
    for (std::size_t i = 20; i < 30; ++i) add(*s, {static_cast<double>(i)}, &cache);
    EXPECT_EQ(chunkRows(*s), (std::vector<std::pair<int, int>>{{1, 30}}));
    EXPECT_EQ(samples(*s).second, range(0, 30));
    EXPECT_EQ(samples(*copy).second, range(0, 20));
}

// Inside a caller's transaction a cached block that becomes a new chunk is
// written without a transaction level of its own. When one of its rows
// fails, the caller's transaction goes on without any part of the block:
// no chunk rows, no grid start, the record as before; the same block then
// goes in as if nothing had happened.
struct FailingRow {
    const char* trigger;
    bool onGrid;
    bool firstChunk;
};

TEST_F(SignalAppend, AFailedBlockInsideACallersTransactionLeavesNothing) {
    const std::vector<FailingRow> cases{
        {"BEFORE INSERT ON \"kiv.TimeChunk\"", false, false},
        {"BEFORE INSERT ON \"kiv.DataChunk\"", false, false},
        {"BEFORE INSERT ON \"kiv.DataChunk\"", true, true},
        {"BEFORE UPDATE ON \"kiv.Signal\"", true, true},
    };
    rowvault::Database& db = repo().getRepository()->getDB();
    const auto parts = [&] { return idsOfClass(strings::TimeChunk).size() + idsOfClass(strings::DataChunk).size(); };
    for (const FailingRow& c : cases) {
        SCOPED_TRACE(c.trigger);
        SignalPtr s = inRun();
        MetaDataForChunkWrite cache;
        cache.timeIncrement = c.onGrid ? 1.0 : 0.0;
        // 60 points: a chunk of their own, never joined.
        const Times first = range(0, 60);
        const Times second = range(60, 60);
        const std::size_t partsBefore = parts();
        inTransaction(repo(), [&] {
            if (c.firstChunk)
                cache.loaded = true;
            else
                add(*s, first, &cache);
            const MetaDataForChunkWrite before = cache;
            const std::vector<std::pair<int, int>> rows = chunkRows(*s);
            const std::size_t partsInHand = parts();
            db.executeStatement(std::string("CREATE TEMP TRIGGER failing ") + c.trigger +
                                    " BEGIN SELECT RAISE(ABORT, 'failing row'); END",
                                false);
            EXPECT_NE(raisedId([&] { add(*s, second, &cache); }), kNothingRaised);
            db.executeStatement("DROP TRIGGER failing", false);
            EXPECT_EQ(chunkRows(*s), rows);
            EXPECT_EQ(parts(), partsInHand);
            EXPECT_EQ(cache.lastChunkIndex, before.lastChunkIndex);
            EXPECT_EQ(cache.newestTime, before.newestTime);
            EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::CompressedTimeStart), 0.0);
            add(*s, second, &cache);
        });
        const int secondNum = c.firstChunk ? 1 : 2;
        EXPECT_EQ(chunkRows(*s).back(), std::make_pair(secondNum, 60));
        EXPECT_EQ(parts(), partsBefore + 2 * secondNum);
        if (c.onGrid) {
            EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::CompressedTimeStart), 60.0);
        }
        inTransaction(repo(), [&] { s->updateMetaDataForChunkWrite(cache, true, true); });
        Times expected = c.firstChunk ? second : first;
        if (!c.firstChunk) expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(samples(*s).first, expected);
    }
}

}  // namespace
}  // namespace kivtest

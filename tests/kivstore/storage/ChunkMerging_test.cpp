/*
 * Merges the chunks of a signal and checks the blocks that come out: their number, points, times,
 * values and the signal's own counts. Tests write chunks with chunk(), sized() or onGrid(), call
 * merge() and read back through chunksOf(), allTimes() and allValues(). Small neighbours are
 * joined in order up to a size limit and numbered anew, and the temporal metadata rows have to
 * follow those numbers. Signals that mix stored times with a grid, or have samples of variable
 * size, keep their chunks as they are.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalEnums.hpp"
#include "kivstore/storage/MergeFixture.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

class ChunkMerging : public MergeTest {};

TEST_F(ChunkMerging, SmallChunksBecomeOneWithEverythingJoinedInOrder) {
    SignalPtr s = make();
    // The two chunks get different epoch values, so the joined list shows a wrong order or a lost
    // half.
    const std::vector<std::uint64_t> firstEpochs(12, 1), secondEpochs(12, 2);
    Times t1(12), t2(12);
    // Times run from 1 to 12 and from 13 to 24 and double as the values, so one sequence from 1 to
    // 24 checks both.
    std::iota(t1.begin(), t1.end(), 1.0);
    std::iota(t2.begin(), t2.end(), 13.0);
    chunk(*s, 1, t1, bytesOf(t1), &firstEpochs);
    chunk(*s, 2, t2, bytesOf(t2), &secondEpochs);
    merge(*s);

    Refs& chunks = chunksOf(*s);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].getPropertyInt32(strings::ChunkNum), 1);
    EXPECT_EQ(chunks[0].getPropertyInt32(strings::NumPoints), 24);
    EXPECT_EQ(chunks[0].getPropertyReal64(strings::StartTime), 1.0);
    EXPECT_EQ(chunks[0].getPropertyReal64(strings::EndTime), 24.0);
    Times joined(24);
    std::iota(joined.begin(), joined.end(), 1.0);
    EXPECT_EQ(allTimes(*s), joined);
    EXPECT_EQ(allValues(*s), joined);
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;
    kiv::Signal::IndexList epochs;
    s->getAllData(data, times, false, &epochs);
    std::vector<std::uint64_t> expectedEpochs(firstEpochs);
    expectedEpochs.insert(expectedEpochs.end(), secondEpochs.begin(), secondEpochs.end());
    // One list for one merged chunk; two lists would mean that the epochs were not joined.
    ASSERT_EQ(epochs.size(), 1u);
    EXPECT_EQ(epochs[0], expectedEpochs);
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 1);
    // 24 doubles of 8 bytes are 192 bytes. With a single chunk the last block is also the largest,
    // so both counts agree.
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 24 * 8);
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 24 * 8);
}

TEST_F(ChunkMerging, ChunksOverTheMergedSizeAreGroupedAndRenumbered) {
    SignalPtr s = make();
    sized(*s, 1, 0.0, 62500);      // 500,000 bytes
    sized(*s, 2, 62500.0, 25000);  // 200,000
    sized(*s, 3, 87500.0, 18750);  // 150,000
    // Read before the merge, since the chunks it comes from are replaced.
    const std::vector<double> before = allValues(*s);
    merge(*s);

    Refs& chunks = chunksOf(*s);
    ASSERT_EQ(chunks.size(), 2u);
    // The first two chunks make 700,000 bytes and fit together. The third would bring the block to
    // 850,000, so it starts a new one.
    EXPECT_EQ(chunks[0].getPropertyInt32(strings::NumPoints), 87500);
    EXPECT_EQ(chunks[1].getPropertyInt32(strings::NumPoints), 18750);
    // The third chunk is now number 2, as numbers follow the new blocks without gaps.
    EXPECT_EQ(chunkNumbers(*s), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(chunks[1].getPropertyReal64(strings::StartTime), 87500.0);
    EXPECT_EQ(allValues(*s), before);
    EXPECT_EQ(getInt(*s, strings::LastChunkIndex), 2);
    EXPECT_EQ(getInt(*s, strings::NumBytesInLastChunk), 150000);
    // The first block is the largest with 87,500 * 8 bytes, while the count for the last block
    // above comes from the second.
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 700000);
}

TEST_F(ChunkMerging, EvenlySpacedChunksStoreNoTimesAndKeepTheGrid) {
    SignalPtr s = make();
    onGrid(*s, 1, 0, 4);
    // Begins at grid position 4, right after the first chunk's positions 0 to 3, so one start,
    // step and length can describe both.
    onGrid(*s, 2, 4, 3);
    merge(*s);

    Refs& chunks = chunksOf(*s);
    ASSERT_EQ(chunks.size(), 1u);
    Refs parts;
    repo().findObjects(strings::TimeChunk, {}, parts, {kiv::ObjectConstraint(strings::Chunk, &chunks[0])});
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].getPropertyInt32(strings::CompressedTimeLen), 7);
    EXPECT_EQ(parts[0].getPropertyReal64(strings::CompressedTimeInc), 0.5);
    // No times are stored: point i is worked out as 0.5 * i, so the seven points run from 0 to 3.
    EXPECT_EQ(timeBlobBytes(chunks[0]), 0u);
    EXPECT_EQ(allTimes(*s), (Times{0, 0.5, 1, 1.5, 2, 2.5, 3}));
    EXPECT_EQ(allValues(*s), (std::vector<double>{1, 1, 1, 1, 2, 2, 2}));
}

TEST_F(ChunkMerging, OneChunkIsWrittenAgainWithItsNumber) {
    SignalPtr s = make();
    sized(*s, 3, 5.0, 4);
    const std::vector<int> before = idsOfClass(strings::Chunk);
    merge(*s);
    // The ids differ although there was nothing to join, so the chunk was made anew. Its number
    // stays 3 and is not reset to 1.
    EXPECT_NE(idsOfClass(strings::Chunk), before);
    EXPECT_EQ(chunkNumbers(*s), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(allTimes(*s), (Times{5, 6, 7, 8}));
    EXPECT_EQ(allValues(*s), (std::vector<double>{50, 60, 70, 80}));
}

TEST_F(ChunkMerging, MixedGridsAndVariableSizeSamplesAreLeftAlone) {
    SignalPtr mixed = make();
    // This chunk stores its times and the next one is on a grid, so neither form alone describes
    // the pair.
    sized(*mixed, 1, 0.0, 2);
    onGrid(*mixed, 2, 2, 2);
    SignalPtr variable = make();
    sized(*variable, 1, 0.0, 2);
    sized(*variable, 2, 2.0, 2);
    const kiv::dimsMode mode = kiv::VARIABLE_SIZE_DIMS;
    variable->setDimMode(&mode);
    const std::vector<int> before = idsOfClass(strings::Chunk);
    merge(*mixed);
    merge(*variable);
    // Comparing ids and not contents shows that no chunk was rewritten, even with equal data.
    EXPECT_EQ(idsOfClass(strings::Chunk), before);
}

TEST_F(ChunkMerging, OnlyEachChunksCountedSamplesAreJoined) {
    // The first chunk's blobs hold a tail past its 2 points (rolled back).
    SignalPtr s = make();
    // The last argument counts 2 points, so time 3 and value 99 lie past the end. Joined by blob
    // size, 99 would land between 20 and 30.
    chunk(*s, 1, Times{1, 2, 3}, bytesOf(std::vector<double>{10, 20, 99}), nullptr, 2);
    sized(*s, 2, 3.0, 2);
    merge(*s);
    EXPECT_EQ(allValues(*s), (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(allTimes(*s), (Times{1, 2, 3, 4}));
    // The largest block written, not the old setting.
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 32);
}

TEST_F(ChunkMerging, BlockWithoutPointsGoesWithTheMerge) {
    SignalPtr s = make();
    sized(*s, 1, 0.0, 2);
    // A chunk without times that still carries one value, 7. It must add neither a point nor its
    // value to the result.
    chunk(*s, 0, {}, bytesOf(std::vector<double>{7.0}));
    sized(*s, 2, 2.0, 2);
    merge(*s);
    EXPECT_EQ(chunkNumbers(*s), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(allValues(*s), (std::vector<double>{0, 10, 20, 30}));
    // Just the merged block's DataChunk is left in the repository, so the data of the empty chunk
    // was removed along with it.
    EXPECT_EQ(idsOfClass(strings::DataChunk).size(), 1u);
}

TEST_F(ChunkMerging, TemporalMetaDataRowsFollowTheNewNumbers) {
    SignalPtr s = make();
    sized(*s, 1, 0.0, 2);
    sized(*s, 2, 2.0, 2);
    sized(*s, 3, 4.0, 125000);  // 1,000,000 bytes: stays alone, becomes 2
    // Writes one metadata row for a chunk number and name. The row names its signal by plain id,
    // and the byte vector has to live until the blob is set.
    const auto row = [&](std::int32_t chunkNum, const std::string& name, std::vector<std::int32_t> values) {
        std::unique_ptr<kiv::ObjectRef> r = repo().createObject(strings::TemporalMetaDataChunk, false);
        r->setPropertyInt32(strings::Signal, s->getID());
        r->setPropertyInt32(strings::ChunkNum, chunkNum);
        r->setPropertyStdString(strings::MetaDataName, name);
        r->setPropertyInt32(strings::DataTypeID, static_cast<std::int32_t>(kiv::builtInDTypeId::Int32));
        const Bytes bytes = bytesOf(values);
        r->setPropertyConstBlob(strings::BlobData,
                                orq::BlobView{static_cast<std::uint32_t>(bytes.size()), bytes.data()});
    };
    row(1, "a", {1, 2});
    // Only the first chunk has a "b", so the merged block's row for it holds just these 4 bytes.
    row(1, "b", {5});
    row(2, "a", {3, 4});
    row(3, "a", {9, 9});
    merge(*s);

    Refs rows;
    repo().findObjects(strings::TemporalMetaDataChunk, {}, rows, {}, strings::ChunkNum);
    std::vector<std::string> seen;
    for (kiv::ObjectRef& r : rows) {
        std::vector<char> blob;
        r.getPropertyBlob(strings::BlobData, blob);
        seen.push_back(std::to_string(r.getPropertyInt32(strings::ChunkNum)) +
                       r.getPropertyStdString(strings::MetaDataName) + ":" + std::to_string(blob.size()));
    }
    // The query orders by chunk number only, so rows that share a number are sorted by name here.
    std::sort(seen.begin(), seen.end());
    // The first two chunks become block 1, where "a" joins 2 + 2 values of 4 bytes into 16. The
    // third chunk becomes block 2, and its 8 bytes move there unchanged.
    EXPECT_EQ(seen, (std::vector<std::string>{"1a:16", "1b:4", "2a:8"}));
    EXPECT_EQ(valuesOf<std::int32_t>(s->getTemporalMetaData("a").data), (std::vector<std::int32_t>{1, 2, 3, 4, 9, 9}));
}

}  // namespace
}  // namespace kivtest

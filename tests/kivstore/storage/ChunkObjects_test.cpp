/*
 * Writes chunks through the sample fixture and looks at the objects that come of it: the chunk,
 * the time and data parts that refer to it, and the signal's own properties. A test makes a
 * signal, hands over points in a ChunkObjectsInput or through the shorter chunk helper, then reads
 * back by property, by count of referring parts or with getAllData.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SampleFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

class ChunkObjects : public SampleTest {};

TEST_F(ChunkObjects, OnlyTheFirstCompressedChunkSetsTheSignalStart) {
    SignalPtr s = make();
    const Bytes values = bytesOf(std::vector<double>{0, 0});
    kiv::ChunkObjectsInput in;
    in.numPoints = 2;
    in.timeIncrement = 1.0;
    in.values = values.data();
    in.valueBytes = static_cast<std::uint32_t>(values.size());
    in.chunkNum = 1;
    in.startTime = 3.0;
    write(*s, in);
    in.chunkNum = 2;
    // The second write reuses the struct with a new number and start, so a stored 5.0 would mean
    // that chunk 2 had overwritten chunk 1's start.
    in.startTime = 5.0;
    write(*s, in);
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::CompressedTimeStart), 3.0);
}

TEST_F(ChunkObjects, BlockWithoutPointsGetsChunkAndValuesButNoTimes) {
    SignalPtr s = make();
    // The number 4 is not kept: with an empty time list the chunk reads back as ChunkNum 0.
    kiv::ObjectRef* c = chunk(*s, 4, {}, bytesOf(std::vector<double>{1.0}));
    EXPECT_EQ(c->getPropertyInt32(strings::ChunkNum), 0);
    EXPECT_EQ(c->getPropertyInt32(strings::NumPoints), 0);
    EXPECT_EQ(countReferring(strings::TimeChunk, strings::Chunk, *c), 0u);
    EXPECT_EQ(countReferring(strings::DataChunk, strings::Chunk, *c), 1u);
    Signal::DataList data;
    // A stale entry of an earlier read must not show through.
    Signal::TimeList times{{9.0}};
    s->getAllData(data, times, false);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_TRUE(times[0].empty());
    EXPECT_TRUE(s->hasData());
}

TEST_F(ChunkObjects, EpochIndicesAreStoredOnlyWhenHandedOver) {
    SignalPtr s = make();
    const std::vector<std::uint64_t> epochs{7, 8};
    kiv::ObjectRef* with = chunk(*s, 1, {1, 2}, bytesOf(std::vector<double>{0, 0}), &epochs);
    kiv::ObjectRef* without = chunk(*s, 2, {3, 4}, bytesOf(std::vector<double>{0, 0}));
    const auto epochBytes = [&](kiv::ObjectRef* c) {
        Refs parts;
        repo().findObjects(strings::TimeChunk, {}, parts, {kiv::ObjectConstraint(strings::Chunk, c)});
        std::vector<char> blob;
        // A missing TimeChunk makes at(0) throw, so a size of 0 means a part with an empty epoch
        // blob; two 8-byte indices give 16.
        parts.at(0).getPropertyBlob(strings::EpochBlobData, blob);
        return blob.size();
    };
    EXPECT_EQ(epochBytes(with), 16u);
    EXPECT_EQ(epochBytes(without), 0u);
    EXPECT_EQ(with->getPropertyInt32(strings::ChunkNum), 1);
    EXPECT_EQ(without->getPropertyReal64(strings::StartTime), 3.0);
    EXPECT_EQ(without->getPropertyReal64(strings::EndTime), 4.0);
}

}  // namespace
}  // namespace kivtest

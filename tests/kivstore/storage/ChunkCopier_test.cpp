/*
 * Copies the chunks of one signal to another with ChunkCopier and compares what is stored on both
 * sides. A test builds a source signal chunk by chunk, runs copyChunks inside a transaction and
 * reads the result with stored(), which turns chunk rows and their time and data parts into plain
 * StoredChunk values. Comparing those covers properties and blobs but leaves out ids and owners,
 * which differ by nature. Odd inputs are made on purpose: blobs longer than their samples,
 * repeated chunk numbers, a second repository, and a copy onto itself.
 */
#include "kivstore/storage/ChunkCopier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// Everything stored of one chunk but its owner and ids.
struct StoredChunk {
    std::int32_t chunkNum, numPoints;
    double startTime, endTime;
    double compressedStart, increment, origin;
    std::int32_t compressedLength, startIndex;
    std::vector<char> times, epochs, values, dims;

    // Ties references to the members, so the result is only good while the chunk lives. A member
    // added to the struct has to be added here too, or the comparison ignores it.
    auto key() const {
        return std::tie(chunkNum, numPoints, startTime, endTime, compressedStart, increment, origin, compressedLength,
                        startIndex, times, epochs, values, dims);
    }
    // Doubles are compared exactly, without a tolerance: a copy must not change a value even in
    // its last bit.
    bool operator==(const StoredChunk& o) const { return key() == o.key(); }
};

// Lets googletest show a chunk in a failure message. Blobs are printed by size only, in the order
// times, epochs, values, dimensions.
void PrintTo(const StoredChunk& c, std::ostream* os) {
    *os << "{num " << c.chunkNum << ", points " << c.numPoints << ", t " << c.startTime << ".." << c.endTime << ", inc "
        << c.increment << ", bytes " << c.times.size() << "/" << c.epochs.size() << "/" << c.values.size() << "/"
        << c.dims.size() << "}";
}

class ChunkCopier : public SampleTest {
protected:
    // The signal's chunks in ChunkNum order (ties by start time), each with
    // its one TimeChunk and DataChunk.
    std::vector<StoredChunk> stored(Signal& s) {
        Refs chunks;
        repo().findObjects(strings::Chunk, {}, chunks, {kiv::ObjectConstraint(strings::Signal, s.getImplObjectRef())});
        std::vector<StoredChunk> out;
        for (kiv::ObjectRef& c : chunks) {
            // Starts zeroed, so a chunk without a TimeChunk compares with zero grid values and
            // empty blobs and not with leftovers.
            StoredChunk sc{};
            sc.chunkNum = c.getPropertyInt32(strings::ChunkNum);
            sc.numPoints = c.getPropertyInt32(strings::NumPoints);
            sc.startTime = c.getPropertyReal64(strings::StartTime);
            sc.endTime = c.getPropertyReal64(strings::EndTime);
            Refs times, values;
            kiv::getChunkPartObjects(repo(), c, strings::TimeChunk, times);
            kiv::getChunkPartObjects(repo(), c, strings::DataChunk, values);
            // A chunk may lack a TimeChunk but has exactly one DataChunk. These are expectations
            // and not assertions because the function returns a value, so the front() calls below
            // have checks of their own.
            EXPECT_LE(times.size(), 1u);
            EXPECT_EQ(values.size(), 1u);
            if (!times.empty()) {
                kiv::ObjectRef& t = times.front();
                sc.compressedStart = t.getPropertyReal64(strings::CompressedTimeStart);
                sc.increment = t.getPropertyReal64(strings::CompressedTimeInc);
                sc.origin = t.getPropertyReal64(strings::CompressedSignalStartTime);
                sc.compressedLength = t.getPropertyInt32(strings::CompressedTimeLen);
                sc.startIndex = t.getPropertyInt32(strings::CompressedSignalStartIndex);
                t.getPropertyBlob(strings::BlobData, sc.times);
                t.getPropertyBlob(strings::EpochBlobData, sc.epochs);
            }
            if (!values.empty()) {
                values.front().getPropertyBlob(strings::BlobData, sc.values);
                values.front().getPropertyBlob(strings::Dimensions, sc.dims);
            }
            out.push_back(sc);
        }
        // The query asks for no order, so both sides are sorted alike before they are compared.
        // Start time decides between chunks that share a number.
        std::stable_sort(out.begin(), out.end(), [](const StoredChunk& a, const StoredChunk& b) {
            return std::tie(a.chunkNum, a.startTime) < std::tie(b.chunkNum, b.startTime);
        });
        return out;
    }

    void copyChunks(Signal& from, Signal& to) {
        // The transaction is on the fixture's repository, where the source lives. A destination in
        // another repository needs one of its own around this call.
        inTransaction(repo(), [&] { kiv::ChunkCopier(*from.getImplObjectRef(), 8).copyTo(*to.getImplObjectRef()); });
    }

    // A compressed chunk of n points on the grid 0.5 from origin.
    void onGrid(Signal& s, std::int32_t chunkNum, std::uint32_t n, double origin, std::uint32_t before) {
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = n;
        // With origin 0, 5 points before and n = 4, the chunk starts at 2.5 and ends at 4.0. An n
        // of 0 would wrap in the unsigned subtraction below, so n must be at least 1.
        in.startTime = origin + 0.5 * before;
        in.endTime = in.startTime + 0.5 * (n - 1);
        in.timeIncrement = 0.5;
        in.gridOrigin = origin;
        in.pointsBefore = before;
        // Has to outlive the write below, because the input holds only a pointer to the values.
        const std::vector<double> values(n, 2.5);
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(n * sizeof(double));
        write(s, in);
    }
};

TEST_F(ChunkCopier, EveryChunkArrivesWithItsPropertiesBlobsAndCounts) {
    SignalPtr source = make();
    SignalPtr copy = make();
    const std::vector<std::uint64_t> epochs{0, 0, 1};
    chunk(*source, 1, {1, 2, 3}, bytesOf(std::vector<double>{10, 20, 30}), &epochs);
    // Variable-size samples of extents [2 1]: two values each.
    chunk(*source, 2, {4, 5}, bytesOf(std::vector<double>{1, 2, 3, 4}), nullptr, -1, {2, 1});
    onGrid(*source, 3, 4, 0.0, 5);
    kiv::ObjectRef& row = *source->getImplObjectRef();
    // The value blobs have 24, 32 and 32 bytes, so 40 matches none of them. Finding 40 in the copy
    // shows that the count is taken over from the source and not worked out again.
    row.setPropertyInt32(strings::LargestChunkSize, 40);
    row.setPropertyInt32(strings::LastChunkIndex, 3);
    row.setPropertyInt32(strings::NumBytesInLastChunk, 32);
    dirty(*copy);

    copyChunks(*source, *copy);

    const std::vector<StoredChunk> expected = stored(*source);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(stored(*copy), expected);
    EXPECT_EQ(getInt(*copy, strings::LargestChunkSize), 40);
    EXPECT_EQ(getInt(*copy, strings::LastChunkIndex), 3);
    EXPECT_EQ(getInt(*copy, strings::NumBytesInLastChunk), 32);
    EXPECT_EQ(getInt(*copy, strings::MinMaxDirectReadOkay), 0);
    EXPECT_EQ(stored(*source), expected) << "the source is left as it was";
}

// A growing chunk's blobs may run past its samples, and LargestChunkSize may
// lag behind its blobs: the copy holds exactly the samples either way.
TEST_F(ChunkCopier, BlobsAreReadToTheirSamplesNotToTheLargestChunkSize) {
    SignalPtr source = make();
    SignalPtr copy = make();
    const std::vector<std::uint64_t> epochs{7, 7, 7, 7, 7};
    // The blobs hold five samples, but the chunk counts only 3 points; the copy should have 3 * 8
    // = 24 bytes of values.
    kiv::ObjectRef* c = chunk(*source, 1, {1, 2, 3, 4, 5}, bytesOf(std::vector<double>{1, 2, 3, 4, 5}), &epochs, 3);
    // Extents [2 2] give four values a sample: 3 samples are 96 bytes.
    chunk(*source, 2, {6, 7, 8}, bytesOf(std::vector<double>(14, 1.0)), nullptr, -1, {2, 2});
    Refs times;
    kiv::getChunkPartObjects(repo(), *c, strings::TimeChunk, times);
    // Five doubles are 40 bytes, 16 more than three points need. The same bytes serve as the
    // epochs below, since the test looks only at how many of them arrive.
    const Bytes fiveTimes = bytesOf(std::vector<double>{1, 2, 3, 4, 5});
    times.front().setPropertyConstBlob(strings::BlobData,
                                       orq::BlobView{static_cast<std::uint32_t>(fiveTimes.size()), fiveTimes.data()});
    times.front().setPropertyConstBlob(strings::EpochBlobData,
                                       orq::BlobView{static_cast<std::uint32_t>(fiveTimes.size()), fiveTimes.data()});
    // Smaller than the blobs of both chunks, so a reader that took it as its limit would get no
    // further than one double.
    source->getImplObjectRef()->setPropertyInt32(strings::LargestChunkSize, 8);

    copyChunks(*source, *copy);

    const std::vector<StoredChunk> copied = stored(*copy);
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].times, bytesOf(std::vector<double>{1, 2, 3}));
    // Epochs take 8 bytes each, so three samples keep the first 24 bytes.
    EXPECT_EQ(copied[0].epochs, Bytes(fiveTimes.begin(), fiveTimes.begin() + 24));
    EXPECT_EQ(copied[0].values, bytesOf(std::vector<double>{1, 2, 3}));
    // 3 samples * 4 values * 8 bytes = 96, while the source's blob has 14 * 8 = 112.
    EXPECT_EQ(copied[1].values.size(), 96u);
    EXPECT_EQ(copied[1].dims, bytesOf(std::vector<std::uint64_t>{2, 2}));
}

// Pages are read by ChunkNum: equal numbers that straddle a page boundary
// must each arrive once.
TEST_F(ChunkCopier, ManyChunksWithRepeatedNumbersEachArriveOnce) {
    SignalPtr source = make();
    SignalPtr copy = make();
    inTransaction(repo(), [&] {
        // Numbers come in threes: i = 0, 1, 2 give 1, and i = 597 to 599 give 200. The start time
        // i is different for each chunk, so sorting by number and time leaves no ties.
        for (int i = 0; i < 600; ++i)
            chunk(*source, i / 3 + 1, {static_cast<double>(i)}, bytesOf(std::vector<double>{1}));
    });

    copyChunks(*source, *copy);

    const std::vector<StoredChunk> copied = stored(*copy);
    // Chunks skipped at a page boundary would make the count too low, and chunks read twice would
    // make it too high.
    ASSERT_EQ(copied.size(), 600u);
    EXPECT_EQ(copied, stored(*source));
}

// A run copied into another repository: the chunks are made there, even
// when the destination's row has the source's id.
TEST_F(ChunkCopier, ChunksAreMadeInTheDestinationsRepository) {
    SignalPtr source = make();
    doubles(*source, 1, {1, 2});
    doubles(*source, 2, {3});
    kiv::ObjectManager& other = open("other.orq");
    std::unique_ptr<Signal> copy;
    // The new signal is created inside a transaction of the other repository, and the pointer is
    // declared outside so that it outlives the lambda.
    inTransaction(other, [&] { copy = std::make_unique<Signal>(other); });

    // Two transactions are open during the copy: this one for the destination's repository and the
    // one that copyChunks opens for the source's.
    inTransaction(other, [&] { copyChunks(*source, *copy); });

    Refs copied;
    other.findObjects(strings::Chunk, {}, copied, {kiv::ObjectConstraint(strings::Signal, copy->getImplObjectRef())});
    EXPECT_EQ(copied.size(), 2u);
    // The source's two chunks are still the only ones in its repository, so none was made on the
    // wrong side.
    EXPECT_EQ(idsOfClass(strings::Chunk).size(), 2u) << "nothing new in the source's repository";
}

TEST_F(ChunkCopier, CopyOntoItselfIsRefused) {
    SignalPtr source = make();
    doubles(*source, 1, {1, 2});
    // Chunks added to the signal being read could be met again by the reading, so the same row on
    // both sides raises an error, and the one chunk stays single.
    EXPECT_EQ(raisedId([&] { copyChunks(*source, *source); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(stored(*source).size(), 1u);
}

}  // namespace
}  // namespace kivtest

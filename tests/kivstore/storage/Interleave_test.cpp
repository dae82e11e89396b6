/*
 * Runs InterleaveWorker on signals with known samples and checks how their separate chunks become
 * one set of composite chunks owned by a holder signal. The helpers write the chunks first and
 * then the last-chunk bookkeeping, interleave runs the worker in a transaction, and blobsOf,
 * doublesAt and layoutOf read the result from the store. An element of a composite blob carries
 * one value per listed signal, in list order, so a channel is found by stride and offset. The
 * tests cover layout, complex pairs, refusals, compressed times, size bookkeeping, uneven blobs
 * and the parents' cache states.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/storage/InterleaveWorker.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

class Interleave : public SampleTest {
protected:
    // A signal of the built-in type with explicit-time chunks, one per list
    // of times, and the bookkeeping its writer would have left.
    SignalPtr signalOf(kiv::builtInDTypeId type, std::int32_t elementSize, const std::vector<Times>& chunks,
                       double base) {
        SignalPtr s = make();
        // A Double signal keeps the type make gave it; for another type the handle is looked up
        // first, since setDataType takes the DataType object found by that id.
        if (type != kiv::Double) {
            long typeID = 0;
            kiv::DataTypeUtil::getBuiltInDataTypeHandle(type, repo(), typeID);
            s->setDataType(*repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType));
        }
        std::int32_t largest = 0, last = 0, k = 0;
        for (const Times& t : chunks) {
            Bytes values(t.size() * static_cast<std::size_t>(elementSize));
            // k is still the number of chunks before this one, as ++k comes in the call below:
            // with base 50 the first chunk's bytes are 50, 51, 52 and the second's start at 60.
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<char>(base + k * 10 + i);
            chunk(*s, ++k, t, values);
            last = static_cast<std::int32_t>(values.size());
            largest = std::max(largest, last);
        }
        setBookkeeping(*s, k, last, largest);
        return s;
    }
    SignalPtr doublesOf(const std::vector<Times>& chunks, double base) {
        SignalPtr s = make();
        std::int32_t k = 0;
        for (const Times& t : chunks) {
            std::vector<double> v;
            for (std::size_t i = 0; i < t.size(); ++i) v.push_back(base + 10 * k + static_cast<double>(i));
            chunk(*s, ++k, t, bytesOf(v));
        }
        // The last chunk's bytes stand for the largest as well. Chunks of 3 and 2 points thus get
        // the same bookkeeping as chunks of 2 and 2 (two chunks, 16, 16), on which the refusal
        // case of equal bookkeeping and unequal chunks relies.
        const auto bytes = static_cast<std::int32_t>(chunks.empty() ? 0 : chunks.back().size() * 8);
        setBookkeeping(*s, k, bytes, bytes);
        return s;
    }
    static void setBookkeeping(Signal& s, std::int32_t chunks, std::int32_t lastBytes, std::int32_t largest) {
        setInt(s, strings::LastChunkIndex, chunks);
        setInt(s, strings::NumBytesInLastChunk, lastBytes);
        setInt(s, strings::LargestChunkSize, largest);
    }

    bool interleave(const std::vector<SignalPtr>& signals, const SignalPtr& holder) {
        bool done = false;
        inTransaction(repo(), [&] { done = kiv::InterleaveWorker(idsOf(signals), holder->getID()).run(repo()); });
        return done;
    }

    // The value blobs of the signal's own chunks, in chunk order.
    std::vector<Bytes> blobsOf(Signal& s, const std::string& part = strings::DataChunk,
                               const std::string& blob = strings::BlobData) {
        Refs chunks;
        s.getAllChunks(chunks);
        std::vector<Bytes> blobs;
        for (kiv::ObjectRef& c : chunks) {
            Refs parts;
            repo().findObjects(part, {}, parts, {kiv::ObjectConstraint(strings::Chunk, &c)});
            // The entry is added before the part is looked at, so a chunk without one gives an
            // empty blob and index i stays chunk i. A signal without chunks gives an empty list
            // instead.
            blobs.emplace_back();
            if (!parts.empty()) parts.front().getPropertyBlob(blob, blobs.back());
        }
        return blobs;
    }

    // Element i of an interleaved blob: stride bytes.
    static std::vector<double> doublesAt(const Bytes& blob, std::size_t stride, std::size_t offset) {
        std::vector<double> out;
        // The bound leaves out a value cut off by the end of the blob. In 48 bytes with stride 16
        // and offset 8 the reads start at 8, 24 and 40, and the last ends exactly at 48.
        for (std::size_t at = offset; at + sizeof(double) <= blob.size(); at += stride) {
            double v = 0;
            std::memcpy(&v, blob.data() + at, sizeof v);
            out.push_back(v);
        }
        return out;
    }

    // Order of the result: the holder's id, the bytes of one composite element, the bytes of one
    // value, this signal's offset in the element. The refusal test expects four zeros for a signal
    // not interleaved.
    std::vector<std::int32_t> layoutOf(Signal& s) {
        return {getInt(s, strings::IdOfSignalWhoHasMyData), getInt(s, strings::CompositeDataSize),
                getInt(s, strings::ObservedElemSize), getInt(s, strings::CompositeSigByteOffset)};
    }
};

TEST_F(Interleave, TwoDoubleSignalsShareTheHolderElements) {
    const std::vector<Times> times{{1, 2, 3}, {4, 5, 6}};
    SignalPtr a = doublesOf(times, 100), b = doublesOf(times, 200);
    // Set beforehand so that the CACHE_NONE expected later proves a reset and not merely a start
    // value.
    setInt(*b, strings::DeinterleavedCacheState, Signal::CACHE_COMPLETE);
    ASSERT_TRUE(interleave({a, b}, a));

    const std::vector<Bytes> blobs = blobsOf(*a);
    ASSERT_EQ(blobs.size(), 2u);
    // 3 points of two 8-byte values: 3 × 16 = 48.
    EXPECT_EQ(blobs[1].size(), 48u);
    EXPECT_EQ(doublesAt(blobs[0], 16, 0), (std::vector<double>{100, 101, 102}));
    EXPECT_EQ(doublesAt(blobs[0], 16, 8), (std::vector<double>{200, 201, 202}));
    EXPECT_EQ(doublesAt(blobs[1], 16, 8), (std::vector<double>{210, 211, 212}));
    EXPECT_EQ(getInt(*a, strings::LastChunkIndex), 2);
    EXPECT_EQ(getInt(*a, strings::NumBytesInLastChunk), 48);
    EXPECT_EQ(getInt(*a, strings::LargestChunkSize), 48);
    EXPECT_EQ(layoutOf(*a), (std::vector<std::int32_t>{a->getID(), 16, 8, 0}));
    EXPECT_EQ(layoutOf(*b), (std::vector<std::int32_t>{a->getID(), 16, 8, 8}));
    EXPECT_EQ(getInt(*b, strings::DeinterleavedCacheState), Signal::CACHE_NONE);
    EXPECT_TRUE(blobsOf(*b).empty());
    // The old chunks are gone with all their parts.
    EXPECT_EQ(idsOfClass(strings::Chunk).size(), 2u);
    EXPECT_EQ(idsOfClass(strings::TimeChunk).size(), 2u);
    EXPECT_EQ(idsOfClass(strings::DataChunk).size(), 2u);

    // Each channel reads back its own samples and the holder's times.
    Signal::DataList data;
    Signal::TimeList read;
    // b has no chunks left, so its samples have to come out of the holder's composite blobs, at
    // offset 8.
    b->getAllData(data, read, true);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(valuesOf<double>(data[1]), (std::vector<double>{210, 211, 212}));
    EXPECT_EQ(read, times);
}

TEST_F(Interleave, ComplexSignalsFillTheirImaginaryPartsSlots) {
    const Times t{1, 2};
    std::vector<SignalPtr> listed;
    for (const double base : {100.0, 200.0}) {
        SignalPtr real = make();
        setInt(*real, strings::Complexity, 1);
        // Stored complex: real and imaginary value of each point.
        chunk(*real, 1, t, bytesOf(std::vector<double>{base, base + 0.5, base + 1, base + 1.5}));
        // 2 points of 16 bytes, since a complex point stores both of its parts in the real
        // signal's blob.
        setBookkeeping(*real, 1, 32, 32);
        SignalPtr imag = make();
        setInt(*imag, strings::IsImagPartOfComplex, 1);
        // The imaginary signal gets no chunks; it names the real one as the owner of its data.
        // After the run both name the first listed signal.
        setInt(*imag, strings::IdOfSignalWhoHasMyData, real->getID());
        listed.push_back(real);
        listed.push_back(imag);
    }
    // Four listed signals of 8 bytes make an element of 32, so the two points fill 64 bytes, with
    // the slots real, imaginary, real, imaginary at 0, 8, 16 and 24.
    ASSERT_TRUE(interleave(listed, listed[0]));

    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(layoutOf(*listed[i]), (std::vector<std::int32_t>{listed[0]->getID(), 32, 8, 8 * int(i)}));
    const std::vector<Bytes> blobs = blobsOf(*listed[0]);
    ASSERT_EQ(blobs.size(), 1u);
    ASSERT_EQ(blobs[0].size(), 64u);
    EXPECT_EQ(doublesAt(blobs[0], 32, 0), (std::vector<double>{100, 101}));
    EXPECT_EQ(doublesAt(blobs[0], 32, 8), (std::vector<double>{100.5, 101.5}));
    EXPECT_EQ(doublesAt(blobs[0], 32, 16), (std::vector<double>{200, 201}));
    EXPECT_EQ(doublesAt(blobs[0], 32, 24), (std::vector<double>{200.5, 201.5}));
    EXPECT_TRUE(blobsOf(*listed[2]).empty());
}

// Signals not chunked alike, or a holder that cannot lead: refused, and the
// store is as it was.
TEST_F(Interleave, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::vector<Times> aChunks, bChunks;
        int holder;  // 0: a, 1: b, 2: a signal not listed
        bool onlyA = false;
        bool complexWithoutImag = false;
    };
    const std::vector<Case> cases{
        {"one listed signal", {{1, 2}}, {{1, 2}}, 0, true},
        {"different numbers of chunks", {{1, 2}, {3, 4}}, {{1, 2}}, 0},
        {"different bytes in the last chunk", {{1, 2}, {3, 4}}, {{1, 2}, {3}}, 0},
        {"holder not listed", {{1, 2}}, {{1, 2}}, 2},
        {"holder not first", {{1, 2}}, {{1, 2}}, 1},
        {"equal bookkeeping, unequal chunks", {{1, 2, 3}, {4, 5}}, {{1, 2}, {3, 4}}, 0},
        {"complex without its imaginary part", {{1, 2}}, {{1, 2}}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalPtr a = doublesOf(c.aChunks, 1), b = doublesOf(c.bChunks, 2), other = doublesOf({{1, 2}}, 3);
        if (c.complexWithoutImag) {
            // No imaginary signal is made for either, so the list lacks the partners of these two.
            for (const SignalPtr& s : {a, b}) setInt(*s, strings::Complexity, 1);
        }
        const std::vector<SignalPtr> listed = c.onlyA ? std::vector<SignalPtr>{a} : std::vector<SignalPtr>{a, b};
        const std::vector<Bytes> before = blobsOf(*a), beforeB = blobsOf(*b);
        // Taken anew for each case, since earlier cases wrote chunks into the same store.
        // Comparing ids and not just their number can also show a chunk that was deleted and
        // written again.
        const std::vector<int> chunksBefore = idsOfClass(strings::Chunk);
        EXPECT_FALSE(interleave(listed, c.holder == 0 ? a : c.holder == 1 ? b : other));
        EXPECT_EQ(idsOfClass(strings::Chunk), chunksBefore);
        EXPECT_EQ(blobsOf(*a), before);
        EXPECT_EQ(blobsOf(*b), beforeB);
        EXPECT_EQ(layoutOf(*b), (std::vector<std::int32_t>{0, 0, 0, 0}));
    }
}

TEST_F(Interleave, EvenlySpacedChunksKeepTheHoldersGrid) {
    const auto compressed = [&](double base) {
        SignalPtr s = make();
        for (std::int32_t k = 1; k <= 2; ++k) {
            const Bytes values = bytesOf(std::vector<double>{base, base + 1, base + 2});
            kiv::ChunkObjectsInput in;
            in.chunkNum = k;
            in.numPoints = 3;
            // Chunk 1 covers 1, 1.5, 2 and chunk 2 covers 2.5, 3, 3.5. pointsBefore places a chunk
            // on the shared grid: 1.0 + 3 × 0.5 = 2.5 for the second.
            in.startTime = 1.0 + 1.5 * (k - 1);
            in.endTime = in.startTime + 1.0;
            in.timeIncrement = 0.5;
            in.gridOrigin = 1.0;
            in.pointsBefore = 3u * static_cast<std::uint32_t>(k - 1);
            in.values = values.data();
            in.valueBytes = static_cast<std::uint32_t>(values.size());
            write(*s, in);
        }
        setBookkeeping(*s, 2, 24, 24);
        return s;
    };
    SignalPtr a = compressed(100), b = compressed(200);
    ASSERT_TRUE(interleave({a, b}, a));

    // blobsOf shows an empty entry for a missing part too; the search for TimeChunk objects
    // further down proves that the two parts exist.
    EXPECT_EQ(blobsOf(*a, strings::TimeChunk), (std::vector<Bytes>{{}, {}}));
    // With no time bytes stored, the values are the larger block: 3 × 16 = 48.
    EXPECT_EQ(getInt(*a, strings::LargestChunkSize), 48);
    Signal::DataList data;
    Signal::TimeList times;
    b->getAllData(data, times, true);
    EXPECT_EQ(times, (Signal::TimeList{{1, 1.5, 2}, {2.5, 3, 3.5}}));
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(valuesOf<double>(data[1]), (std::vector<double>{200, 201, 202}));
    Refs parts;
    repo().findObjects(strings::TimeChunk, {}, parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].getPropertyReal64(strings::CompressedTimeStart), 2.5);
    EXPECT_EQ(parts[1].getPropertyReal64(strings::CompressedTimeInc), 0.5);
    EXPECT_EQ(parts[1].getPropertyReal64(strings::CompressedSignalStartTime), 1.0);
    EXPECT_EQ(parts[1].getPropertyInt32(strings::CompressedSignalStartIndex), 3);
    EXPECT_EQ(parts[1].getPropertyInt32(strings::CompressedTimeLen), 3);
}

// Narrow values: the time bytes are the larger block, and readers size their
// time buffers from LargestChunkSize.
TEST_F(Interleave, LargestChunkSizeCountsTimeBytes) {
    SignalPtr a = signalOf(kiv::Int8, 1, {{1, 2, 3}}, 1), b = signalOf(kiv::Int8, 1, {{1, 2, 3}}, 50);
    ASSERT_TRUE(interleave({a, b}, a));
    // Two 1-byte values for 3 points are 6 bytes, while 3 times of 8 bytes are 24.
    EXPECT_EQ(getInt(*a, strings::NumBytesInLastChunk), 6);
    EXPECT_EQ(getInt(*a, strings::LargestChunkSize), 24);
    EXPECT_EQ(blobsOf(*a), (std::vector<Bytes>{{1, 50, 2, 51, 3, 52}}));
}

// A blob past its points (a reserved tail) is cut at them; a blob short of
// them leaves the missing bytes 0. The holder's epoch indices stay.
TEST_F(Interleave, CopiesOnlyTheStoredSamples) {
    SignalPtr a = make(), b = make();
    const std::vector<std::uint64_t> epochs{7, 8, 9};
    // This blob holds 32 bytes for 3 points, 99 being the tail; b's holds 16. The bookkeeping
    // below says 24 for both, the size their points call for, so the two signals match there.
    chunk(*a, 1, {1, 2, 3}, bytesOf(std::vector<double>{1, 2, 3, 99}), &epochs);
    chunk(*b, 1, {1, 2, 3}, bytesOf(std::vector<double>{4, 5}));
    setBookkeeping(*a, 1, 24, 24);
    setBookkeeping(*b, 1, 24, 24);
    ASSERT_TRUE(interleave({a, b}, a));
    const std::vector<Bytes> blobs = blobsOf(*a);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(doublesAt(blobs[0], 16, 0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(doublesAt(blobs[0], 16, 8), (std::vector<double>{4, 5, 0}));
    EXPECT_EQ(blobsOf(*a, strings::TimeChunk, strings::EpochBlobData), std::vector<Bytes>{bytesOf(epochs)});
}

// Parents up the holder's chain lose their de-interleaved copies, up to the
// first parent that has none.
TEST_F(Interleave, ParentsCacheStatesResetUpTheChain) {
    // middle's state is never set, so it is the parent without a copy at which the reset ends; top
    // keeps CACHE_COMPLETE although it lies on the same chain.
    SignalPtr top = make(), middle = childOf(top), parent = childOf(middle);
    setInt(*top, strings::DeinterleavedCacheState, Signal::CACHE_COMPLETE);
    setInt(*parent, strings::DeinterleavedCacheState, Signal::CACHE_PARTIAL);
    SignalPtr a = doublesOf({{1, 2}}, 1), b = doublesOf({{1, 2}}, 2);
    a->setParent(parent);
    b->setParent(parent);
    ASSERT_TRUE(interleave({a, b}, a));
    EXPECT_EQ(getInt(*parent, strings::DeinterleavedCacheState), Signal::CACHE_NONE);
    EXPECT_EQ(getInt(*top, strings::DeinterleavedCacheState), Signal::CACHE_COMPLETE);
}

}  // namespace
}  // namespace kivtest

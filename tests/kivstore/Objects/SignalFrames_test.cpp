/*
 * Checks the conversion of frame data into sample data, where the first dimension of each stored
 * matrix becomes time. With dimensions {4} and frames 1.0 apart, ten frames turn into 40 samples
 * 0.25 apart; with several channels the stored frames are also transposed in place. The conversion
 * tests build a bus, a matrix and a leaf, write chunks on the leaf's time grid, convert, and then
 * read rows and blobs back. Further tests cover which signals can be converted and which array
 * shape comes with fixed-size data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SampleFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using U64 = std::vector<std::uint64_t>;

// Adds frame layouts to the sample fixture, along with readers that fetch chunk parts directly, so
// that a test sees the stored bytes and not what the signal's own read methods return.
class FrameTest : public SampleTest {
protected:
    // A collapsed frame matrix below a bus, with the one leaf that holds
    // whole matrix samples of doubles on an evenly spaced grid.
    struct FrameSignal {
        SignalPtr bus, matrix, leaf;
    };
    // The interval is the signal's discrete step and the increment is the time between stored
    // frames. They are set separately, so a test can use different values and see that both are
    // divided: 0.4 and 1.0 become 0.1 and 0.25.
    FrameSignal frameSignal(const std::vector<int>& dims, double interval, double increment) {
        FrameSignal f;
        f.bus = make();
        f.matrix = childOf(f.bus);
        f.matrix->setDimensions(dims);
        f.matrix->setShouldLazyExpandSignal(Signal::COLLAPSED, false, false);
        f.leaf = make();  // typed doubles
        f.leaf->setParent(f.matrix);
        f.leaf->setDimensions(dims);
        // One index per dimension, each 1: the leaf stands as the first channel although it stores
        // the values of the whole matrix.
        f.leaf->setChannel(U64(dims.size(), 1));
        f.leaf->setShouldLazyExpandSignal(Signal::COLLAPSED, false, false);
        f.leaf->setDiscreteInterval(&interval);
        const double start = 0.0;
        f.leaf->getImpl()->setCompressedTime(&start, &increment);
        const int values = static_cast<int>(f.leaf->getTotalChannels());
        setInt(*f.leaf, strings::ObservedElemSize, 8);
        // One stored record is a whole frame. Dimensions {3, 2} give 6 values and so 48 bytes.
        setInt(*f.leaf, strings::CompositeDataSize, 8 * values);
        return f;
    }

    // A chunk of frames on the leaf's grid; values may run past the frames.
    kiv::ObjectRef* frames(kiv::Signal& s, std::int32_t chunkNum, std::uint32_t count, std::uint32_t before,
                           const std::vector<double>& values) {
        // The grid is read back from the signal, so its compressed time must be set before a chunk
        // is written.
        double start = 0.0, increment = 0.0;
        s.getCompressedTime(start, increment);
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = count;
        // Times follow from the number of frames before the chunk. With start 0, increment 1, 10
        // frames before and 5 in the chunk, it runs from 10 to 14. The count must be at least 1,
        // as the end time uses count - 1 in unsigned arithmetic.
        in.startTime = start + before * increment;
        in.endTime = start + (before + count - 1) * increment;
        in.timeIncrement = increment;
        in.gridOrigin = start;
        in.pointsBefore = before;
        // Keeps the bytes alive until write() returns, because the input holds just a pointer to
        // them.
        const Bytes bytes = bytesOf(values);
        in.values = bytes.data();
        in.valueBytes = static_cast<std::uint32_t>(bytes.size());
        return write(s, in);
    }

    // Gives null when the chunk has no time part, so callers check the result before using it.
    std::unique_ptr<kiv::ObjectRef> timePartOf(kiv::ObjectRef& chunk) {
        Refs parts;
        kiv::getChunkPartObjects(repo(), chunk, strings::TimeChunk, parts);
        EXPECT_EQ(parts.size(), 1u);
        if (parts.empty()) return nullptr;
        // Moves the part out of the list, which would otherwise delete it on return and leave the
        // caller with a dangling pointer.
        return std::unique_ptr<kiv::ObjectRef>(parts.release(parts.begin()).release());
    }

    // The doubles of the chunk's one DataChunk as stored, tail included.
    std::vector<double> storedValues(kiv::ObjectRef& chunk) {
        // Reads the blob itself, so bytes past the announced points are included. Without a part
        // the result is empty.
        Refs parts;
        kiv::getChunkPartObjects(repo(), chunk, strings::DataChunk, parts);
        EXPECT_EQ(parts.size(), 1u);
        Bytes stored;
        if (!parts.empty()) parts.front().getPropertyBlob(strings::BlobData, stored);
        return valuesOf<double>(stored);
    }

    bool exists(int id) {
        bool found = false;
        // This overload reports a missing row through the flag, which lets a test ask for a matrix
        // that the conversion has removed.
        repo().findObject(id, strings::Signal, found);
        return found;
    }

    // Each value equals its index, so a value read back tells where it was stored.
    static std::vector<double> sequence(std::size_t n) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
        return v;
    }
};

// ---------------------------------------------------------------------------
// Converting

TEST_F(FrameTest, OneChannelFramesBecomeSamplesAndTheMatrixLevelGoes) {
    FrameSignal f = frameSignal({4}, 0.4, 1.0);
    // Ten frames of four values at times 0 to 9.
    kiv::ObjectRef* first = frames(*f.leaf, 1, 10, 0, sequence(40));
    // Five more frames, starting after the ten of the first chunk, at times 10 to 14.
    kiv::ObjectRef* second = frames(*f.leaf, 2, 5, 10, sequence(20));
    const int matrixID = f.matrix->getID();
    // Set to 1 beforehand so that the reset to 0 can be seen.
    setInt(*f.leaf, strings::MinMaxDirectReadOkay, 1);

    // The list starts with an unrelated ID to show that the conversion appends and does not clear
    // it.
    std::vector<std::int32_t> removed{7};
    inTransaction(repo(), [&] { f.leaf->convertToFrames(removed); });

    EXPECT_EQ(removed, (std::vector<std::int32_t>{7, matrixID}));
    EXPECT_FALSE(exists(matrixID));
    EXPECT_EQ(getInt(*f.leaf, strings::FK_Parent), f.bus->getID());
    EXPECT_EQ(f.leaf->getShouldLazyExpandSignal(), Signal::NOT_COLLAPSED);
    EXPECT_EQ(f.leaf->getDimensions(), U64{1});
    EXPECT_TRUE(f.leaf->getChannel(false).empty());
    double interval = 0.0, start = -1.0, increment = 0.0;
    f.leaf->getDiscreteInterval(interval);
    f.leaf->getCompressedTime(start, increment);
    EXPECT_DOUBLE_EQ(interval, 0.1);
    EXPECT_EQ(increment, 0.25);
    EXPECT_EQ(start, 0.0);
    // A record shrinks from a frame of four doubles, 32 bytes, to a single double.
    EXPECT_EQ(getInt(*f.leaf, strings::CompositeDataSize), 8);
    EXPECT_EQ(getInt(*f.leaf, strings::MinMaxDirectReadOkay), 0);

    struct Expected {
        kiv::ObjectRef* chunk;
        std::int32_t points;
        double endTime;
        std::int32_t startIndex;
    };
    // The last frame of the first chunk is at 9.0 and its fourth sample is 3 * 0.25 later, at
    // 9.75. The second chunk ends at 14 + 0.75 = 14.75 and starts at sample 40, after 10 frames of
    // 4.
    for (const Expected& e : {Expected{first, 40, 9.75, 0}, Expected{second, 20, 14.75, 40}}) {
        EXPECT_EQ(e.chunk->getPropertyInt32(strings::NumPoints), e.points);
        EXPECT_EQ(e.chunk->getPropertyReal64(strings::EndTime), e.endTime);
        std::unique_ptr<kiv::ObjectRef> times = timePartOf(*e.chunk);
        ASSERT_TRUE(times);
        EXPECT_EQ(times->getPropertyInt32(strings::CompressedSignalStartIndex), e.startIndex);
        EXPECT_EQ(times->getPropertyInt32(strings::CompressedTimeLen), e.points);
        EXPECT_EQ(times->getPropertyReal64(strings::CompressedTimeInc), 0.25);
    }
    EXPECT_EQ(f.leaf->getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint), 14.75);

    // Read back: one value per new sample, on the finer grid.
    Signal::DataList data;
    Signal::TimeList times;
    f.leaf->getAllData(data, times, false);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(valuesOf<double>(data[1]), sequence(20));
    ASSERT_EQ(times[1].size(), 20u);
    // Sample 40 on a grid of 0.25 lies at 10.0, where the chunk's first frame was, so converting
    // does not shift the data.
    EXPECT_EQ(times[1].front(), 10.0);
    EXPECT_EQ(times[1].back(), 14.75);
}

TEST_F(FrameTest, AComplexLeafMovesItsContainerAndStepsBothParts) {
    SignalPtr bus = make();
    SignalPtr matrix = childOf(bus);
    matrix->setDimensions(std::vector<int>{4});
    ComplexScalar c = complexBelow(matrix);
    c.whole->setDimensions(std::vector<int>{4});
    // The channel sits on the complex container, and the parts below it carry the time grid and
    // the record size.
    c.whole->setChannel(U64{1});
    for (const SignalPtr& part : {c.real, c.imag}) {
        part->setDimensions(std::vector<int>{4});
        const double interval = 0.4, start = 0.0, increment = 1.0;
        part->setDiscreteInterval(&interval);
        part->getImpl()->setCompressedTime(&start, &increment);
        setInt(*part, strings::ObservedElemSize, 8);
        // A frame holds four samples of 16 bytes, each a real and an imaginary double.
        setInt(*part, strings::CompositeDataSize, 4 * 16);
    }
    // The chunk is written on the real part alone: 2 frames * 4 samples * 2 doubles make 16
    // values.
    kiv::ObjectRef* chunk = frames(*c.real, 1, 2, 0, sequence(16));

    std::vector<std::int32_t> removed;
    // Called on the real part, yet the container above it and the imaginary part beside it have to
    // change as well.
    inTransaction(repo(), [&] { c.real->convertToFrames(removed); });

    EXPECT_EQ(removed, std::vector<std::int32_t>{matrix->getID()});
    EXPECT_FALSE(exists(matrix->getID()));
    // The container takes the removed matrix's place below the bus, while the real part stays
    // below its container.
    EXPECT_EQ(getInt(*c.whole, strings::FK_Parent), bus->getID());
    EXPECT_EQ(getInt(*c.real, strings::FK_Parent), c.whole->getID());
    EXPECT_TRUE(c.whole->getChannel(false).empty());
    for (const SignalPtr& s : {c.whole, c.real}) {
        EXPECT_EQ(s->getShouldLazyExpandSignal(), Signal::NOT_COLLAPSED);
        EXPECT_EQ(s->getDimensions(), U64{1});
    }
    for (const SignalPtr& part : {c.real, c.imag}) {
        double interval = 0.0, start = 0.0, increment = 0.0;
        part->getDiscreteInterval(interval);
        part->getCompressedTime(start, increment);
        EXPECT_DOUBLE_EQ(interval, 0.1);
        EXPECT_EQ(increment, 0.25);
        EXPECT_EQ(getInt(*part, strings::CompositeDataSize), 16);
    }
    // Two frames of four samples give 8 points, the last at 1 + 3 * 0.25 = 1.75.
    EXPECT_EQ(chunk->getPropertyInt32(strings::NumPoints), 8);
    EXPECT_EQ(chunk->getPropertyReal64(strings::EndTime), 1.75);
}

TEST_F(FrameTest, SeveralChannelsAreTransposedInPlaceAndKeepTheirMatrix) {
    FrameSignal f = frameSignal({3, 2}, 0.3, 3.0);
    // One frame: channel 1 holds 1 2 3, channel 2 holds 4 5 6. The blob
    // carries a reserved tail of a frame's size past its one sample, which
    // must stay as stored, and LargestChunkSize undercounts the blob, which
    // must not cut the read.
    kiv::ObjectRef* chunk = frames(*f.leaf, 1, 1, 0, {1, 2, 3, 4, 5, 6, 91, 92, 93, 94, 95, 96});
    setInt(*f.leaf, strings::LargestChunkSize, 8);
    setInt(*f.leaf, strings::MinMaxDirectReadOkay, 1);

    std::vector<std::int32_t> removed;
    inTransaction(repo(), [&] { f.leaf->convertToFrames(removed); });

    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(exists(f.matrix->getID()));
    // Two channels remain after the first dimension is gone, so the matrix level is still needed
    // and no ID is reported as removed.
    EXPECT_EQ(getInt(*f.leaf, strings::FK_Parent), f.matrix->getID());
    // Of {3, 2}, the 3 becomes time and the 2 channels remain, on the leaf and on its matrix
    // alike.
    EXPECT_EQ(f.leaf->getDimensions(), U64{2});
    EXPECT_EQ(f.matrix->getDimensions(), U64{2});
    EXPECT_EQ(f.leaf->getChannel(false), U64{1});
    // A record shrinks from 6 doubles, 48 bytes, to one sample of both channels, 16 bytes.
    EXPECT_EQ(getInt(*f.leaf, strings::CompositeDataSize), 16);
    EXPECT_EQ(chunk->getPropertyInt32(strings::NumPoints), 3);
    EXPECT_EQ(getInt(*f.leaf, strings::MinMaxDirectReadOkay), 0);

    // Samples now lie side by side as channel 1, channel 2: 1 4, then 2 5, then 3 6. The tail from
    // 91 on keeps its order.
    EXPECT_EQ(storedValues(*chunk), (std::vector<double>{1, 4, 2, 5, 3, 6, 91, 92, 93, 94, 95, 96}));
}

TEST_F(FrameTest, OnlyWholeFramesOfAShortBlobAreTransposed) {
    FrameSignal f = frameSignal({2, 2}, 0.2, 2.0);
    // Two frames announced, a frame and a half stored.
    kiv::ObjectRef* chunk = frames(*f.leaf, 1, 2, 0, {1, 2, 3, 4, 5, 6});

    std::vector<std::int32_t> removed;
    inTransaction(repo(), [&] { f.leaf->convertToFrames(removed); });

    // In the whole frame, channel 1 holds 1 2 and channel 2 holds 3 4, which gives 1 3 2 4. The
    // half frame 5 6 stays as it was.
    EXPECT_EQ(storedValues(*chunk), (std::vector<double>{1, 3, 2, 4, 5, 6}));
}

TEST_F(FrameTest, ALayoutWiderThanItsSampleIsRefusedBeforeAnyBlobChanges) {
    // Two channels of 8 bytes cannot lie in samples of 8 bytes: transposing
    // would read past each frame.
    FrameSignal f = frameSignal({2}, 0.3, 3.0);
    kiv::ObjectRef* chunk = frames(*f.leaf, 1, 3, 0, sequence(6));
    // frameSignal() recorded 16 bytes for the two doubles; 8 leaves room for just one of the
    // channels.
    setInt(*f.leaf, strings::CompositeDataSize, 8);

    // The transposing step is called directly, so that none of the other work of convertToFrames()
    // comes before it.
    EXPECT_EQ(raisedId([&] { f.leaf->getImpl()->transposeDataChunksForFrames(3); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(storedValues(*chunk), sequence(6));
}

// ---------------------------------------------------------------------------
// Whether a signal can be converted

struct ConvertibleCase {
    // Shown by PrintTo() as the parameter's text when a case is reported.
    const char* what;
    // Applied to a leaf that can be converted, so a negative answer comes from this one change.
    std::function<void(kiv::Signal& leaf)> change;
    bool convertible;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it the parameter would be printed as raw bytes.
void PrintTo(const ConvertibleCase& c, std::ostream* os) { *os << c.what; }

class FrameConvertible : public FrameTest, public ::testing::WithParamInterface<ConvertibleCase> {};

TEST_P(FrameConvertible, AnswersFromTheShapeTheStepAndTheTimeForm) {
    FrameSignal f = frameSignal({4, 2}, 0.4, 1.0);
    // Stores one frame on the grid before the change, so the answer is given for a signal that has
    // data.
    frames(*f.leaf, 1, 1, 0, sequence(8));
    GetParam().change(*f.leaf);
    EXPECT_EQ(f.leaf->canBeConvertedToFrames(), GetParam().convertible);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameConvertible,
                         ::testing::Values(ConvertibleCase{"fixed size on a grid", [](kiv::Signal&) {}, true},
                                           ConvertibleCase{"a NaN step counts as a step",
                                                           [](kiv::Signal& s) {
                                                               // NaN is not equal to zero but not greater than zero
                                                               // either, so a check for a positive step would
                                                               // answer differently from a check for a nonzero one.
                                                               const double nan =
                                                                   std::numeric_limits<double>::quiet_NaN();
                                                               s.setDiscreteInterval(&nan);
                                                           },
                                                           true},
                                           ConvertibleCase{"variable size",
                                                           [](kiv::Signal& s) {
                                                               const kiv::dimsMode mode = kiv::VARIABLE_SIZE_DIMS;
                                                               s.setDimMode(&mode);
                                                           },
                                                           false},
                                           ConvertibleCase{"one channel",
                                                           [](kiv::Signal& s) { s.setDimensions(std::vector<int>{1}); },
                                                           false},
                                           ConvertibleCase{"no step",
                                                           [](kiv::Signal& s) {
                                                               // A step of exactly zero counts as none, unlike the
                                                               // NaN above.
                                                               const double zero = 0.0;
                                                               s.setDiscreteInterval(&zero);
                                                           },
                                                           false},
                                           ConvertibleCase{"no time increment",
                                                           [](kiv::Signal& s) {
                                                               const double zero = 0.0;
                                                               s.getImpl()->setCompressedTime(nullptr, &zero);
                                                           },
                                                           false}));

TEST_F(FrameTest, ExplicitTimesCannotBeConverted) {
    FrameSignal f = frameSignal({4, 2}, 0.4, 1.0);
    frames(*f.leaf, 1, 1, 0, sequence(8));
    // Two frames of eight values with listed times. One such chunk rules out the conversion
    // although the first chunk lies on the grid.
    chunk(*f.leaf, 2, {1.0, 1.5}, bytesOf(sequence(16)));
    EXPECT_FALSE(f.leaf->canBeConvertedToFrames());
}

// ---------------------------------------------------------------------------
// All values with their array shape

struct ShapeCase {
    const char* what;
    std::vector<int> dims;
    // Asks the parent matrix, which stores no chunks itself, in place of the leaf that does.
    bool askTheMatrix;
    U64 shape;
    bool isVector;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.what; }

class FrameShape : public FrameTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(FrameShape, GivesEveryChunkAndTheSampleShapeThenThePointCount) {
    const ShapeCase& c = GetParam();
    SignalPtr matrix = make();
    matrix->setDimensions(c.dims);
    SignalPtr leaf = make();
    leaf->setParent(matrix);
    leaf->setDimensions(c.dims);
    // With dimensions {2, 3} a sample has 6 values, so its record takes 48 bytes.
    const std::size_t perSample = leaf->getTotalChannels();
    // One stored element is a whole sample.
    setInt(*leaf, strings::CompositeDataSize, static_cast<std::int32_t>(8 * perSample));
    // Four points here and three in the next chunk make the 7 in the expected shapes.
    chunk(*leaf, 1, {0, 1, 2, 3}, bytesOf(sequence(4 * perSample)));
    chunk(*leaf, 2, {4, 5, 6}, bytesOf(sequence(3 * perSample)));

    Signal::DataList data;
    U64 shape;
    std::string typeText;
    // Starts as the opposite of the expected answer, so the call has to write it.
    bool isVector = !c.isVector;
    (c.askTheMatrix ? matrix : leaf)->getAllDataOnlyFixedDims(data, shape, typeText, isVector);
    EXPECT_EQ(shape, c.shape);
    EXPECT_EQ(isVector, c.isVector);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(valuesOf<double>(data[1]), sequence(3 * perSample));
    EXPECT_FALSE(typeText.empty());
}

// The point count comes last after the sample's dimensions, as in {2, 3, 7}, except for a scalar,
// which gives a column of {7, 1}. Asking the matrix gives the same result as asking its leaf.
INSTANTIATE_TEST_SUITE_P(Cases, FrameShape,
                         ::testing::Values(ShapeCase{"scalar", {1}, false, {7, 1}, false},
                                           ShapeCase{"vector", {3}, false, {3, 7}, true},
                                           ShapeCase{"vector asked of its matrix", {3}, true, {3, 7}, true},
                                           ShapeCase{"matrix", {2, 3}, false, {2, 3, 7}, false}));

}  // namespace
}  // namespace kivtest

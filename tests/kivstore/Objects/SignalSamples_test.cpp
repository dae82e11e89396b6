/*
 * Exercises reading a signal's samples back: decoding explicit and evenly spaced times, choosing
 * chunks for a time window, cutting composite leaves out of a holder signal's bytes, splitting
 * variable-size samples, and calling the host for lazily imported data. The tests store chunks
 * through the fixture helpers, in places edit the rows so that they disagree, and compare what the
 * read methods return. The output lists run in parallel, so data, times and epoch indices of one
 * chunk sit at the same position. For lazy import a recorder takes the host's place and is set up
 * before the signal is read.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fxp/sclDataTypeProp.hpp>
#include <gtest/gtest.h>
#include <hostarray/hx.hpp>
#include <hostfn/RecordingInterpreter.hpp>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/utils/VarDimsData.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using U64 = std::vector<std::uint64_t>;

// The recorder matches calls by this exact name, so it has to equal the one the store uses when it
// calls the host.
const char* const kLazyImport = "Pelorin.kiv.import.WorkspaceParser.performLazyImport";

class SignalSamples : public SampleTest {};

TEST_F(SignalSamples, SignalWithoutChunksHasNoBookkeepingAndReadsEmpty) {
    SignalPtr s = make();
    for (const std::string& p : {strings::LastChunkIndex, strings::NumBytesInLastChunk, strings::LargestChunkSize})
        EXPECT_EQ(getInt(*s, p), 0) << p;
    EXPECT_EQ(s->getImplObjectRef()->getPropertyReal64(strings::SimTimeOfNewestPoint), 0.0);
    // The lists start with two entries each to show that a read without chunks clears old contents
    // instead of leaving them.
    Signal::DataList data(2);
    Signal::TimeList times(2);
    s->getAllData(data, times, true);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(times.empty());
    s->getData(-1e9, 1e9, data, times, true, true);
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(s->hasData());
    EXPECT_EQ(s->getNumberOfPoints(), 0u);
}

TEST_F(SignalSamples, CompressedChunkReadsItsPlaceOnTheSignalGrid) {
    SignalPtr s = make();
    const U64 epochs{1, 2, 3};
    // The first time is the grid origin plus the points before the chunk times the increment: 2.0
    // + 10 * 0.5 = 7.0, followed by 7.5 and 8.0.
    kiv::ChunkObjectsInput in;
    in.chunkNum = 2;
    in.numPoints = 3;
    in.startTime = 7.0;
    in.endTime = 8.0;
    // Passed in although the chunk is evenly spaced, so that the empty result below shows the
    // indices were dropped, not merely absent from the input.
    in.epochs = epochs.data();
    in.timeIncrement = 0.5;
    in.gridOrigin = 2.0;
    in.pointsBefore = 10;
    const Bytes values = bytesOf(std::vector<double>{1, 2, 3});
    in.values = values.data();
    in.valueBytes = static_cast<std::uint32_t>(values.size());
    write(*s, in);

    Signal::DataList data;
    Signal::TimeList times;
    Signal::IndexList epochsRead;
    s->getAllData(data, times, false, &epochsRead);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], (Times{7.0, 7.5, 8.0}));
    // Evenly spaced chunks keep no epoch indices.
    ASSERT_EQ(epochsRead.size(), 1u);
    EXPECT_TRUE(epochsRead[0].empty());
    EXPECT_EQ(valuesOf<double>(data[0]), (std::vector<double>{1, 2, 3}));
}

TEST_F(SignalSamples, ExplicitTimesAndEpochsReadBackAtMostNumPoints) {
    struct Case {
        const char* what;
        std::int64_t numPoints;
        std::size_t expected;
    };
    // Three samples are stored in each case and numPoints alone limits the read. With 2, two
    // times, two epochs and 16 data bytes come back; with 0 the chunk still yields an entry, but
    // an empty one.
    for (const Case& c : {Case{"all", 3, 3}, Case{"cut by a rollback", 2, 2}, Case{"none", 0, 0}}) {
        SignalPtr s = make();
        const U64 epochs{10, 20, 30};
        chunk(*s, 1, {1, 2, 3}, bytesOf(std::vector<double>{4, 5, 6}), &epochs, c.numPoints);
        Signal::DataList data;
        Signal::TimeList times;
        Signal::IndexList epochsRead;
        s->getAllData(data, times, false, &epochsRead);
        ASSERT_EQ(times.size(), 1u) << c.what;
        const Times all{1, 2, 3};
        EXPECT_EQ(times[0], Times(all.begin(), all.begin() + static_cast<long>(c.expected))) << c.what;
        EXPECT_EQ(epochsRead[0], U64(epochs.begin(), epochs.begin() + static_cast<long>(c.expected))) << c.what;
        EXPECT_EQ(data[0].size(), c.expected * sizeof(double)) << c.what;
    }
}

TEST_F(SignalSamples, CompressedLengthIsCutToNumPoints) {
    struct Case {
        const char* what;
        std::int32_t length;
        std::int32_t numPoints;
        std::size_t expected;
    };
    // The result is the smaller of the two counts, with negative values read as 0. A length of
    // 2000000000 must therefore give 3 times and not a huge allocation.
    for (const Case& c : {Case{"length below points", 2, 3, 2}, Case{"huge length", 2000000000, 3, 3},
                          Case{"negative points", 3, -1, 0}, Case{"negative length", -5, 3, 0}}) {
        SignalPtr s = make();
        kiv::ChunkObjectsInput in;
        in.chunkNum = 1;
        in.numPoints = 3;
        in.timeIncrement = 1.0;
        kiv::ObjectRef* ch = write(*s, in);
        boost::ptr_vector<kiv::ObjectRef> parts;
        repo().findObjects(strings::TimeChunk, {}, parts, {kiv::ObjectConstraint(strings::Chunk, ch)});
        ASSERT_EQ(parts.size(), 1u);
        // Changed after the write, because the chunk routine takes a single point count and could
        // not store two that disagree.
        parts[0].setPropertyInt32(strings::CompressedTimeLen, c.length);
        ch->setPropertyInt32(strings::NumPoints, c.numPoints);
        Signal::DataList data;
        Signal::TimeList times;
        s->getAllData(data, times, false);
        EXPECT_EQ(times.at(0).size(), c.expected) << c.what;
    }
}

// ---- Windows ----

struct WindowCase {
    // Shown by PrintTo as the name of a failing case.
    const char* what;
    bool twoChunks;  // [0,10] [20,30] instead of A [0,10] B [10,20] C [20,30] D [40,50]
    bool inRange;    // getChunksInRange instead of getData
    double t0, t1;
    bool flag;       // neighbours resp. edges
    // Positions in the layout that twoChunks picks, counted from 0. The test turns them into
    // object IDs, since those are known only after the chunks are stored.
    std::vector<int> expected;  // chunk indices
};

// Found by GoogleTest through argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.what; }

class SignalWindows : public SampleTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SignalWindows, SelectsTheChunksCoveringTheWindow) {
    const WindowCase& c = GetParam();
    SignalPtr s = make();
    std::vector<int> ids;
    const std::vector<Times> layout = c.twoChunks ? std::vector<Times>{{0, 5, 10}, {20, 25, 30}}
                                                  : std::vector<Times>{{0, 5, 10}, {10, 15, 20}, {20, 25, 30}, {40, 45, 50}};
    for (std::size_t i = 0; i < layout.size(); ++i)
        ids.push_back(doubles(*s, static_cast<int>(i + 1), layout[i])->getObjectID());
    std::vector<int> expected;
    for (const int i : c.expected) expected.push_back(ids[static_cast<std::size_t>(i)]);

    if (c.inRange) {
        Refs chunks;
        // A leftover entry, the signal itself. It is missing from the expected IDs, so
        // getChunksInRange has to replace the list's contents, whereas getAllChunks appends.
        chunks.push_back(new kiv::ObjectRef(s->getORQObjectRef(), s->getImplObjectRef()->getClassRef(),
                                            strings::Signal, repo()));
        s->getChunksInRange(c.t0, c.t1, chunks, c.flag);
        EXPECT_EQ(chunkIds(chunks), expected);
        return;
    }
    Signal::DataList data;
    Signal::TimeList times;
    s->getData(c.t0, c.t1, data, times, c.flag, false);
    std::vector<int> got;
    ASSERT_EQ(data.size(), times.size());
    // Each entry is one chunk whole: its first time tells which.
    for (const Times& t : times) {
        // Times are compared as a whole, so a chunk cut at the window's edge would match no layout
        // entry and go missing from the result.
        for (std::size_t i = 0; i < layout.size(); ++i)
            if (t == layout[i]) got.push_back(ids[i]);
    }
    EXPECT_EQ(got, expected);
}

// Window ends are inclusive: t0 = 10 selects both the chunk ending at 10 and the one starting
// there. For the gap from 32 to 38, getData with neighbours returns the chunks on both sides, but
// getChunksInRange with edges returns none. With edges, 5 to 15 also takes the chunk starting at
// 20, while 1 to 4, which ends inside a chunk, adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Windows, SignalWindows,
    ::testing::Values(WindowCase{"inside one chunk", false, false, 1, 4, false, {0}},
                      WindowCase{"t0 on a shared edge", false, false, 10, 15, false, {0, 1}},
                      WindowCase{"whole chunks and two cut", false, false, 5, 45, false, {0, 1, 2, 3}},
                      WindowCase{"gap with neighbours", false, false, 32, 38, true, {2, 3}},
                      WindowCase{"gap without neighbours", false, false, 32, 38, false, {}},
                      WindowCase{"in range: gap with edges", false, true, 32, 38, true, {}},
                      WindowCase{"in range: inside one chunk", false, true, 1, 4, true, {0}},
                      WindowCase{"in range: neighbour after t1", true, true, 5, 15, true, {0, 1}},
                      WindowCase{"in range: no neighbour before", true, true, -5, 25, true, {0, 1}},
                      WindowCase{"in range: no edges", true, true, 5, 15, false, {0}}));

// ---- Decoding ----

TEST_F(SignalSamples, BlobLongerThanItsPointsYieldsOnlyThePoints) {
    SignalPtr s = make();
    // Three doubles are stored for two times, so the read has to stop after 16 of the 24 bytes.
    chunk(*s, 1, {1, 2}, bytesOf(std::vector<double>{1, 2, 3}));
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, false);
    EXPECT_EQ(valuesOf<double>(data.at(0)), (std::vector<double>{1, 2}));
}

TEST_F(SignalSamples, ComplexDoubleKeepsBothPartsOfEachSample) {
    SignalPtr s = make();
    const kiv::complexity cplx = kiv::COMPLEX_SIGNAL;
    s->setComplexity(&cplx);
    // A complex double takes 16 bytes, so two samples use four of the five doubles and the
    // trailing 9 is dropped.
    chunk(*s, 1, {1, 2}, bytesOf(std::vector<double>{1, -1, 2, -2, 9}));
    EXPECT_EQ(s->getSampleSizeInBytes(), 16u);
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, false);
    EXPECT_EQ(valuesOf<double>(data.at(0)), (std::vector<double>{1, -1, 2, -2}));
}

// Leaf signals own no chunks here and take their bytes from the holder. Byte i of the holder's
// blob has the value i, so a result shows directly which offsets were read.
class SignalLeaves : public SampleTest {
protected:
    // A holder of two 24-byte elements and a leaf at (offset, size) in them.
    void SetUp() override {
        SampleTest::SetUp();
        holder = make();
        Bytes elements(48);
        for (std::size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<char>(i);
        chunk(*holder, 1, {1, 2}, elements);
        leaf = make();
    }
    // setLeafInfoForCompositeSignal takes the leaf size, the element size, the offset and the
    // holder ID in that order, which differs from the order of the parameters here.
    void place(int offset, int size, int composite = 24) {
        const int id = holder->getID();
        leaf->setLeafInfoForCompositeSignal(&size, &composite, &offset, &id);
    }
    Bytes leafBytes() {
        Signal::DataList data;
        Signal::TimeList times;
        leaf->getAllData(data, times, true);
        return data.at(0);
    }
    static Bytes range(int from, int to) {
        Bytes b;
        for (int i = from; i < to; ++i) b.push_back(static_cast<char>(i));
        return b;
    }

    SignalPtr holder, leaf;
};

TEST_F(SignalLeaves, LeafIsCutOutOfEachCompositeElement) {
    place(8, 8);
    // Offset 8 in the first element gives bytes 8 to 15; the second element begins at 24, so its
    // part is 32 to 39.
    Bytes expected = range(8, 16);
    const Bytes second = range(32, 40);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(leafBytes(), expected);
    Bytes out;
    const Bytes all = range(0, 48);
    // Cutting a plain buffer must give the same bytes as reading through the chunks.
    leaf->deinterleaveStructuredData(all.data(), all.size(), out);
    EXPECT_EQ(out, expected);
}

TEST_F(SignalLeaves, LeafAsLargeAsTheElementIsTheStoredBytes) {
    // With offset 0 and the leaf as large as the element, there is nothing to cut and all 48 bytes
    // come back in order.
    place(0, 24);
    EXPECT_EQ(leafBytes(), range(0, 48));
}

TEST_F(SignalLeaves, LayoutReadingOutsideTheElementIsAnInternalError) {
    struct Case {
        const char* what;
        int offset, size, composite;
    };
    // The first leaf would end at 20 + 8 = 28, beyond its 24-byte element. The second has an
    // element size of 0, which cannot divide a buffer into elements.
    for (const Case& c : {Case{"leaf past the end", 20, 8, 24}, Case{"no element size", 0, 8, 0}}) {
        place(c.offset, c.size, c.composite);
        // Without a composite size the clamp has no element to count in.
        if (c.composite != 0) {
            EXPECT_EQ(raisedId([&] { leafBytes(); }), "kivstore:kvr:InternalError") << c.what;
        }
        Bytes out;
        const Bytes all = range(0, 48);
        EXPECT_EQ(raisedId([&] { leaf->deinterleaveStructuredData(all.data(), all.size(), out); }),
                  "kivstore:kvr:InternalError")
            << c.what;
    }
}

TEST_F(SignalLeaves, LeafReadsThroughItsHolder) {
    place(8, 8);
    EXPECT_TRUE(leaf->hasData());
    EXPECT_EQ(leaf->getNumberOfPoints(), 2u);
    // Set on the holder's row, so the leaf can report 2.0 only by asking its holder.
    holder->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 2.0);
    EXPECT_EQ(leaf->getLatestTimeValue(), 2.0);
    EXPECT_EQ(leaf->getIdOfSignalWhoHasMyData(), holder->getID());
    Refs own;
    // Unlike the sample reads above, getAllChunks stays with the signal's own chunks and does not
    // follow the holder.
    leaf->getAllChunks(own);
    EXPECT_TRUE(own.empty());
}

TEST_F(SignalLeaves, ValuesOnlyComeBackAsStoredAndCountThePoints) {
    place(8, 8);
    Refs chunks;
    holder->getAllChunks(chunks);
    ASSERT_EQ(chunks.size(), 1u);
    Bytes data;
    std::string typeText;
    // Starts at 5 because the helper adds to the count instead of setting it: 5 plus the chunk's
    // two points gives 7. The data keeps all 48 bytes, with no leaf cut out.
    std::uint64_t points = 5;
    leaf->getImpl()->getDataOnlyHelper(chunks[0], data, typeText, points);
    EXPECT_EQ(data, range(0, 48));
    EXPECT_EQ(points, 7u);
}

TEST_F(SignalSamples, PartHelpersDecodeOneTimeAndOneDataRow) {
    SignalPtr s = make();
    kiv::ChunkObjectsInput in;
    in.chunkNum = 1;
    in.numPoints = 3;
    in.timeIncrement = 0.5;
    in.gridOrigin = 1.0;
    in.pointsBefore = 2;
    const Bytes values = bytesOf(std::vector<double>{4, 5, 6});
    in.values = values.data();
    in.valueBytes = static_cast<std::uint32_t>(values.size());
    kiv::ObjectRef* c = write(*s, in);
    Refs timeParts, dataParts;
    repo().findObjects(strings::TimeChunk, {}, timeParts, {kiv::ObjectConstraint(strings::Chunk, c)});
    repo().findObjects(strings::DataChunk, {}, dataParts, {kiv::ObjectConstraint(strings::Chunk, c)});
    ASSERT_EQ(timeParts.size(), 1u);
    ASSERT_EQ(dataParts.size(), 1u);
    Times times;
    // The limit of 2 applies to a chunk of three points. The grid gives 1.0 + 2 * 0.5 = 2.0 for
    // the first time and 2.5 for the second.
    s->getImpl()->getTimeHelper(times, nullptr, timeParts[0], 2);
    EXPECT_EQ(times, (Times{2.0, 2.5}));
    Bytes data;
    s->getImpl()->getDataHelper(data, dataParts[0], 2, "double", false, false, false, {});
    EXPECT_EQ(valuesOf<double>(data), (std::vector<double>{4, 5}));
}

TEST_F(SignalSamples, HolderIdOfItselfReadsLikeNone) {
    SignalPtr s = make();
    doubles(*s, 1, {1, 2, 3});
    const int own = s->getID();
    // A signal named as its own holder has to read its own chunks as if no holder were set.
    s->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &own);
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, true);
    EXPECT_EQ(times.at(0), (Times{1, 2, 3}));
    // The doubles helper stores each sample's position, counted from 0, as its value, which is why
    // these differ from the times.
    EXPECT_EQ(valuesOf<double>(data.at(0)), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(s->getNumberOfPoints(), 3u);
}

TEST_F(SignalSamples, HolderIdNamingNoSignalHoldsNoPoints) {
    SignalPtr s = make();
    const int missing = 999999;
    s->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &missing);
    EXPECT_EQ(s->getNumberOfPoints(), 0u);
    EXPECT_FALSE(s->hasData());
}

TEST_F(SignalSamples, ImaginaryPartOfCompositeComplexHasNoPoints) {
    std::unique_ptr<kiv::Set> run = newRun();
    run->setSupportsCompositeComplex(true);
    ComplexScalar c = complexBelow(SignalPtr());
    // The three signals must belong to the run that supports composite complex values, as that
    // setting is made on the run.
    for (const SignalPtr& p : {c.whole, c.real, c.imag}) setInt(*p, strings::FK_SetID, run->getID());
    doubles(*c.whole, 1, {1, 2});
    const int holderID = c.whole->getID();
    // Both parts name the same holder with two samples, yet the real part counts 2 and the
    // imaginary part 0, so the holder alone does not decide the count.
    c.imag->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &holderID);
    c.real->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &holderID);
    EXPECT_EQ(c.imag->getNumberOfPoints(), 0u);
    EXPECT_EQ(c.real->getNumberOfPoints(), 2u);
}

TEST_F(SignalSamples, VariableSizeChunkComesBackAsSamplesWithTheirExtents) {
    SignalPtr s = make();
    // Two samples of 2 by 3 values make twelve doubles, or 96 bytes.
    std::vector<double> v(12);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
    kiv::ObjectRef* c = chunk(*s, 1, {1, 2}, bytesOf(v), nullptr, -1, U64{2, 3});

    Signal::DataList data;
    Signal::TimeList times;
    Signal::IndexList dims;
    // This read leaves the values in one flat block and reports the extents separately through
    // dims.
    s->getData(0, 5, data, times, false, false, nullptr, false, &dims);
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_EQ(dims[0], (U64{2, 3}));
    EXPECT_EQ(data[0].size(), 96u);

    Bytes slots;
    Times t;
    std::string typeText;
    s->getDataTimeForChunk(*c, slots, t, nullptr, false, typeText, false, false);
    EXPECT_EQ(typeText, "double");
    // Here the byte vector holds one pointer per sample instead of the values themselves.
    ASSERT_EQ(slots.size(), 2 * sizeof(kiv::VarDimsData*));
    for (std::size_t i = 0; i < 2; ++i) {
        kiv::VarDimsData* sample = nullptr;
        // Copied out with memcpy because the buffer is plain bytes, not an array of pointers.
        std::memcpy(&sample, slots.data() + i * sizeof(sample), sizeof(sample));
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->dims, (U64{2, 3}));
        // Sample 0 has the values 0 to 5 and sample 1 has 6 to 11.
        EXPECT_EQ(valuesOf<double>(sample->data), std::vector<double>(v.begin() + 6 * i, v.begin() + 6 * (i + 1)));
    }
    // Destroying the byte vector would not release the samples its pointers lead to, so they are
    // freed here, after the last read of them.
    kiv::freeDataVector(slots, true);
}

TEST_F(SignalSamples, ChunkDimensionsAreWholeWordsOfTheBlob) {
    SignalPtr s = make();
    // The extents do not fit the single stored double, and they still have to come back unchanged.
    kiv::ObjectRef* c = chunk(*s, 1, {1}, bytesOf(std::vector<double>{1}), nullptr, -1, U64{4, 5, 6});
    Refs parts;
    repo().findObjects(strings::DataChunk, {}, parts, {kiv::ObjectConstraint(strings::Chunk, c)});
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(s->getImpl()->getVarDimsForDataChunk(parts[0]), (U64{4, 5, 6}));
    Refs timeParts;
    repo().findObjects(strings::TimeChunk, {}, timeParts, {kiv::ObjectConstraint(strings::Chunk, c)});
    ASSERT_EQ(timeParts.size(), 1u);
    // A time part carries no dimensions, and asking for them gives an empty list instead of an
    // error.
    EXPECT_TRUE(s->getImpl()->getVarDimsForDataChunk(timeParts[0]).empty());
}

TEST_F(SignalSamples, HierarchicalDataIsAllDataWithoutCuts) {
    SignalPtr s = make();
    doubles(*s, 1, {1, 2});
    doubles(*s, 2, {3});
    Signal::DataList data, hdata;
    Signal::TimeList times, htimes;
    s->getAllData(data, times, false);
    // Takes the times first and the data second, the reverse of getAllData.
    s->getHierarchicalData(htimes, hdata);
    EXPECT_EQ(htimes, times);
    EXPECT_EQ(hdata, data);
}

TEST_F(SignalSamples, AllChunksAppendInChunkNumOrder) {
    SignalPtr s = make();
    // Stored in reverse, so returning the chunks in the order they were written would fail.
    const int second = doubles(*s, 2, {3})->getObjectID();
    const int first = doubles(*s, 1, {1})->getObjectID();
    Refs chunks;
    // An entry already in the list has to stay in front of the chunks added after it.
    chunks.push_back(new kiv::ObjectRef(s->getORQObjectRef(), s->getImplObjectRef()->getClassRef(), strings::Signal,
                                        repo()));
    s->getAllChunks(chunks);
    EXPECT_EQ(chunkIds(chunks), (std::vector<int>{s->getID(), first, second}));
}

TEST_F(SignalSamples, RemovingAChunkTakesItsParts) {
    SignalPtr s = make();
    kiv::ObjectRef* c = doubles(*s, 1, {1, 2});
    const int kept = doubles(*s, 2, {3})->getObjectID();
    // A null chunk is accepted and removes nothing. After the next call c must not be used, since
    // its object is gone.
    Signal::removeChunkWithParts(nullptr, repo());
    Signal::removeChunkWithParts(c, repo());
    EXPECT_EQ(idsOfClass(strings::Chunk), (std::vector<int>{kept}));
    EXPECT_EQ(idsOfClass(strings::TimeChunk).size(), 1u);
    EXPECT_EQ(idsOfClass(strings::DataChunk).size(), 1u);
}

TEST_F(SignalSamples, SampleSizeAndFixedPointDescriptorFollowTheType) {
    SignalPtr s = make();
    EXPECT_EQ(s->getSampleSizeInBytes(), 8u);
    EXPECT_FALSE(s->getFxpProps());
    const int composite = 24;
    // The composite size takes precedence over the size of the data type, 24 instead of 8.
    s->setLeafInfoForCompositeSignal(nullptr, &composite, nullptr, nullptr);
    EXPECT_EQ(s->getSampleSizeInBytes(), 24u);

    long typeID = 0;
    // Signed, 16 bits wide with 4 fraction bits, so the exponent is -4 and a sample takes 2 bytes.
    kiv::DataTypeUtil::createFixedPointDataType_BinaryPointScaling("fx", 0, 1, 16, 4, repo(), typeID);
    std::unique_ptr<kiv::ObjectRef> type = repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType);
    ASSERT_TRUE(type);
    SignalPtr fx = make();
    fx->setDataType(*type);
    EXPECT_EQ(fx->getDataTypeClassification(type.get()), strings::FixedPointBinaryPointScalingType);
    EXPECT_EQ(fx->getDataTypeClassification(nullptr), "");
    const std::unique_ptr<sclDataTypeProp> props = fx->getFxpProps();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->mode, 0);
    EXPECT_EQ(props->isSigned, 1);
    EXPECT_EQ(props->wordLength, 16);
    EXPECT_EQ(props->fixedExponent, -4);
    EXPECT_EQ(props->slopeAdjustmentFactor, 1.0);
    EXPECT_EQ(fx->getSampleSizeInBytes(), 2u);
}

// ---- Lazy import ----

class SignalLazyImport : public SampleTest {};

TEST_F(SignalLazyImport, EachReadAsksTheHostWhileTheFlagIsSet) {
    hostfn::RecordingInterpreter host;
    // The recorded import does nothing, so the flag stays set and each later read asks the host
    // again.
    host.returnsNothing(kLazyImport);
    SignalPtr s = make();
    doubles(*s, 1, {1, 2});
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, false);
    EXPECT_EQ(host.callCount(kLazyImport), 0u);

    s->setLazyImport(true);
    s->getAllData(data, times, false);
    s->getData(0, 5, data, times, false, false);
    Refs chunks;
    s->getChunksInRange(0, 5, chunks, false);
    s->getNumberOfPoints();
    EXPECT_TRUE(s->hasData());  // asks nothing
    const auto calls = host.callsTo(kLazyImport);
    // One call each from getAllData, getData, getChunksInRange and getNumberOfPoints; the read
    // before the flag was set and hasData add none.
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) {
        ASSERT_EQ(call.args.size(), 1u);
        // The host receives the signal's ID as a 32-bit integer and is asked for no outputs.
        EXPECT_EQ(*static_cast<const std::int32_t*>(hxGetData(call.arg(0))), s->getID());
        EXPECT_EQ(call.nargout, 0);
    }
}

TEST_F(SignalLazyImport, FailingImportStillReturnsTheChunksThere) {
    hostfn::RecordingInterpreter host;
    // The import raises an error, which must not reach the caller: the read goes on with the
    // chunks already stored.
    host.fails(kLazyImport, textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    SignalPtr s = make();
    doubles(*s, 1, {1, 2});
    s->setLazyImport(true);
    Signal::DataList data;
    Signal::TimeList times;
    s->getAllData(data, times, false);
    EXPECT_EQ(host.callCount(kLazyImport), 1u);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], (Times{1, 2}));
}

TEST_F(SignalLazyImport, AllSignalsSkipsIdsNamingNone) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kLazyImport);
    SignalPtr lazy = make();
    lazy->setLazyImport(true);
    SignalPtr done = make();
    // An ID that names no signal is passed over without ending the loop, and a signal whose flag
    // is not set causes no call, which leaves one for lazy.
    Signal::doLazyImportForAllSignals(repo(), {lazy->getID(), 999999, done->getID()});
    const auto calls = host.callsTo(kLazyImport);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(*static_cast<const std::int32_t*>(hxGetData(calls[0].arg(0))), lazy->getID());
}

}  // namespace
}  // namespace kivtest

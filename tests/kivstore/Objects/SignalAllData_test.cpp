// The whole-signal read runs one statement over all chunks; it must give what
// decoding the chunks one at a time gives.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/Objects/SignalImpl.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
using U64 = std::vector<std::uint64_t>;

struct ReadCase {
    const char* what;
    bool leaf;          // read a leaf cut out of a holder's composite elements
    bool complex;       // complex doubles stored without a composite size
    bool leafOnly;
    bool wholeElement;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class SignalAllData : public SampleTest, public ::testing::WithParamInterface<ReadCase> {
protected:
    // Chunks of every form a signal can hold, in creation order: a block
    // without points (no TimeChunk), explicit times with epochs and a second
    // pair of parts, a compressed
    // chunk, a blob longer than its points, a variable-size chunk and a chunk
    // without a DataChunk's bytes.
    void writeChunks(Signal& s, std::size_t elementBytes) {
        kiv::ChunkObjectsInput empty;
        const Bytes lone = pattern(elementBytes, 1);
        empty.values = lone.data();
        empty.valueBytes = static_cast<std::uint32_t>(lone.size());
        write(s, empty);

        const U64 epochs{7, 8, 9};
        kiv::ObjectRef* first = chunk(s, 1, {0, 1, 2}, pattern(elementBytes, 3), &epochs);
        // Later parts of a chunk are not its parts.
        const std::vector<double> otherTimes{-1, -2, -3};
        const Bytes otherValues = pattern(elementBytes, 4);
        inTransaction(repo(), [&] {
            for (const std::string& part : {kiv::strings::TimeChunk, kiv::strings::DataChunk}) {
                std::unique_ptr<kiv::ObjectRef> extra = repo().createObject(part, false);
                extra->setPropertyObject(kiv::strings::Chunk, *first);
                extra->setPropertyConstBlob(
                    kiv::strings::BlobData,
                    part == kiv::strings::TimeChunk
                        ? orq::BlobView{static_cast<std::uint32_t>(otherTimes.size() * sizeof(double)), otherTimes.data()}
                        : orq::BlobView{static_cast<std::uint32_t>(otherValues.size()), otherValues.data()});
            }
        });

        kiv::ChunkObjectsInput grid;
        grid.chunkNum = 2;
        grid.numPoints = 3;
        grid.startTime = 3.5;
        grid.endTime = 4.5;
        grid.timeIncrement = 0.5;
        grid.gridOrigin = 2.0;
        grid.pointsBefore = 3;
        const Bytes gridValues = pattern(elementBytes, 3);
        grid.values = gridValues.data();
        grid.valueBytes = static_cast<std::uint32_t>(gridValues.size());
        write(s, grid);

        chunk(s, 3, {5, 6}, pattern(elementBytes, 5));
        chunk(s, 4, {7, 8}, pattern(elementBytes, 2 * 3), nullptr, -1, U64{3});
        chunk(s, 5, {9}, Bytes());
    }

    // count elements of distinct bytes.
    static Bytes pattern(std::size_t elementBytes, std::size_t count) {
        Bytes b(elementBytes * count);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + count);
        return b;
    }

    // Stale entries of an earlier read, more than there are chunks.
    template <class T>
    static std::vector<std::vector<T>> stale() {
        return std::vector<std::vector<T>>(9, std::vector<T>{T(42)});
    }
};

TEST_P(SignalAllData, OneStatementReadEqualsDecodingEachChunk) {
    const ReadCase& c = GetParam();
    SignalPtr holder = make();
    SignalPtr reader = holder;
    if (c.complex) {
        const kiv::complexity cplx = kiv::COMPLEX_SIGNAL;
        holder->setComplexity(&cplx);
    }
    const std::size_t element = c.leaf ? 24 : c.complex ? 16 : 8;
    if (c.leaf) {
        int size = 8, composite = 24, offset = 8;
        const int id = holder->getID();
        reader = make();
        reader->setLeafInfoForCompositeSignal(&size, &composite, &offset, &id);
    }
    writeChunks(*holder, element);

    Refs chunks;
    holder->getAllChunks(chunks);
    chunks.sort([](const kiv::ObjectRef& a, const kiv::ObjectRef& b) { return a.getObjRef() < b.getObjRef(); });
    Signal::DataList expectedData(chunks.size());
    Signal::TimeList expectedTimes(chunks.size());
    Signal::IndexList expectedEpochs(chunks.size());
    std::string typeText;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        reader->getImpl()->getDataTimeHelper(chunks[i], expectedData[i], expectedTimes[i], &expectedEpochs[i],
                                             c.leafOnly, typeText, c.wholeElement, c.wholeElement, nullptr);

    Signal::DataList data = stale<char>();
    Signal::TimeList times = stale<double>();
    Signal::IndexList epochs = stale<std::uint64_t>();
    reader->getAllData(data, times, c.leafOnly, &epochs, c.wholeElement);
    EXPECT_EQ(data, expectedData);
    EXPECT_EQ(times, expectedTimes);
    EXPECT_EQ(epochs, expectedEpochs);
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(times[1], (Times{0, 1, 2}));

    // Without epochs the statement reads the same values and times.
    Signal::DataList dataOnly = stale<char>();
    Signal::TimeList timesOnly;
    reader->getAllData(dataOnly, timesOnly, c.leafOnly, nullptr, c.wholeElement);
    EXPECT_EQ(dataOnly, expectedData);
    EXPECT_EQ(timesOnly, expectedTimes);

}

INSTANTIATE_TEST_SUITE_P(ChunkForms, SignalAllData,
                         ::testing::Values(ReadCase{"doubles", false, false, false, false},
                                           ReadCase{"doubles, leaf flag", false, false, true, true},
                                           ReadCase{"complex doubles", false, true, true, true},
                                           ReadCase{"composite leaf", true, false, true, false},
                                           ReadCase{"composite leaf, whole element", true, false, true, true},
                                           ReadCase{"composite leaf, stored bytes", true, false, false, false}));

}  // namespace
}  // namespace kivtest

#include <gtest/gtest.h>

#include <cstdint>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;
using Lookup = std::pair<std::int32_t, double>;

const Lookup kNoValue{2, 0.0};
const char* const kLazyImport = "Pelorin.kiv.import.WorkspaceParser.performLazyImport";

// Signals of doubles whose chunks the test writes one by one.
class SignalPointLookups : public SampleTest {
protected:
    struct Block {
        Times times;
        std::vector<double> values;
    };

    SignalPtr withBlocks(const std::vector<Block>& blocks) {
        SignalPtr s = make();
        std::int32_t n = 0;
        for (const Block& b : blocks) chunk(*s, ++n, b.times, bytesOf(b.values));
        return s;
    }

    // A leaf whose samples lie in the holder's chunks.
    SignalPtr leafOf(const SignalPtr& holder) {
        SignalPtr leaf = make();
        const int id = holder->getID();
        leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &id);
        return leaf;
    }
};

TEST_F(SignalPointLookups, LocateChunkGivesTheLowestIdChunkCoveringTheTime) {
    SignalPtr s = make();
    const int first = chunk(*s, 1, {0, 1}, bytesOf(std::vector<double>{0, 1}))->getObjectID();
    const int second = chunk(*s, 2, {1, 2}, bytesOf(std::vector<double>{1, 2}))->getObjectID();
    chunk(*s, 3, {4, 5}, bytesOf(std::vector<double>{4, 5}));
    struct Case {
        double t;
        int expected;  // 0: none
    };
    for (const Case& c : {Case{0.5, first}, Case{1, first}, Case{1.5, second}, Case{3, 0}, Case{-1, 0}, Case{6, 0}}) {
        const std::unique_ptr<kiv::ObjectRef> found = s->getImpl()->locateChunk(c.t);
        EXPECT_EQ(found ? found->getObjectID() : 0, c.expected) << c.t;
    }
}

TEST_F(SignalPointLookups, AdjacentTimesAreTheChunkEdgesAroundAGap) {
    SignalPtr s = withBlocks({{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}, {{6, 7}, {6, 7}}});
    struct Case {
        double t;
        bool found;
        double before, after;  // -99: left as the caller had it
    };
    for (const Case& c :
         {Case{2, true, 1, 3}, Case{5, true, 4, 6}, Case{-1, false, -99, -99}, Case{8, false, 7, -99}}) {
        double before = -99, after = -99;
        bool found = !c.found;
        s->getImpl()->getAdjacentTimeValues(c.t, before, after, found);
        EXPECT_EQ(found, c.found) << c.t;
        EXPECT_EQ(before, c.before) << c.t;
        EXPECT_EQ(after, c.after) << c.t;
    }
}

TEST_F(SignalPointLookups, LeafLooksUpItsHoldersChunks) {
    SignalPtr holder = withBlocks({{{0, 1}, {0, 1}}, {{3, 4}, {3, 4}}});
    SignalPtr leaf = leafOf(holder);
    const std::unique_ptr<kiv::ObjectRef> found = leaf->getImpl()->locateChunk(3.5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getPropertyReal64(strings::StartTime), 3.0);
    double before = 0, after = 0;
    bool edges = false;
    leaf->getImpl()->getAdjacentTimeValues(2, before, after, edges);
    EXPECT_TRUE(edges);
    EXPECT_EQ(before, 1.0);
    EXPECT_EQ(after, 3.0);
}

TEST_F(SignalPointLookups, ValueAtATimeIsTheSampleThereOrBetweenItsNeighbours) {
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        double t;
        Lookup expected;
    };
    const std::vector<Block> one{{{0, 1}, {10, 20}}};
    const std::vector<Block> repeated{{{1, 1, 2}, {5, 7, 9}}};
    const std::vector<Block> gap{{{0, 1}, {0, 10}}, {{3, 4}, {30, 40}}};
    const std::vector<Block> flat{{{0}, {0.1}}, {{3}, {0.1}}};
    for (const Case& c : {
             Case{"between two samples", one, 0.5, {1, 15}},
             Case{"at the last sample", one, 1, {0, 20}},
             Case{"at the first sample", one, 0, {0, 10}},
             Case{"at an instant of two samples: the last", repeated, 1, {0, 7}},
             Case{"after the instant: from its last sample", repeated, 1.5, {1, 8}},
             Case{"in a gap: from the chunk edges", gap, 2, {1, 20}},
             Case{"after the last chunk", gap, 5, kNoValue},
             Case{"before the first chunk", gap, -1, kNoValue},
             Case{"equal values on both sides", flat, 1, {1, 0.1}},
         }) {
        SignalPtr s = withBlocks(c.blocks);
        EXPECT_EQ(s->getDataValue(c.t), c.expected) << c.what;
    }
}

TEST_F(SignalPointLookups, ChunkShorterThanItsExtentIsReadInsideItsTimes) {
    // No times at all: nothing to read.
    SignalPtr empty = make();
    chunk(*empty, 1, {}, bytesOf(std::vector<double>{5}));
    ASSERT_TRUE(empty->getImpl()->locateChunk(0));
    EXPECT_EQ(empty->getDataValue(0), kNoValue);

    // An EndTime past the stored times: the last sample stands.
    SignalPtr cut = make();
    const Times times{0, 1};
    const Bytes values = bytesOf(std::vector<double>{10, 20});
    kiv::ChunkObjectsInput in;
    in.chunkNum = 1;
    in.numPoints = 2;
    in.startTime = 0;
    in.endTime = 2;
    in.times = times.data();
    in.values = values.data();
    in.valueBytes = static_cast<std::uint32_t>(values.size());
    write(*cut, in);
    EXPECT_EQ(cut->getDataValue(1.5), Lookup(1, 20));
}

TEST_F(SignalPointLookups, LeafValueIsItsPartOfTheHoldersElements) {
    // Elements of two doubles; the leaf is the second.
    SignalPtr holder = make();
    chunk(*holder, 1, {0, 1}, bytesOf(std::vector<double>{1, 10, 2, 20}));
    SignalPtr leaf = make();
    const int id = holder->getID(), size = 8, composite = 16, offset = 8;
    leaf->setLeafInfoForCompositeSignal(&size, &composite, &offset, &id);
    EXPECT_EQ(leaf->getDataValue(1), Lookup(0, 20));
    EXPECT_EQ(leaf->getDataValue(0.5), Lookup(1, 15));
}

TEST_F(SignalPointLookups, LookupsAskTheHostToImportFirst) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kLazyImport);
    SignalPtr s = withBlocks({{{0, 1}, {10, 20}}});
    s->setLazyImport(true);
    s->getImpl()->locateChunk(0.5);
    EXPECT_EQ(host.callCount(kLazyImport), 0u);
    s->getLatestTimeValue();
    EXPECT_EQ(host.callCount(kLazyImport), 1u);
    // Outside every chunk nothing else is read.
    EXPECT_EQ(s->getDataValue(5), kNoValue);
    EXPECT_EQ(host.callCount(kLazyImport), 2u);
    // Inside a chunk the two windows around t read the samples already asked for.
    EXPECT_EQ(s->getDataValue(0.5), Lookup(1, 15));
    EXPECT_EQ(host.callCount(kLazyImport), 3u);
    s->getDataRange(0, 1);
    EXPECT_EQ(host.callCount(kLazyImport), 4u);
}

TEST_F(SignalPointLookups, NewestTimeOfALeafIsItsHolders) {
    SignalPtr holder = withBlocks({{{0, 1}, {0, 1}}});
    holder->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 1.0);
    SignalPtr leaf = leafOf(holder);
    leaf->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 42.0);
    EXPECT_EQ(leaf->getLatestTimeValue(), 1.0);

    // A holder id that names no signal has no newest time.
    const int gone = 999999;
    leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &gone);
    EXPECT_EQ(leaf->getLatestTimeValue(), 0.0);
}

}  // namespace
}  // namespace kivtest

/*
 * Checks lookups by time on a signal's stored chunks: which chunk covers a time, which chunk edges
 * enclose a gap, and what the newest time is. The fixture writes chunks with given times and
 * values, and can make a leaf that points to another signal as the holder of its samples. Lookups
 * on such a leaf must answer from the holder, even where the leaf has a value of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

// Signals of doubles whose chunks the test writes one by one.
class SignalPointLookups : public SampleTest {
protected:
    struct Block {
        Times times;
        std::vector<double> values;
    };

    // Numbers the chunks from 1 in the order given, since n is raised before it is passed.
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
        // Only the holder id is set; a null argument leaves its property as it is.
        leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &id);
        return leaf;
    }
};

// The chunks cover 0 to 1, 1 to 2 and 4 to 5, both ends included. Time 1 lies in the first two and
// must give the first; 3 falls in the gap and gives none.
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

// For time 2 the edges are 1, the end of the chunk before, and 3, the start of the one after. Past
// the last chunk, at 8, found is false but the edge before is still written as 7; at -1 neither
// edge is touched.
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
        // Starts as the opposite of the expected result, so the check passes only if the call
        // writes the flag itself.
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
    // Start time 3 identifies the holder's second chunk, the one covering 3.5.
    EXPECT_EQ(found->getPropertyReal64(strings::StartTime), 3.0);
    double before = 0, after = 0;
    bool edges = false;
    leaf->getImpl()->getAdjacentTimeValues(2, before, after, edges);
    EXPECT_TRUE(edges);
    EXPECT_EQ(before, 1.0);
    EXPECT_EQ(after, 3.0);
}

TEST_F(SignalPointLookups, NewestTimeOfALeafIsItsHolders) {
    SignalPtr holder = withBlocks({{{0, 1}, {0, 1}}});
    holder->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 1.0);
    SignalPtr leaf = leafOf(holder);
    // The leaf's own 42 is a decoy: the result must be the holder's 1.
    leaf->getImplObjectRef()->setPropertyReal64(strings::SimTimeOfNewestPoint, 42.0);
    EXPECT_EQ(leaf->getLatestTimeValue(), 1.0);

    // A holder id that names no signal has no newest time.
    const int gone = 999999;
    // The id now matches no signal. The result must be 0, not the leaf's own 42.
    leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &gone);
    EXPECT_EQ(leaf->getLatestTimeValue(), 0.0);
}

}  // namespace
}  // namespace kivtest

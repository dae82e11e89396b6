/*
 * Checks the search for the sample time next to a given time, forwards and backwards, for one
 * signal and across a list of signals. A parameterised suite writes chunks of times and steps once
 * from a start time, expecting NaN where there is nothing to step to. The list functions build on
 * the same idea but answer with the start time itself when no signal offers a step. Further tests
 * cover a leaf that reads its holder's chunks and a chunk described by an increment instead of a
 * list of times.
 */
#include <cmath>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/Objects/SignalNavigation.hpp"

namespace kivtest {
namespace {

namespace nav = kiv::signal::navigation;

struct StepCase {
    const char* what;
    std::vector<std::vector<double>> chunks;
    bool next;
    double from;
    double expected;  // NaN: none
};

// GoogleTest finds this overload through the argument's type and prints the case's text instead of
// its raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

class SignalNavigationSteps : public SampleTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SignalNavigationSteps, StepsToTheNeighbouringSampleTime) {
    const StepCase& c = GetParam();
    SignalPtr s = make();
    // Chunk numbers start at 1, hence i + 1. With no chunks the signal stays without samples.
    for (std::size_t i = 0; i < c.chunks.size(); ++i) doubles(*s, static_cast<int>(i + 1), c.chunks[i]);
    const double got = c.next ? nav::nextTimePointForSignal(s, c.from) : nav::prevTimePointForSignal(s, c.from);
    // NaN compares unequal even to itself, so a missing result needs its own check.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_EQ(got, c.expected);
}

const double kNone = std::nan("");
const std::vector<std::vector<double>> kOne{{0, 1, 2}};
const std::vector<std::vector<double>> kTwo{{0, 1, 2}, {3, 4}};

// A step is strict inside the data: from 2, where the first chunk of kTwo ends, next is 3 in the
// second chunk. At the outer ends the sample itself is returned, 4 for next and 0 for prev, while
// a start beyond them (5 or -1) gives NaN.
INSTANTIATE_TEST_SUITE_P(
    Steps, SignalNavigationSteps,
    ::testing::Values(StepCase{"next between samples", kOne, true, 0.5, 1}, StepCase{"next from a sample", kOne, true, 1, 2},
                      StepCase{"prev between samples", kOne, false, 1.5, 1}, StepCase{"prev from a sample", kOne, false, 1, 0},
                      StepCase{"next passes a chunk ending at t", kTwo, true, 2, 3},
                      StepCase{"prev into the chunk before", kTwo, false, 3, 2},
                      StepCase{"next from the last sample", kTwo, true, 4, 4},
                      StepCase{"next beyond the last sample", kTwo, true, 5, kNone},
                      StepCase{"prev from the first sample", kTwo, false, 0, 0},
                      StepCase{"prev before the first sample", kTwo, false, -1, kNone},
                      StepCase{"next before the first chunk", kTwo, true, -1, 0},
                      StepCase{"no chunks", {}, true, 0, kNone}));

class SignalNavigation : public SampleTest {
protected:
    // A signal whose one chunk holds the times.
    SignalPtr at(const std::vector<double>& times) {
        SignalPtr s = make();
        doubles(*s, 1, times);
        return s;
    }
};

// All cases start from 5. The times {7, 8} and {5.5, 9} offer 7 and 5.5, so 5.5 wins; {1} and {2}
// offer nothing later, so the start 5 comes back.
TEST_F(SignalNavigation, ClosestOverSignalsTakesTheNearestAndTheFirstOfEquals) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> signals;  // empty: a null pointer
        double expected;
    };
    for (const Case& c : {Case{"nearest", {{7, 8}, {5.5, 9}}, 5.5}, Case{"equals: the first", {{6}, {6, 7}}, 6},
                          Case{"null skipped", {{}, {8}}, 8}, Case{"all none", {{1}, {2}}, 5},
                          Case{"last sample at t", {{4, 5}}, 5}}) {
        std::vector<SignalPtr> list;
        // An empty list of times stands for a null pointer in the list, which the search has to
        // pass over.
        for (const auto& times : c.signals) list.push_back(times.empty() ? SignalPtr() : at(times));
        EXPECT_EQ(nav::nextClosestTimeForAllSignals(list, 5), c.expected) << c.what;
    }
    EXPECT_EQ(nav::nextClosestTimeForAllSignals({}, 5), 5);
    // The candidates before 5 are 4 and 3, and the larger one is nearer. The lone 7 on the next
    // line lies after 5, so the start is returned.
    EXPECT_EQ(nav::prevClosestTimeForAllSignals({at({1, 4}), SignalPtr(), at({3, 9})}, 5), 4);
    EXPECT_EQ(nav::prevClosestTimeForAllSignals({at({7})}, 5), 5);
}

// The leaf gets no chunk of its own, so both results can come only from the holder named by the
// fourth argument; the three null arguments leave their properties alone.
TEST_F(SignalNavigation, LeafStepsThroughItsHoldersChunks) {
    SignalPtr holder = at({0, 1, 2});
    SignalPtr leaf = make();
    const int id = holder->getID();
    leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, nullptr, &id);
    EXPECT_EQ(nav::nextTimePointForSignal(leaf, 0.5), 1);
    EXPECT_EQ(nav::prevTimePointForSignal(leaf, 0.5), 0);
}

// No times are stored here: five points from 0 to 2 at 0.5 make the grid 0, 0.5, 1, 1.5, 2. The
// time 0.7 lies between its second and third points.
TEST_F(SignalNavigation, EvenlySpacedChunkStepsOnItsGrid) {
    SignalPtr s = make();
    kiv::ChunkObjectsInput in;
    in.chunkNum = 1;
    in.numPoints = 5;
    in.startTime = 0;
    in.endTime = 2;
    in.timeIncrement = 0.5;
    write(*s, in);
    EXPECT_EQ(nav::nextTimePointForSignal(s, 0.7), 1.0);
    EXPECT_EQ(nav::prevTimePointForSignal(s, 0.7), 0.5);
}

}  // namespace
}  // namespace kivtest

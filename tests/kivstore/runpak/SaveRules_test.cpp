/*
 * Pins down the small rules that govern saving a package: the file name extension, the size
 * estimate, the thresholds derived from it, and what a progress tracker shows while the package
 * closes. Most are pure functions checked with tables of edge values. The closing tests pass a
 * callback in place of the real close, and the tracker and the callback write to one event list,
 * which makes the order of steps visible.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"

namespace {

namespace save = kiv::runpaksave;

struct NameCase {
    std::u16string given;
    std::u16string expected;
};

// Narrows each UTF-16 unit to one char, which is enough for the ASCII names used here.
void PrintTo(const NameCase& c, std::ostream* os) { *os << std::string(c.given.begin(), c.given.end()); }

class RunpakExtension : public ::testing::TestWithParam<NameCase> {};

TEST_P(RunpakExtension, AppendsUnlessLastExtensionIsRunpak) {
    EXPECT_EQ(kiv::RUNPAKSerializer::withRunpakExtension(GetParam().given), GetParam().expected);
}

// Case is ignored when the extension is compared, and a matching name is returned with its own
// spelling. Only the last extension of the file name counts: s.runpak.bak still gets the ending,
// and so does a file without one inside a folder called d.runpak.
INSTANTIATE_TEST_SUITE_P(Names, RunpakExtension,
                         ::testing::Values(NameCase{u"/d/s.runpak", u"/d/s.runpak"},
                                           NameCase{u"/d/s.RUNPAK", u"/d/s.RUNPAK"},
                                           NameCase{u"/d/s.RunPak", u"/d/s.RunPak"},
                                           NameCase{u"/d/s.zip", u"/d/s.zip.runpak"},
                                           NameCase{u"/d/s.runpak.bak", u"/d/s.runpak.bak.runpak"},
                                           NameCase{u"/d/session", u"/d/session.runpak"},
                                           NameCase{u"/d.runpak/session", u"/d.runpak/session.runpak"}));

TEST(SaveEstimate, CountsEightBytesPerPointOfEveryElementAndOneRecordPerSignal) {
    EXPECT_EQ(save::estimateBytes(0, 1, 0, 0), 8u);
    // One is added to the first argument, so 12 gives 13 elements: 13 * 21 * 8 = 2184, plus 100 *
    // 3 = 300 for the records, 2484 in all. The line above is the smallest such case, 1 * 1 * 8.
    EXPECT_EQ(save::estimateBytes(12, 2 * 10 + 1, 100, 3), 13u * 21u * 8u + 300u);
}

struct ThresholdCase {
    std::uint64_t estimate;
    bool tracker;
    bool finalizing;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.estimate; }

class SaveThresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(SaveThresholds, TrackerFrom100MiBFinalizingStepFrom1001MiB) {
    EXPECT_EQ(save::needsTracker(GetParam().estimate), GetParam().tracker);
    EXPECT_EQ(save::needsFinalizingStep(GetParam().estimate), GetParam().finalizing);
}

// 100 MiB is 104857600 bytes and 1001 MiB is 1049624576. Each limit is tested one byte below and
// exactly on it, which shows that the limit itself already counts as reached.
INSTANTIATE_TEST_SUITE_P(Edges, SaveThresholds,
                         ::testing::Values(ThresholdCase{104857599, false, false},
                                           ThresholdCase{104857600, true, false},
                                           ThresholdCase{1049624575, true, false},
                                           ThresholdCase{1049624576, true, true}));

// Records the tracker's state at every report and while the package closes.
class ClosingTracker : public kiv::AbstractProgressTracker {
public:
    explicit ClosingTracker(std::size_t steps)
        : AbstractProgressTracker(Steps(steps, {u"step", true}), 77, false, true) {}
    // Notes determinate at the moment of the report, because closeWithTracker changes it again
    // before it returns.
    void setValue(const std::uint64_t* v) override {
        value = *v;
        events.push_back("setValue " + std::to_string(*v) + (determinate ? " determinate" : " indeterminate"));
    }
    std::vector<std::string> events;
};

struct ClosingCase {
    std::uint64_t estimate;
    std::size_t steps;
    std::uint64_t stepDuringClose;
    bool determinateDuringClose;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.estimate << " with " << c.steps << " steps"; }

class CloseWithTracker : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(CloseWithTracker, ShowsFinalizingWhileClosingThenReportsTotal) {
    const ClosingCase& c = GetParam();
    ClosingTracker tracker(c.steps);
    // The callback stands in for closing the package and records what a user would see during that
    // time.
    save::closeWithTracker(&tracker, c.estimate, [&] {
        tracker.events.push_back("close step " + std::to_string(tracker.currentStep) +
                                 (tracker.determinate ? " determinate" : " indeterminate"));
    });
    ASSERT_EQ(tracker.events.size(), 2u);
    EXPECT_EQ(tracker.events[0], "close step " + std::to_string(c.stepDuringClose) +
                                     (c.determinateDuringClose ? " determinate" : " indeterminate"));
    // The total of 77 is reported while the indeterminate state still holds. Only afterwards is
    // the tracker determinate again, so the order is close, report, restore.
    EXPECT_EQ(tracker.events[1],
              std::string("setValue 77") + (c.determinateDuringClose ? " determinate" : " indeterminate"));
    EXPECT_TRUE(tracker.determinate);
    EXPECT_EQ(tracker.value, 77u);
}

// One byte below the limit nothing changes during the close. At the limit a tracker with two steps
// moves from step 0 to step 1 and turns indeterminate. With a single step there is no later one to
// move to, so the index stays 0 and only the indeterminate state shows.
INSTANTIATE_TEST_SUITE_P(Estimates, CloseWithTracker,
                         ::testing::Values(ClosingCase{1049624575, 2, 0, true}, ClosingCase{1049624576, 2, 1, false},
                                           ClosingCase{1049624576, 1, 0, false}));

TEST(CloseWithoutTracker, JustCloses) {
    int closed = 0;
    // The estimate of 2^40 bytes is far above the finalizing limit, yet without a tracker the
    // callback simply runs once.
    save::closeWithTracker(nullptr, 1ULL << 40, [&] { ++closed; });
    EXPECT_EQ(closed, 1);
}

}  // namespace

/*
 * Exercises the registry that maps a name to a tracker factory, and the arithmetic of a single
 * progress increment. The registry tests register a counting factory, ask for a tracker by name
 * and inspect the fields it arrives with, while a shared counter tells how many factories are
 * still alive. The registry is reached through static calls and keeps its entries between tests,
 * so the fixture clears the name it uses after each one. The increment tests skip the registry and
 * drive a recording tracker directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/runpak/AbstractProgressTracker.hpp"

namespace {

using kiv::AbstractProgressTracker;

class RecordingTracker : public AbstractProgressTracker {
public:
    RecordingTracker(Steps s, std::uint64_t t, bool a, bool b) : AbstractProgressTracker(std::move(s), t, a, b) {}
    // incrementValue delivers its result through this override. Storing it in value as well as in
    // the list lets a following increment start from the value just reported.
    void setValue(const std::uint64_t* v) override {
        value = *v;
        reported.push_back(*v);
    }
    std::vector<std::uint64_t> reported;
};

// Counts the trackers it makes and its own destruction.
class CountingFactory : public kiv::ProgressTrackerFactory {
public:
    // Construction adds one and destruction takes one away, so the shared count equals the number
    // of factories alive. Shared ownership keeps the counter valid for as long as a factory still
    // points to it.
    CountingFactory(int tag, std::shared_ptr<int> alive) : tag_(tag), alive_(std::move(alive)) { ++*alive_; }
    ~CountingFactory() override { --*alive_; }
    AbstractProgressTracker* create(const AbstractProgressTracker::Steps& steps, std::uint64_t total, bool a,
                                    bool b) override {
        auto* t = new RecordingTracker(steps, total, a, b);
        // The tag travels in mode, so a test can tell which factory made the tracker it received.
        t->mode = tag_;
        return t;
    }

private:
    int tag_;
    std::shared_ptr<int> alive_;
};

class ProgressTrackerRegistry : public ::testing::Test {
protected:
    // Runs whether or not the test registered or already removed the name. Without it a leftover
    // factory would break EmptyRegistryMakesNoTracker, should that test run later in the same
    // process.
    void TearDown() override { AbstractProgressTracker::removeFactory("web_client"); }
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

TEST_F(ProgressTrackerRegistry, EmptyRegistryMakesNoTracker) {
    EXPECT_EQ(AbstractProgressTracker::createTracker("web_client", {}, 10, false, true), nullptr);
}

TEST_F(ProgressTrackerRegistry, RegisteredFactoryMakesTrackerWithArguments) {
    AbstractProgressTracker::setFactory("web_client", new CountingFactory(7, alive_));
    const AbstractProgressTracker::Steps steps{{u"Writing", true}, {u"Finalising", false}};
    std::unique_ptr<AbstractProgressTracker> t(
        AbstractProgressTracker::createTracker("web_client", steps, 42, false, true));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode, 7);
    EXPECT_EQ(t->steps, steps);
    EXPECT_EQ(t->total, 42u);
    EXPECT_FALSE(t->firstFlag);
    EXPECT_TRUE(t->secondFlag);
    EXPECT_EQ(t->currentStep, 0u);
    EXPECT_EQ(t->value, 0u);
    EXPECT_EQ(t->bytesDone, 0u);
    EXPECT_TRUE(t->determinate);
    EXPECT_EQ(t->divisor, 0u);
    // Another name is still unknown.
    EXPECT_EQ(AbstractProgressTracker::createTracker("kiv", steps, 42, false, true), nullptr);
}

TEST_F(ProgressTrackerRegistry, RemovedNameMakesNoTrackerAndReleasesFactory) {
    AbstractProgressTracker::setFactory("web_client", new CountingFactory(1, alive_));
    AbstractProgressTracker::removeFactory("web_client");
    // The registry owns the raw pointer it was given: removing the name must destroy the factory,
    // which brings the count from 1 back to 0.
    EXPECT_EQ(*alive_, 0);
    EXPECT_EQ(AbstractProgressTracker::createTracker("web_client", {}, 1, true, true), nullptr);
    // Removing an unknown name has to be harmless, which TearDown also relies on.
    AbstractProgressTracker::removeFactory("never-registered");
}

TEST_F(ProgressTrackerRegistry, SecondFactoryUnderOneNameReplacesFirst) {
    AbstractProgressTracker::setFactory("web_client", new CountingFactory(1, alive_));
    AbstractProgressTracker::setFactory("web_client", new CountingFactory(2, alive_));
    // Two factories were made and one is left, so the replaced one was destroyed at once and not
    // kept until removal.
    EXPECT_EQ(*alive_, 1);
    std::unique_ptr<AbstractProgressTracker> t(AbstractProgressTracker::createTracker("web_client", {}, 1, true, true));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode, 2);
}

struct IncrementCase {
    std::uint64_t total;
    std::uint64_t divisor;
    std::uint64_t start;
    std::uint64_t expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of IncrementCase.
void PrintTo(const IncrementCase& c, std::ostream* os) {
    *os << "total " << c.total << " divisor " << c.divisor << " from " << c.start;
}

class IncrementValue : public ::testing::TestWithParam<IncrementCase> {};

TEST_P(IncrementValue, ReportsNextValueWithoutChangingOtherFields) {
    const IncrementCase& c = GetParam();
    RecordingTracker t({}, c.total, false, false);
    t.divisor = c.divisor;
    t.value = c.start;
    t.incrementValue();
    EXPECT_EQ(t.reported, std::vector<std::uint64_t>{c.expected});
    EXPECT_EQ(t.total, c.total);
    EXPECT_EQ(t.divisor, c.divisor);
}

// The step is total / divisor in integer arithmetic: 100 / 4 takes 50 to 75, and 10 / 3 gives 3.
// With 2 / 4 the step is 0, so 5 is reported again. When both are 0 there is nothing to divide and
// the step is 1.
INSTANTIATE_TEST_SUITE_P(Cases, IncrementValue,
                         ::testing::Values(IncrementCase{0, 0, 0, 1}, IncrementCase{100, 4, 0, 25},
                                           IncrementCase{100, 4, 50, 75}, IncrementCase{10, 3, 0, 3},
                                           IncrementCase{2, 4, 5, 5}));

TEST(ProgressTracker, TenIncrementsReportOneToTen) {
    RecordingTracker t({}, 0, false, false);
    for (int i = 0; i < 10; ++i) t.incrementValue();
    EXPECT_EQ(t.reported, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace

/*
 * Checks when ActionProcessor runs a posted action at once and when it queues it until the running
 * interruptible operation ends. The tests share one process-wide instance through getInstance(),
 * so an operation that a test starts has to be ended before that test returns. Actions made by
 * record() append tags to ran_, which shows both whether an action ran and in what order. The last
 * tests cover actions that throw, posts made during a drain, halting, and posts from a second
 * thread.
 */
#include "kivstore/runpak/ActionProcessor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kiv::ActionProcessor;

const std::vector<std::string> kJobNames{"cancelCurrentDatabaseWork", "runpakOverlayTestResults"};

class ActionProcessorTest : public ::testing::Test {
protected:
    ActionProcessor& processor() { return ActionProcessor::getInstance(); }
    std::function<void()> record(const std::string& tag) {
        // The tag is copied into the action, but ran_ is reached through this, so the action must
        // run or be dropped before the fixture dies.
        return [this, tag] { ran_.push_back(tag); };
    }
    std::vector<std::string> ran_;
};

TEST_F(ActionProcessorTest, WithoutOperationActionRunsAtOnceOnPostingThread) {
    // A default-constructed id matches no running thread, so the comparison also fails if the
    // action has not run by the time addAction returns.
    std::thread::id where;
    processor().addAction([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_FALSE(processor().anyInterruptibleWorkGoingOn());
}

struct NameCase {
    std::string name;
    bool runsAtOnce;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints the parameter. The
// quotes keep the empty name visible.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class DuringJobOperation : public ActionProcessorTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DuringJobOperation, OnlyAllowedNamesRunAtOnceOthersRunAtEnd) {
    processor().beginInterruptibleOperation(kJobNames);
    EXPECT_TRUE(processor().anyInterruptibleWorkGoingOn());
    processor().addAction(record("a"), GetParam().name);
    EXPECT_EQ(ran_.size(), GetParam().runsAtOnce ? 1u : 0u);
    processor().endInterruptibleOperation();
    // For an allowed name "a" is already there before the end, so this also shows that ending the
    // operation does not run it a second time.
    EXPECT_EQ(ran_, std::vector<std::string>{"a"});
    EXPECT_FALSE(processor().anyInterruptibleWorkGoingOn());
}

// The capital C in one refused name shows that matching is case-sensitive.
INSTANTIATE_TEST_SUITE_P(Names, DuringJobOperation,
                         ::testing::Values(NameCase{"cancelCurrentDatabaseWork", true},
                                           NameCase{"runpakOverlayTestResults", true}, NameCase{"", false},
                                           NameCase{"CancelCurrentDatabaseWork", false},
                                           NameCase{"somethingElse", false}));

TEST_F(ActionProcessorTest, QueuedActionsRunInPostingOrderOnEndingThread) {
    processor().beginInterruptibleOperation(kJobNames);
    processor().addAction(record("1"));
    processor().addAction(record("2"), "other");
    processor().addAction(record("3"));
    std::thread::id where;
    processor().addAction([&] { where = std::this_thread::get_id(); });
    EXPECT_TRUE(ran_.empty());
    std::thread ender([&] { processor().endInterruptibleOperation(); });
    // The id has to be read before join(), which resets it to the id of no thread.
    const std::thread::id enderId = ender.get_id();
    ender.join();
    EXPECT_EQ(ran_, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(where, enderId);
}

TEST_F(ActionProcessorTest, EmptyNameListStartsNoOperation) {
    processor().beginInterruptibleOperation({});
    EXPECT_FALSE(processor().anyInterruptibleWorkGoingOn());
    processor().addAction(record("a"));
    EXPECT_EQ(ran_.size(), 1u);
}

TEST_F(ActionProcessorTest, ThrowingActionInDrainIsDroppedAndRestStillRun) {
    processor().beginInterruptibleOperation(kJobNames);
    processor().addAction(record("1"));
    processor().addAction([] { throw std::runtime_error("boom"); });
    // An empty std::function throws std::bad_function_call when called, so it tests a second kind
    // of failure inside the drain.
    processor().addAction(std::function<void()>());
    processor().addAction(record("2"));
    EXPECT_NO_THROW(processor().endInterruptibleOperation());
    EXPECT_EQ(ran_, (std::vector<std::string>{"1", "2"}));
}

TEST_F(ActionProcessorTest, ActionPostedByQueuedActionRunsInSameDrain) {
    processor().beginInterruptibleOperation(kJobNames);
    processor().addAction([this] {
        ran_.push_back("outer");
        processor().addAction(record("inner"));
    });
    processor().endInterruptibleOperation();
    EXPECT_EQ(ran_, (std::vector<std::string>{"outer", "inner"}));
    processor().addAction(record("after"));
    EXPECT_EQ(ran_.back(), "after");
}

TEST_F(ActionProcessorTest, PostedActionThrowsToPosterAndCountDrops) {
    EXPECT_THROW(processor().addAction([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_THROW(processor().addAction(std::function<void()>()), std::bad_function_call);
    // This call returning at all is the check: it would keep waiting if the two throwing actions
    // still counted as started.
    processor().waitUntilAllStartedActionsDone();
}

TEST_F(ActionProcessorTest, HaltDropsPostsAndKeepsQueueUntilThrownAway) {
    processor().beginInterruptibleOperation(kJobNames);
    int destroyed = 0;
    // Destroyed with the queued action that holds it.
    auto watch = std::shared_ptr<int>(new int(0), [&destroyed](int* p) {
        ++destroyed;
        delete p;
    });
    processor().addAction([watch, this] { ran_.push_back("queued"); });
    // The queued action is now the only owner, so destroyed turns 1 exactly when the queue lets go
    // of it.
    watch.reset();
    processor().halt();
    // This name would run at once during an operation, so an empty ran_ shows that the halt comes
    // before the list of allowed names.
    processor().addAction(record("dropped"), "cancelCurrentDatabaseWork");
    processor().endInterruptibleOperation();
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(destroyed, 0);
    processor().throwAwayAllPendingActions();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(ran_.empty());
}

// Posts racing with the end of an operation: every action runs exactly once
// and none stays queued.
TEST_F(ActionProcessorTest, PostsRacingWithEndAllRun) {
    constexpr int kPosts = 2000;
    // Atomic because actions may run on the ending thread during the drain and on the posting
    // thread after it.
    std::atomic<int> count{0};
    processor().beginInterruptibleOperation(kJobNames);
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) processor().addAction([&] { ++count; });
    });
    processor().endInterruptibleOperation();
    // The count is final only after the join, since the poster may still be adding actions when
    // the operation has ended.
    poster.join();
    EXPECT_EQ(count.load(), kPosts);
}

}  // namespace

/*
 * Feeds the shared timer table start, stop and reset calls under a clock the tests set by hand,
 * then compares the struct it reports with expected totals and averages. The fixture swaps that
 * clock in and clears the table before a test body runs, and puts the earlier clock back
 * afterwards. Parameterized stories cover the arithmetic and the making of field names; two
 * further tests cover the scoped tracer and first use from several threads. Reports pass through
 * resultsOf, which turns them into a map.
 */
#include "kivstore/core/KVRTimer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <hostarray/hx.hpp>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/core/PerfTracer.hpp"

namespace {

using kiv::KVRTimer;
using Array = std::unique_ptr<hxArray, THxArrayDeleter>;

constexpr std::int64_t kSecond = CLOCKS_PER_SEC;

// The processor-time reading the timers see: moved by the tests only, so
// spans are exact and nothing sleeps.
std::atomic<std::int64_t> g_ticks{0};
std::int64_t controlledClock() { return g_ticks.load(); }

// Compared exactly, which works because the expected values are whole seconds or halves such as
// 2.5 that a double stores without rounding. A story whose average is a third would need a
// tolerance.
struct Result {
    double total;
    double average;
    bool operator==(const Result& o) const { return total == o.total && average == o.average; }
};
std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << "{Total " << r.total << ", Average " << r.average << "}";
}

// The report as field name -> (Total, Average), after checking its shape.
std::map<std::string, Result> resultsOf(const hxArray* report) {
    EXPECT_TRUE(hxIsStruct(report));
    EXPECT_EQ(hxGetM(report), 1u);
    EXPECT_EQ(hxGetN(report), 1u);
    std::map<std::string, Result> results;
    for (int field = 0; field < hxGetNumberOfFields(report); ++field) {
        const hxArray* inner = hxGetFieldByNumber(report, 0, field);
        EXPECT_EQ(inner->get_struct_field_names(), (std::vector<std::string>{"Total", "Average"}));
        results[hxGetFieldNameByNumber(report, field)] = {hxGetScalar(hxGetField(inner, 0, "Total")),
                                                          hxGetScalar(hxGetField(inner, 0, "Average"))};
    }
    return results;
}

class KVRTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The timer table outlives a single test, so it is cleared here, after the clock has been
        // replaced and set back to 0.
        previous_ = KVRTimer::setClockReading(&controlledClock);
        g_ticks = 0;
        KVRTimer::getInstance()->reset();
    }
    void TearDown() override { KVRTimer::setClockReading(previous_); }

    static std::map<std::string, Result> results() {
        // The temporary Array owns the report until resultsOf has copied the numbers out, then
        // frees it.
        return resultsOf(Array(KVRTimer::getInstance()->getTimerResults()).get());
    }

private:
    KVRTimer::ClockReading previous_ = nullptr;
};

// One step of a timing story: at the given second, start or stop a timer, or
// reset the table.
struct Step {
    enum Kind { Start, Stop, Reset } kind;
    std::int64_t atSecond;
    std::string timer;
};

struct StoryCase {
    const char* title;
    std::vector<Step> steps;
    std::map<std::string, Result> expected;
};
void PrintTo(const StoryCase& c, std::ostream* os) { *os << c.title; }

class TimerStories : public KVRTimerTest, public ::testing::WithParamInterface<StoryCase> {};

TEST_P(TimerStories, ReportTotalsAndAveragesOfWhatWasStopped) {
    KVRTimer& timer = *KVRTimer::getInstance();
    for (const Step& step : GetParam().steps) {
        // The timers see this reading in the call that follows, so it has to be set first.
        g_ticks = step.atSecond * kSecond;
        if (step.kind == Step::Reset) {
            timer.reset();
        } else {
            timer.log(step.timer, step.kind == Step::Start ? kiv::TimerStart : kiv::TimerStop);
        }
    }
    EXPECT_EQ(results(), GetParam().expected);
}

// The average divides by starts, not by stops. With starts at 0 and 4 and a stop at 7 the total is
// 7 - 4 = 3 over two starts, 1.5; with a start at 1 and stops at 3 and 6 it is 2 + 5 = 7 over one
// start, 7.
INSTANTIATE_TEST_SUITE_P(
    KVRTimer, TimerStories,
    ::testing::Values(
        StoryCase{"two spans add up",
                  {{Step::Start, 0, "A"}, {Step::Stop, 2, "A"}, {Step::Start, 10, "A"}, {Step::Stop, 13, "A"}},
                  {{"A", {5.0, 2.5}}}},
        StoryCase{"a second start restarts the span but counts",
                  {{Step::Start, 0, "A"}, {Step::Start, 4, "A"}, {Step::Stop, 7, "A"}},
                  {{"A", {3.0, 1.5}}}},
        StoryCase{"a second stop measures from the same start",
                  {{Step::Start, 1, "A"}, {Step::Stop, 3, "A"}, {Step::Stop, 6, "A"}},
                  {{"A", {7.0, 7.0}}}},
        StoryCase{"a reset keeps only what stops after it",
                  {{Step::Start, 0, "A"},
                   {Step::Stop, 1, "A"},
                   {Step::Reset, 1, ""},
                   {Step::Start, 2, "B"},
                   {Step::Stop, 5, "B"}},
                  {{"B", {3.0, 3.0}}}},
        StoryCase{"a timer running across a reset has no count: its average is its total",
                  {{Step::Start, 1, "A"}, {Step::Reset, 2, ""}, {Step::Stop, 5, "A"}},
                  {{"A", {4.0, 4.0}}}},
        StoryCase{"a stop without any start measures from reading 0", {{Step::Stop, 3, "A"}}, {{"A", {3.0, 3.0}}}},
        StoryCase{"timers only started are not reported", {{Step::Start, 0, "A"}}, {}},
        StoryCase{"no timer at all gives a struct without fields", {}, {}}));

struct NameCase {
    std::vector<std::string> timers;
    std::map<std::string, std::string> fieldOf;  // timer -> field
};
void PrintTo(const NameCase& c, std::ostream* os) {
    for (const std::string& t : c.timers) *os << '"' << t.substr(0, 16) << (t.size() > 16 ? "...\" " : "\" ");
}

class TimerFieldNames : public KVRTimerTest, public ::testing::WithParamInterface<NameCase> {};

// The host takes letters, digits and "_", starting with a letter, at most 63
// characters; every timer still gets a field of its own.
TEST_P(TimerFieldNames, AreMadeValidAndKeptApart) {
    KVRTimer& timer = *KVRTimer::getInstance();
    std::int64_t second = 1;
    std::map<std::string, Result> expected;
    for (const std::string& name : GetParam().timers) {
        // A span of its own length per timer shows which field holds which.
        g_ticks = 0;
        timer.log(name, kiv::TimerStart);
        g_ticks = second * kSecond;
        timer.log(name, kiv::TimerStop);
        // One start per timer makes total and average equal. The at call throws for a timer
        // without an entry in fieldOf, which fails the test instead of adding a blank name.
        expected[GetParam().fieldOf.at(name)] = {static_cast<double>(second), static_cast<double>(second)};
        ++second;
    }
    EXPECT_EQ(results(), expected);
}

const std::string kLong(70, 'a');

// Names cut to 63 characters can collide, and the suffix has to fit within the limit: 61 letters
// plus _2 make 63. In the three-way case a_b is already valid and keeps its name, so the other two
// get _2 and _3.
INSTANTIATE_TEST_SUITE_P(
    KVRTimer, TimerFieldNames,
    ::testing::Values(
        NameCase{{"Reading time chunk data from disk into memory"},
                 {{"Reading time chunk data from disk into memory", "Reading_time_chunk_data_from_disk_into_memory"}}},
        NameCase{{""}, {{"", "x"}}}, NameCase{{"9lives"}, {{"9lives", "x9lives"}}},
        NameCase{{"_hidden"}, {{"_hidden", "x_hidden"}}}, NameCase{{"t\xC3\xA9st"}, {{"t\xC3\xA9st", "t_st"}}},
        NameCase{{kLong}, {{kLong, std::string(63, 'a')}}},
        // The valid name keeps its field whatever the table's order.
        NameCase{{"a b", "a_b", "a-b"}, {{"a_b", "a_b"}, {"a b", "a_b_2"}, {"a-b", "a_b_3"}}},
        NameCase{{kLong, kLong + "b"}, {{kLong, std::string(63, 'a')}, {kLong + "b", std::string(61, 'a') + "_2"}}}));

TEST_F(KVRTimerTest, PerfTracerTimesItsScope) {
    g_ticks = 2 * kSecond;
    {
        // The span ends with the tracer's destruction at the closing brace, so the clock has to
        // move inside the block. Starting at 2 instead of 0 tells 5 - 2 = 3 from a stop that had
        // no start, which would give 5.
        kiv::PerfTracer traced("Scope");
        g_ticks = 5 * kSecond;
    }
    EXPECT_EQ(results(), (std::map<std::string, Result>{{"Scope", {3.0, 3.0}}}));
}

// No fixture: the first use of the table comes from several threads at once
// (each test is a process of its own).
TEST(KVRTimerFirstUse, ThreadsShareOneTable) {
    constexpr int kThreads = 8;
    std::vector<KVRTimer*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &seen] {
            seen[i] = KVRTimer::getInstance();
            kiv::PerfTracer traced("T" + std::to_string(i));
        });
    }
    // Joining first makes the writes to seen visible here and lets the tracers finish before the
    // report is taken.
    for (std::thread& t : threads) t.join();
    for (KVRTimer* instance : seen) EXPECT_EQ(instance, seen.front());
    // The names T0 to T7 differ, so a lost entry lowers the count. Times are not compared, because
    // the controlled clock is not installed here.
    EXPECT_EQ(resultsOf(Array(KVRTimer::getInstance()->getTimerResults()).get()).size(),
              static_cast<std::size_t>(kThreads));
}

}  // namespace

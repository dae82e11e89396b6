/*
 * Checks what happens at the ends of the 32-bit range for run numbers, for the counter behind them
 * and for the order positions of runs. A request that would pass an end has to fail with a fixed
 * error id and leave the stored records as they were. The tests therefore put a counter or
 * position at its limit, make the call, and compare the records with values read beforehand.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

using RunNumberLimits = RunsTest;

TEST_F(RunNumberLimits, HighestRunNumberIsTakenOnlyWhereANextNumberFollows) {
    struct Case {
        std::int32_t number;
        const char* raised;
    };
    // The counter starts at 5 so that a refused value which was stored all the same would show.
    Set::setHighestRunNumber(repo(), 5);
    for (const Case& c : {Case{-1, "kivstore:kvr:InvalidData"}, Case{kMin, "kivstore:kvr:InvalidData"},
                          Case{kMax, "kivstore:kvr:InvalidData"}}) {
        EXPECT_EQ(raisedId([&] { Set::setHighestRunNumber(repo(), c.number); }), c.raised) << c.number;
        EXPECT_EQ(numberRecord(0), 5) << c.number;
    }
    // A new run takes the counter plus one, so kMax - 1 is the highest counter accepted: the run
    // created after this loop gets exactly kMax.
    for (const std::int32_t number : {0, kMax - 1}) {
        Set::setHighestRunNumber(repo(), number);
        EXPECT_EQ(Set::getHighestRunNumber(repo()), number);
    }
    EXPECT_EQ(newRun()->getRunNumber(), kMax);
}

TEST_F(RunNumberLimits, NewRunAtTheEndOfANumberOrPositionRangeIsRefusedAndLeavesNothing) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"run number",
         [&] {
             // The counter cannot be set to kMax directly, so it is set one below and a real run
             // uses up the last number.
             Set::setHighestRunNumber(repo(), kMax - 1);
             EXPECT_EQ(newRun()->getRunNumber(), kMax);
         }},
        {"position at the top",
         [&] {
             orderRecord().setPropertyInt32(strings::ShowAtTop, 1);
             orderRecord().setPropertyInt32(strings::MinIndex, kMin);
         }},
        {"position at the bottom", [&] { orderRecord().setPropertyInt32(strings::MaxIndex, kMax); }},
    };
    for (const Case& c : cases) {
        c.prepare();
        // Read after the preparation, since the first case creates a run of its own there.
        const std::size_t runs = rows(strings::DataSet).size();
        const int counter = numberRecord(0);
        const std::int32_t minIndex = orderRecord().getPropertyInt32(strings::MinIndex);
        const std::int32_t maxIndex = orderRecord().getPropertyInt32(strings::MaxIndex);

        EXPECT_EQ(raisedId([&] { newRun(); }), "kivstore:kvr:InternalError") << c.what;
        EXPECT_EQ(rows(strings::DataSet).size(), runs) << c.what;
        EXPECT_EQ(numberRecord(0), counter) << c.what;
        EXPECT_EQ(orderRecord().getPropertyInt32(strings::MinIndex), minIndex) << c.what;
        EXPECT_EQ(orderRecord().getPropertyInt32(strings::MaxIndex), maxIndex) << c.what;

        // Put back where the next case does not look.
        orderRecord().setPropertyInt32(strings::ShowAtTop, 0);
        orderRecord().setPropertyInt32(strings::MaxIndex, 0);
        Set::setHighestRunNumber(repo(), 0);
    }
}

TEST_F(RunNumberLimits, DecrementAtTheLowestNumberIsRefusedAndLowersNothing) {
    kiv::ObjectManager& main = *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    const std::unique_ptr<Set> lowest = std::make_unique<Set>(main, true);
    const std::unique_ptr<Set> other = std::make_unique<Set>(main, true);
    // The two runs hold numbers 1 and 2; the first is moved to the lowest value, where one less
    // would overflow.
    lowest->setRunNumber(kMin);
    const int counter = Set::getHighestRunNumber(main);

    // The run that can be lowered is listed first, so its number staying at 2 shows that a failure
    // further down the list leaves no partial change.
    EXPECT_EQ(raisedId([&] { Set::decrementRunNumbers({other->getID(), lowest->getID()}); }),
              "kivstore:kvr:InternalError");
    EXPECT_EQ(lowest->getRunNumber(), kMin);
    EXPECT_EQ(other->getRunNumber(), 2);
    EXPECT_EQ(Set::getHighestRunNumber(main), counter);
}

}  // namespace
}  // namespace kivtest

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Set;

using RunThreads = RunsTest;

// Threads with managers of their own number runs of one repository while run
// classes are registered: every run gets a number of its own and is cached.
TEST_F(RunThreads, RunsMadeOnSeveralThreadsGetDistinctNumbers) {
    constexpr int kThreads = 4;
    constexpr int kRunsEach = 5;
    std::mutex mutex;
    std::vector<int> numbers;
    std::vector<int> uncached;
    std::atomic<bool> done{false};

    std::thread registrar([&] {
        int i = 0;
        while (!done) {
            Set::registerSetCreator("class" + std::to_string(i++ % 3), nullptr, nullptr);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            kiv::ObjectManager& manager =
                *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
            for (int r = 0; r < kRunsEach; ++r) {
                const Set run(manager, true);
                const int number = run.getRunNumber();
                const bool cached = Set::isRunIDValid(run.getID());
                boost::shared_ptr<Set> found;
                Set::lookupSet(run.getID(), found, manager);
                std::lock_guard<std::mutex> lock(mutex);
                numbers.push_back(number);
                if (!cached || !found) uncached.push_back(run.getID());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    done = true;
    registrar.join();

    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(kThreads * kRunsEach);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
    EXPECT_EQ(numbers, expected);
    EXPECT_TRUE(uncached.empty());
}

}  // namespace
}  // namespace kivtest

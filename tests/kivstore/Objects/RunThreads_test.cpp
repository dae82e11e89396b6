/*
 * These tests create, look up and name runs on several threads at once while other threads use the
 * same shared tables. Each worker gets its manager on its own thread and leaves its results in
 * containers owned by the test. The test thread joins every thread before it asserts anything, so
 * the results are complete and need no lock by then. They are sorted first because the order in
 * which threads finish is not fixed.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <intl/facet.hpp>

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
        // Registration goes on until the workers have been joined, and i++ % 3 cycles through
        // class0, class1 and class2, so the same names are registered again and again.
        while (!done) {
            Set::registerSetCreator("class" + std::to_string(i++ % 3), nullptr, nullptr);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            // The manager is requested inside the thread because it belongs to the calling thread;
            // one fetched outside would be shared by all workers.
            kiv::ObjectManager& manager =
                *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
            for (int r = 0; r < kRunsEach; ++r) {
                const Set run(manager, true);
                const int number = run.getRunNumber();
                const bool cached = Set::isRunIDValid(run.getID());
                boost::shared_ptr<Set> found;
                Set::lookupSet(run.getID(), found, manager);
                // The lock covers only the two shared vectors. Creation and lookup come before it,
                // so they still overlap between threads.
                std::lock_guard<std::mutex> lock(mutex);
                numbers.push_back(number);
                if (!cached || !found) uncached.push_back(run.getID());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // The flag must be set before the registrar is joined, or that join would never return.
    done = true;
    registrar.join();

    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(kThreads * kRunsEach);
    // Four threads with five runs each must yield exactly 1 to 20; a repeated or skipped number
    // breaks the equality.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
    EXPECT_EQ(numbers, expected);
    EXPECT_TRUE(uncached.empty());
}

// Run names show the run number as UTF-16 text; threads naming runs while
// another formats UTF-16 numbers of its own share the stream facets' caches.
TEST_F(RunThreads, RunsAreNamedOnSeveralThreadsWhileAnotherFormatsNumbers) {
    constexpr int kNamers = 3;
    std::atomic<int> ready{0};
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed.
    std::vector<std::u16string> names(kNamers);
    std::u16string formatted;
    // A spin barrier: every thread counts itself and waits until the count is 4, so naming and
    // formatting begin close together. The number of threads calling it must stay kNamers + 1, or
    // the waiting ones never leave.
    const auto startTogether = [&] {
        ++ready;
        while (ready.load() < kNamers + 1) std::this_thread::yield();
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kNamers; ++t) {
        threads.emplace_back([&, t] {
            kiv::ObjectManager& manager =
                *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
            const Set run(manager, true);
            startTogether();
            names[t] = run.getRunDisplayName();
        });
    }
    threads.emplace_back([&] {
        startTogether();
        std::basic_ostringstream<char16_t> out;
        // Inserting an int into a char16_t stream needs number facets that the standard locales
        // need not have, so they come from this locale.
        out.imbue(intl::facet::get_global_std_locale());
        for (int i = 0; i < 100; ++i) out << i;
        formatted = out.str();
    });
    for (std::thread& thread : threads) thread.join();

    // Which thread got which number is open. The numbers have one digit, so text order equals
    // number order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Run 1: ", u"Run 2: ", u"Run 3: "}));
    // Ten digits for 0 to 9 plus two for 10 make the 12 characters compared.
    EXPECT_EQ(formatted.substr(0, 12), u"012345678910");
}

}  // namespace
}  // namespace kivtest

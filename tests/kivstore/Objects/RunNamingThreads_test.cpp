/*
 * Three threads each create a numbered run and read its display name while a fourth streams
 * integers into a char16_t stream. A shared counter holds all four back until the last is ready,
 * so naming and formatting overlap. The results are read only after the joins, which makes the
 * plain strings safe to share.
 */
#include <algorithm>
#include <atomic>
#include <memory>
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

using RunNamingThreads = RunsTest;

// Run names show the run number as UTF-16 text; threads naming runs while
// another formats UTF-16 numbers of its own share the stream facets' caches.
TEST_F(RunNamingThreads, RunsAreNamedOnSeveralThreadsWhileAnotherFormatsNumbers) {
    constexpr int kNamers = 3;
    std::atomic<int> ready{0};
    std::vector<std::u16string> names(kNamers);
    std::u16string formatted;
    // The limit is kNamers + 1 because the formatting thread passes here too; with one thread
    // fewer calling it, the others would spin forever.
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
        out.imbue(intl::facet::get_global_std_locale());
        for (int i = 0; i < 100; ++i) out << i;
        formatted = out.str();
    });
    for (std::thread& thread : threads) thread.join();

    // Scheduling decides which thread gets which number, so the names are compared in sorted
    // order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Run 1: ", u"Run 2: ", u"Run 3: "}));
    EXPECT_EQ(formatted.substr(0, 12), u"012345678910");
}

}  // namespace
}  // namespace kivtest

#include <intl/facet.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;

// Runs body(0) on one thread and then body(t) for t = 1 .. kThreads - 1 on
// threads of their own. The followers wait for the first through a relaxed
// flag, which orders nothing else: whatever the first thread leaves in the
// locale unpublished, they read unsynchronised, as threads that simply come
// later do.
template <class Body>
void firstThenOthers(const Body& body) {
    std::atomic<bool> firstDone{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        body(0);
        firstDone.store(true, std::memory_order_relaxed);
    });
    for (int t = 1; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!firstDone.load(std::memory_order_relaxed)) std::this_thread::yield();
            body(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

std::u16string written(int value, double fraction) {
    std::basic_ostringstream<char16_t> out;
    out.imbue(intl::facet::get_global_std_locale());
    out << value << u' ' << fraction;
    return out.str();
}

int read(const std::u16string& text) {
    std::basic_istringstream<char16_t> in(text);
    in.imbue(intl::facet::get_global_std_locale());
    int value = -1;
    in >> value;
    return value;
}

// The stream facets fill their caches in the locale at first use; threads
// that come later read them without a lock, so they must be filled before
// the locale is handed out (otherwise a data race under ThreadSanitizer).
TEST(IntlFacetThreads, Utf16NumbersOnThreadsAfterTheFirst) {
    std::vector<std::u16string> texts(kThreads);
    std::vector<int> values(kThreads, -1);
    firstThenOthers([&](int t) {
        texts[t] = written(t, 0.5);
        values[t] = read(texts[t]);
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(texts[t], std::u16string(1, static_cast<char16_t>(u'0' + t)) + u" 0.5");
        EXPECT_EQ(values[t], t);
    }
}

TEST(IntlFacetThreads, ReplacedLocaleOnThreadsAfterTheFirst) {
    intl::facet::set_global_std_locale(std::locale::classic());
    std::vector<std::u16string> texts(kThreads);
    firstThenOthers([&](int t) { texts[t] = written(10 * t, 0.25); });
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"0 0.25", u"10 0.25", u"20 0.25", u"30 0.25"}));
}

}  // namespace

#include <mutex>
#include <set>
#include <thread>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// Connections of several threads to one file, with their work serialised the
// way the library's transactions do it, hand out distinct rising ids.
TEST(StoreThreadTest, ConnectionsOnSeveralThreadsHandOutDistinctIds) {
    kivtest::TempDir dir;
    std::string file = dir.file("threads.orq");
    {
        orq::Repository init;
        init.open(file, schemaPath(), options());
    }
    std::mutex gate;
    std::vector<std::vector<std::int32_t>> ids(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            orq::Repository repo;
            auto o = options();
            o.busyTimeoutMs = 10000;  // opening is not serialised
            repo.open(file, schemaPath(), o);
            auto sig = repo.metamodel().findPackage("kiv").findClass("Signal");
            for (int i = 0; i < 50; ++i) {
                std::lock_guard<std::mutex> lock(gate);
                repo.performDictionaryFunction([&] { ids[t].push_back(repo.createObject(sig).getID()); });
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::int32_t> all;
    for (auto& list : ids) {
        for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), 150u);
}

}  // namespace
}  // namespace orqtest

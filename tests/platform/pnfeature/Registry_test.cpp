/*
 * Tests the named integer switches, both testing hooks and features, through their objects and
 * through the registry functions. An object enters the registry when it is constructed and leaves
 * it when destroyed. The two globals are shared by all tests in this program, so a test that
 * changes them calls resetAll before it ends to bring back the initial values.
 */
#include <pnfeature/PnFeature.hpp>
#include <pnfeature/PnTestingHook.hpp>
#include <pnfeature/Registry.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Built at load, like the library's own switches.
PnTestingHook g_hook("TestHookAtLoad", "A hook made by a load-time initialiser", "tests/pnfeature", "Tests", 0,
                     PnTestingHook::Callback());
// The feature gets no start value among its arguments and begins at 0, as the first test checks.
PnFeature g_feature("TestFeatureAtLoad", "A feature made by a load-time initialiser", "tests/pnfeature", "Tests",
                    1893786, 2, nullptr);

TEST(PnSwitches, RegisteredAtLoadWithTheirArguments) {
    ASSERT_TRUE(pnfeature::isRegistered("TestHookAtLoad"));
    ASSERT_TRUE(pnfeature::isRegistered("TestFeatureAtLoad"));
    EXPECT_EQ(g_hook.value(), 0);
    EXPECT_EQ(g_feature.value(), 0);
    EXPECT_EQ(g_feature.trackingNumber(), 1893786);
    EXPECT_EQ(g_feature.stage(), 2);
    EXPECT_EQ(g_hook.description(), "A hook made by a load-time initialiser");
    EXPECT_EQ(g_hook.sourceFile(), "tests/pnfeature");
    EXPECT_EQ(g_hook.component(), "Tests");
    EXPECT_TRUE(g_hook.isTestingHook());
    EXPECT_FALSE(g_feature.isTestingHook());
    PnTestingHook::ifLinkerFailsAddtoYourModuleDependencies_pn_feature(&g_hook);
    PnFeature::ifLinkerFailsAddtoYourModuleDependencies_pn_feature(&g_feature);
}

TEST(PnSwitches, SetByNameIsSeenAtTheNextRead) {
    pnfeature::setValue("TestHookAtLoad", 4096);
    EXPECT_EQ(g_hook.value(), 4096);
    EXPECT_TRUE(g_hook.isOn());
    EXPECT_EQ(pnfeature::getValue("TestHookAtLoad"), 4096);
    EXPECT_EQ(g_feature.value(), 0);  // others untouched

    // Negative values are kept as they are, and any value other than 0 counts as on in these
    // tests.
    pnfeature::setValue("TestHookAtLoad", -1);
    EXPECT_EQ(g_hook.getValue(), -1);
    pnfeature::resetAll();
    EXPECT_EQ(g_hook.value(), 0);
    EXPECT_FALSE(g_hook.isOn());
}

TEST(PnSwitches, UnknownNameRaises) {
    EXPECT_THROW(pnfeature::setValue("NoSuchSwitch", 1), std::out_of_range);
    EXPECT_THROW(pnfeature::getValue("NoSuchSwitch"), std::out_of_range);
    EXPECT_FALSE(pnfeature::isRegistered("NoSuchSwitch"));
}

TEST(PnSwitches, ScopedValueRestoresThePreviousValue) {
    // Starts from 7 rather than the initial 0, so that restoring the previous value can be told
    // from a plain reset.
    pnfeature::setValue("TestFeatureAtLoad", 7);
    {
        pnfeature::ScopedValue on("TestFeatureAtLoad", 1);
        EXPECT_EQ(g_feature.value(), 1);
    }
    EXPECT_EQ(g_feature.value(), 7);
    pnfeature::resetAll();
}

TEST(PnSwitches, CallbackHearsEachNewValue) {
    std::vector<int> heard;
    {
        // The callback writes to heard, which is declared outside the block and therefore outlives
        // the hook.
        PnTestingHook hook("TestHookWithCallback", "d", "f", "c", 3, [&](int v) { heard.push_back(v); });
        EXPECT_EQ(hook.value(), 3);
        pnfeature::setValue("TestHookWithCallback", 9);
        pnfeature::resetAll();
        EXPECT_EQ(hook.value(), 3);
    }
    // Construction with 3 is not reported. The set to 9 is, and so is the return to 3 by resetAll.
    EXPECT_EQ(heard, (std::vector<int>{9, 3}));
    // Gone with its object.
    EXPECT_FALSE(pnfeature::isRegistered("TestHookWithCallback"));
}

TEST(PnSwitches, ListShowsEverySwitchByName) {
    auto all = pnfeature::list();
    bool hook = false, feature = false;
    for (const auto& s : all) {
        hook = hook || (s.name == "TestHookAtLoad" && s.isTestingHook);
        feature = feature || (s.name == "TestFeatureAtLoad" && !s.isTestingHook);
    }
    EXPECT_TRUE(hook);
    EXPECT_TRUE(feature);
    // Neighbouring names are compared to show that the list is sorted.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].name, all[i].name);
}

// Four readers poll the hook while a writer switches it between 0 and 1 and finally leaves it at
// 1.
TEST(PnSwitches, ReadersOnOtherThreadsSeeValuesSetWhileTheyRun) {
    std::atomic<bool> stop{false};
    std::atomic<long> seenOn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (g_hook.value() != 0) seenOn.fetch_add(1);
            }
        });
    }
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) pnfeature::setValue("TestHookAtLoad", i % 2);
        pnfeature::setValue("TestHookAtLoad", 1);
    });
    // Once the writer is done the value stays at 1, so the wait below must end as soon as a reader
    // polls again. Setting stop before that wait could end the readers before any had seen a 1,
    // and the loop would never finish.
    writer.join();
    while (seenOn.load() == 0) std::this_thread::yield();
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(g_hook.value(), 1);
    pnfeature::resetAll();
}

}  // namespace

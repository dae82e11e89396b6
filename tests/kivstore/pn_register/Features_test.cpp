/*
 * Checks the feature switches that the code under test registers: first the registry's entries
 * against a table of expected texts, then the exported pointers through which code reads the
 * switches. Both tests look switches up by name in one registry shared by the process. The first
 * expects each value to be 0, so no override may be in force while it runs.
 */
#include "kivstore/pn_register/features.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pnfeature/Registry.hpp>

namespace {

struct SwitchCase {
    const char* name;
    const char* description;
    const char* sourceFile;
    const char* component;
    bool isTestingHook;
};

// Has six entries, while the second test knows five exported pointers: KIVLowDiskSpace is checked
// through the registry only.
const std::vector<SwitchCase> kSwitches = {
    {"KIVStreamingStressTesting", "Feature for stress-testing the KIV streaming engine", "pn_register/features",
     "Pelorin HMI [Signal Streaming]", true},
    {"KIVProfilePerformanceForRUNPAK", "Feature for enabling profile tracing for RUNPAK", "pn_register/features",
     "Pelorin HMI [Infrastructure - Repository]", true},
    {"KIVChunksMerging", "Change when we do chunk merging", "pn_register/features",
     "Pelorin Instrumentation [Pelorin Logging]", false},
    {"KIVManualMatrixExpansion", "Do NOT auto-expand matrix signals when feature is on", "pn_register/features",
     "Pelorin Instrumentation [Kivmira]", false},
    {"KIVForcedCollapsedMatrixCreation", "ALways create matrices as collapsed", "pn_register/features",
     "Pelorin Instrumentation [Pelorin Logging]", true},
    {"KIVLowDiskSpace", "Simulate low disk space", "ObjectManager/CustomStorageMgr", "Pelorin Instrumentation", true},
};

TEST(FeaturesTest, EverySwitchIsRegisteredWithItsArgumentsAndStartsOff) {
    // Kept in a local for the whole test, because found points into this vector.
    const std::vector<pnfeature::SwitchInfo> registered = pnfeature::list();
    for (const SwitchCase& c : kSwitches) {
        const pnfeature::SwitchInfo* found = nullptr;
        for (const pnfeature::SwitchInfo& info : registered) {
            if (info.name == c.name) found = &info;
        }
        // Has to end the test at once, as the checks after it read through the pointer.
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->description, c.description) << c.name;
        EXPECT_EQ(found->sourceFile, c.sourceFile) << c.name;
        EXPECT_EQ(found->component, c.component) << c.name;
        EXPECT_EQ(found->isTestingHook, c.isTestingHook) << c.name;
        EXPECT_EQ(found->value, 0) << c.name;
    }
}

TEST(FeaturesTest, ExportedPointersNameTheRegisteredSwitches) {
    struct Exported {
        const PnSwitch* object;
        const char* name;
    };
    const std::vector<Exported> exported = {
        {PNTH_KIVStreamingStressTesting, "KIVStreamingStressTesting"},
        {PNTH_KIVProfilePerformanceForRUNPAK, "KIVProfilePerformanceForRUNPAK"},
        {PNFEAT_KIVChunksMerging, "KIVChunksMerging"},
        {PNFEAT_KIVManualMatrixExpansion, "KIVManualMatrixExpansion"},
        {PNTH_KIVForcedCollapsedMatrixCreation, "KIVForcedCollapsedMatrixCreation"},
    };
    for (const Exported& e : exported) {
        ASSERT_NE(e.object, nullptr) << e.name;
        EXPECT_EQ(e.object->name(), e.name);
        // The value is read at each use: a change through the registry shows at once.
        pnfeature::ScopedValue on(e.name, 3);
        // Using 3 and not 1 shows that the number itself comes through, while isOn asks only for a
        // value that counts as on.
        EXPECT_EQ(e.object->value(), 3) << e.name;
        EXPECT_TRUE(e.object->isOn()) << e.name;
    }
    // Only the two switches that are not testing hooks are checked for these further properties.
    EXPECT_EQ(PNFEAT_KIVChunksMerging->trackingNumber(), 1893786);
    EXPECT_EQ(PNFEAT_KIVChunksMerging->stage(), 2);
    EXPECT_EQ(PNFEAT_KIVManualMatrixExpansion->trackingNumber(), 2304296);
    EXPECT_EQ(PNFEAT_KIVManualMatrixExpansion->stage(), 1);
}

}  // namespace

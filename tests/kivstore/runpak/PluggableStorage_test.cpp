/*
 * Checks that getExternalSignalIDs filters by both run and class name.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/SessionFixture.hpp"

namespace kivtest {
namespace {

using kiv::PluggableStorageAPI;
using ExternalSignals = SessionTest;

TEST_F(ExternalSignals, ListsOnlyExternalSignalsOfTheGivenRuns) {
    const int a = newRun();
    const int b = newRun();
    const int c = newRun();
    const int inA = newDoubleSignal(a, 0, "ExternalSignal");
    newDoubleSignal(a, 0);
    newDoubleSignal(b, 0, "ExternalSignal");
    const int inC = newDoubleSignal(c, 0, "ExternalSignal");
    // Differs from "ExternalSignal" in case alone and must not be listed.
    newDoubleSignal(c, 0, "externalsignal");
    EXPECT_EQ(PluggableStorageAPI::getExternalSignalIDs(mainRepository(), {a, c}), (std::vector<int>{inA, inC}));
    EXPECT_TRUE(PluggableStorageAPI::getExternalSignalIDs(mainRepository(), {}).empty());
    // An id beyond the runs made here gives an empty list and no error, just like an empty list of
    // runs.
    EXPECT_TRUE(PluggableStorageAPI::getExternalSignalIDs(mainRepository(), {c + 1000}).empty());
}

}  // namespace
}  // namespace kivtest

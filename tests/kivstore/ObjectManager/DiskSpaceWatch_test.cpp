/*
 * Checks what the storage manager does when disk space turns low: it deletes old runs, warns about
 * each, and warns that recording is off if space stays low. Each test fills the fixture's run
 * list, makes the disk look low and calls checkDiskSpace. It then compares the deleted ids, the
 * notices, the warnings and the low-space state, all of which the fixture or the warning registry
 * collects across calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <pnfeature/Registry.hpp>
#include <pnsv/diagnostics.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/StorageFixture.hpp"

namespace {

using kiv::CustomnStorageMgr;
using kiv::KIVInstance;

constexpr double kOneByteInGB = 1.0 / 1073741824.0;
const char* const kRunDelete = "KIV:kiv:LowDiskSpaceRunDelete";
const char* const kRecordOff = "KIV:kiv:LowDiskSpaceRecordOff";

class DiskSpaceWatch : public kivtest::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // Reported warnings outlive a single storage manager, so those of an earlier test would
        // otherwise appear in warningIds.
        pnsv::resetReportedWarnings();
    }

    // Low by the hook: 1 byte available, 1 byte the minimum.
    static void lowDisk(CustomnStorageMgr& storage) {
        storage.setMinFreeSpaceGB(kOneByteInGB);
        pnfeature::setValue("KIVLowDiskSpace", 1);
    }

    static std::vector<std::string> warningIds() {
        std::vector<std::string> ids;
        for (const pnsv::WarningRecord& w : pnsv::reportedWarnings()) ids.push_back(w.id);
        return ids;
    }
};

struct WatchCase {
    const char* what;
    std::map<std::int32_t, bool> runs;  // id -> streaming
    // The number of deletions after which the disk has enough space again; 0 means that no
    // deletion helps.
    std::size_t freeingAfter;
    bool deleteRuns;
    std::vector<std::int32_t> deleted;
    std::vector<std::string> warnings;
    bool lowAfter;
};

TEST_F(DiskSpaceWatch, LowSpaceDeletesTheOldestRunsUntilEnoughIsFree) {
    // In the second case run 1 goes first and space is still low, then run 2 goes and frees
    // enough. Runs 3 and 4 stay and no record-off warning follows. In the third case run 1 is
    // streaming and run 3 is the newest, so only run 2 can go; space stays low and the record-off
    // warning comes last.
    const std::vector<WatchCase> cases{
        {"one run: never the newest", {{1, false}}, 0, true, {}, {kRecordOff}, true},
        {"the second deletion frees enough",
         {{1, false}, {2, false}, {3, false}, {4, false}},
         2,
         true,
         {1, 2},
         {kRunDelete, kRunDelete},
         false},
        {"streaming and newest runs stay",
         {{1, true}, {2, false}, {3, false}},
         0,
         true,
         {2},
         {kRunDelete, kRecordOff},
         true},
        {"deletion switched off", {{1, false}, {2, false}}, 0, false, {}, {kRecordOff}, true},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        CustomnStorageMgr storage;
        // The fixture's lists last for the whole test, so each case replaces or clears them before
        // its check.
        runs_->runs = c.runs;
        runs_->freeingAfter = c.freeingAfter;
        runs_->deleted.clear();
        pnsv::resetReportedWarnings();
        host_.clearCalls();
        storage.setDeleteRunsOnLowSpace(c.deleteRuns);
        lowDisk(storage);

        storage.checkDiskSpace(false);
        EXPECT_EQ(runs_->deleted, c.deleted);
        EXPECT_EQ(warningIds(), c.warnings);
        // All runs deleted by one check are announced in a single notice, in order of deletion.
        // With nothing deleted there is no notice at all.
        if (c.deleted.empty())
            EXPECT_TRUE(notices().empty());
        else
            EXPECT_EQ(notices(), std::vector<std::vector<std::int32_t>>{c.deleted});
        EXPECT_EQ(storage.getIsLowSpace(), c.lowAfter);
        // Each warning about a run names it.
        const std::vector<pnsv::WarningRecord> warnings = pnsv::reportedWarnings();
        // Run warnings precede the record-off warning and follow the order of deletion, so index i
        // matches in both lists. The second bound avoids reading past the end when warnings are
        // missing.
        for (std::size_t i = 0; i < c.deleted.size() && i < warnings.size(); ++i)
            EXPECT_NE(warnings[i].text.find(u"run " + intl::to_ustring(std::to_string(c.deleted[i]))),
                      std::u16string::npos);
    }
}

// Only the turn to low acts: a second check while still low does nothing,
// a forced one goes through the clean-up again.
TEST_F(DiskSpaceWatch, OnlyTheTurnToLowOrAForcedCheckActs) {
    CustomnStorageMgr storage;
    runs_->runs = {{1, false}, {2, false}};
    lowDisk(storage);
    // Run 1 is deleted and run 2 stays as the newest. Space is still low, which sets up the
    // unforced check that must do nothing.
    storage.checkDiskSpace(false);
    EXPECT_EQ(runs_->marksRemoved, 1);
    EXPECT_EQ(runs_->deleted, (std::vector<std::int32_t>{1}));
    storage.checkDiskSpace(false);
    EXPECT_EQ(runs_->marksRemoved, 1);
    EXPECT_EQ(warningIds(), (std::vector<std::string>{kRunDelete, kRecordOff}));
    // New runs give the forced check something to delete: 3 goes, 4 stays as the newest. The
    // deleted list keeps growing, so it then reads 1, 3.
    runs_->runs = {{3, false}, {4, false}};
    storage.checkDiskSpace(true);
    EXPECT_EQ(runs_->marksRemoved, 2);
    EXPECT_EQ(runs_->deleted, (std::vector<std::int32_t>{1, 3}));
    EXPECT_TRUE(storage.getIsLowSpace());
}

TEST_F(DiskSpaceWatch, WithoutLimitsOrInMemoryNothingHappens) {
    runs_->runs = {{1, false}, {2, false}};
    // The simulated disk has one free byte, but without a minimum even a forced check does not
    // find it low.
    pnfeature::setValue("KIVLowDiskSpace", 1);
    CustomnStorageMgr noLimits;
    noLimits.checkDiskSpace(true);
    EXPECT_FALSE(noLimits.getIsLowSpace());

    CustomnStorageMgr& storage = KIVInstance::getInstance()->getStorageMgr();
    // The limit and the simulated value below would make a file-based store low, so only the
    // in-memory setting can explain the result.
    storage.setUseInMemoryORQ(true);
    lowDisk(storage);
    storage.checkDiskSpace(true);
    EXPECT_FALSE(storage.getIsLowSpace());
    EXPECT_EQ(runs_->marksRemoved, 0);
    EXPECT_TRUE(runs_->deleted.empty());
    EXPECT_TRUE(warningIds().empty());
}

}  // namespace

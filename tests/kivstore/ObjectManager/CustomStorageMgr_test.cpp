/*
 * Checks how the storage manager decides that space is low and how it turns its settings into a
 * database location. The low-space tests set a limit in gigabytes, then either simulate the free
 * bytes through the KIVLowDiskSpace feature or write a file of known size. The location tests
 * resolve folders below the temporary directory and look at the returned path, the folder created
 * or the error id.
 */
#include "kivstore/ObjectManager/CustomStorageMgr.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pnfeature/Registry.hpp>

#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::CustomnStorageMgr;

// A gigabyte here is 2^30 bytes. Its reciprocal is a power of two, so small byte counts multiplied
// by it are exact and the limits can be tested to the byte.
constexpr double kOneByteInGB = 1.0 / 1073741824.0;

class CustomStorageMgrTest : public kivtest::RepositoryEnv {
protected:
    std::u16string u(const fs::path& p) const { return intl::to_ustring(p.string()); }
};

TEST_F(CustomStorageMgrTest, SimulatedLowDiskSpaceIsReadAtEachTest) {
    CustomnStorageMgr storage;
    const fs::path db = tmp() / "main.orq";
    std::ofstream(db) << "data";
    EXPECT_FALSE(storage.isLowOnSpace(u(db)));  // no limits: never low

    storage.setMinFreeSpaceGB(kOneByteInGB);
    EXPECT_FALSE(storage.isLowOnSpace(u(db)));  // the real free space
    {
        // The feature value is the number of free bytes. One byte free with one byte as the
        // minimum is already low, so reaching the minimum counts.
        pnfeature::ScopedValue simulated("KIVLowDiskSpace", 1);
        EXPECT_TRUE(storage.isLowOnSpace(u(db)));
    }
    // The simulated value ended with its scope, so an answer remembered from the previous call
    // would still say low.
    EXPECT_FALSE(storage.isLowOnSpace(u(db)));
    {
        pnfeature::ScopedValue simulated("KIVLowDiskSpace", 2);
        EXPECT_FALSE(storage.isLowOnSpace(u(db)));  // 2 bytes left, 1 needed
    }
}

TEST_F(CustomStorageMgrTest, DatabaseAtTheMaximumSizeIsLow) {
    CustomnStorageMgr storage;
    const fs::path db = tmp() / "main.orq";
    std::ofstream(db) << std::string(1024, 'x');
    // The file has 1024 bytes. It is below a limit of 1025, but a limit of 1024 is reached and
    // counts as low.
    storage.setMaxORQSizeGB(1025 * kOneByteInGB);
    EXPECT_FALSE(storage.isLowOnSpace(u(db)));
    storage.setMaxORQSizeGB(1024 * kOneByteInGB);
    EXPECT_TRUE(storage.isLowOnSpace(u(db)));
}

TEST_F(CustomStorageMgrTest, DatabaseLocationFollowsTheSettings) {
    CustomnStorageMgr storage;
    const std::u16string defaultLocation = u(tmp() / "abc.orq");
    EXPECT_EQ(storage.resolveDatabaseLocation(defaultLocation, ""), defaultLocation);
    EXPECT_EQ(storage.resolveStorageFolder(std::u16string(), true), CustomnStorageMgr::inMemoryLocation());
    EXPECT_EQ(CustomnStorageMgr::inMemoryLocation(), u"file::memory:?cache=shared");

    const fs::path folder = tmp() / "store";
    // The returned path has symbolic links resolved, so the expected one starts from the canonical
    // temporary directory. The folder did not exist before the call, which creates it.
    EXPECT_EQ(storage.resolveStorageFolder(u(folder), false), u(fs::canonical(tmp()) / "store"));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(CustomStorageMgrTest, UnusableStorageFoldersAreRefused) {
    CustomnStorageMgr storage;
    const fs::path file = tmp() / "a_file";
    std::ofstream(file) << "x";
    struct Case {
        fs::path folder;
        const char* expectedID;
    };
    // Only the last level of a path is created: "store" above had an existing parent, while
    // "deeper" lacks one and is refused.
    for (const Case& c : {Case{tmp() / "missing" / "deeper", "kivstore:kvr:StorageLocCreateFail"},
                          Case{file, "kivstore:kvr:StorageLocIsFile"}}) {
        try {
            storage.resolveStorageFolder(u(c.folder), false);
            ADD_FAILURE() << c.folder;
        } catch (const pndiag::except::ExceptionWithCauses& e) {
            EXPECT_EQ(e.GetID(), c.expectedID);
        }
    }
}

// Gigabyte values outside the unsigned range are stored without undefined
// conversion: negative and NaN as 0 (no limit), +inf and huge values as
// the largest size (every disk is low, no file is too large).
TEST_F(CustomStorageMgrTest, GigabyteValuesOutsideTheRangeAreClamped) {
    const fs::path db = tmp() / "main.orq";
    std::ofstream(db) << std::string(1024, 'x');
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double gigabytes;
        bool minimum;
        bool low;
    };
    // One free byte is below any huge minimum, yet not low once the minimum is clamped to 0. The
    // maximum cases leave the minimum unset, so this value does not affect them and only the
    // 1024-byte file counts.
    pnfeature::ScopedValue simulated("KIVLowDiskSpace", 1);
    for (const Case& c : {Case{-1.0, true, false}, Case{nan, true, false}, Case{inf, true, true},
                          Case{1e30, true, true}, Case{-1.0, false, false}, Case{nan, false, false},
                          Case{inf, false, false}}) {
        // A new manager for each case keeps the limit set by one case from deciding the next.
        CustomnStorageMgr storage;
        if (c.minimum)
            storage.setMinFreeSpaceGB(c.gigabytes);
        else
            storage.setMaxORQSizeGB(c.gigabytes);
        EXPECT_EQ(storage.isLowOnSpace(u(db)), c.low) << c.gigabytes << (c.minimum ? " minimum" : " maximum");
    }
}

}  // namespace

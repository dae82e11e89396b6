/*
 * Points TMPDIR at folders that cannot be used and checks that the library refuses them with one
 * fixed error id. One test does so before any instance exists, the other after an instance was
 * opened with a good folder. Both walk the same list of bad folders, which is built inside the
 * test's own temporary directory, and skip the entry that a superuser could still write to.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <intl/convert.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "support/RaisedId.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;

const std::string kUnusable = "kivstore:kvr:TempFolderUnusable";

// The temporary folders a user's environment can hand the process and that
// cannot hold the library's files.
class TemporaryFolderTest : public kivtest::RepositoryEnv {
protected:
    struct Case {
        std::string what;
        std::string tmpdir;
        bool failsForSuperuser;
    };

    // Call this once per test: creating the link a second time would throw because it already
    // exists.
    std::vector<Case> badFolders() {
        std::ofstream(tmp() / "plain.txt") << "a file";
        // The link itself exists but its target does not, so following it fails.
        fs::create_symlink(tmp() / "gone", tmp() / "dangling");
        fs::create_directory(tmp() / "readonly");
        fs::permissions(tmp() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        return {
            {"a file", (tmp() / "plain.txt").string(), true},
            {"missing", (tmp() / "missing").string(), true},
            {"empty", "", true},
            {"/dev/null", "/dev/null", true},
            {"dangling link", (tmp() / "dangling").string(), true},
            // The superuser writes there all the same.
            {"not writable", (tmp() / "readonly").string(), false},
            {"refusing even the superuser", "/proc", true},
        };
    }

    void TearDown() override {
        std::error_code ec;
        // Gives the owner write access back before the base class tears down. The error_code
        // overload keeps a missing folder from throwing here.
        fs::permissions(tmp() / "readonly", fs::perms::owner_all, ec);
        kivtest::RepositoryEnv::TearDown();
    }

    // Changes the environment of the whole process, so the value stays in force until the next
    // call.
    void useTmpdir(const std::string& folder) { ::setenv("TMPDIR", folder.c_str(), 1); }
    void restoreTmpdir() { useTmpdir(tmp().string()); }
};

// Every pass has to raise again, which works only if the refused request before it left no
// instance behind; a leftover one would be handed out without a new check.
TEST_F(TemporaryFolderTest, UnusableFolderIsRefusedByTheFirstInstanceRequest) {
    for (const Case& c : badFolders()) {
        if (!c.failsForSuperuser && ::geteuid() == 0) continue;
        useTmpdir(c.tmpdir);
        EXPECT_EQ(kivtest::raisedId([] { KIVInstance::getInstance(); }), kUnusable) << c.what;
    }
    // Nothing of a refused request stays behind.
    restoreTmpdir();
    KIVInstance& instance = *KIVInstance::getInstance();
    EXPECT_NE(instance.getObjectManager(std::string(), std::string()), nullptr);
    EXPECT_TRUE(fs::is_directory(intl::to_string(instance.getTempStorageLocation())));
}

TEST_F(TemporaryFolderTest, FolderGoneBadLaterIsRefusedWhereItIsNeededAndUninitStillCloses) {
    KIVInstance& instance = *KIVInstance::getInstance();
    instance.getObjectManager(std::string(), std::string());
    for (const Case& c : badFolders()) {
        if (!c.failsForSuperuser && ::geteuid() == 0) continue;
        useTmpdir(c.tmpdir);
        EXPECT_EQ(kivtest::raisedId([&] { instance.getTempStorageLocation(); }), kUnusable) << c.what;
        EXPECT_EQ(kivtest::raisedId([&] { instance.getViewObjectManager(); }), kUnusable) << c.what;
    }
    // TMPDIR still names the last bad folder, /proc, at this point, so closing must not depend on
    // a usable temporary folder.
    EXPECT_EQ(kivtest::raisedId([&] { instance.uninit(); }), kivtest::kNothingRaised);
    EXPECT_FALSE(instance.isRepositoryLoaded());
}

}  // namespace

/*
 * Checks where the persistent repository file lives, when it may be written or deleted, and how a
 * connection treats what it finds at that path. The path is process-wide state: it is computed
 * from USER and the schema version or set by setMainORQFilePath, while deletion sticks to the path
 * of its first call. The order of calls within a test therefore matters. The later tests go
 * through KIVInstance, which connects its managers to the file, tries several times, and then
 * fails, keeps the file or replaces it depending on what stands there.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hostsvc/sv.hpp>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <rowvault/Database.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/SchemaXMLParser.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;
using kiv::ObjectManager;

// Parses the schema found at the default path, so the expected file name follows a change of
// schema version by itself.
std::string schemaVersion() { return kiv::SchemaXMLParser(ObjectManager::getSchemaPath("")).parse(); }

// Asking for the location is what makes the computed name, so anything that should influence it,
// such as USER, has to be set before the first call.
fs::path persistentPath() { return fs::path(intl::to_string(ObjectManager::getPersistentORQlocation())); }

// ---- The file name; the name is made once per process, so one case per test ----

struct NameCase {
    const char* label;
    const char* user;  // null: USER not set
    // At most eight bytes of the user name are kept, and in these cases each byte other than an
    // ASCII letter, a digit, '-' or '_' becomes '_'.
    const char* expectedUserPart;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class PersistentNameTest : public kivtest::RepositoryEnv, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PersistentNameTest, NameIsUserPartSchemaVersionAndExtensionInTheTemporaryFolder) {
    const NameCase& c = GetParam();
    if (c.user) {
        ::setenv("USER", c.user, 1);
    } else {
        ::unsetenv("USER");
    }
    const fs::path path = persistentPath();
    EXPECT_EQ(path.parent_path(), tmp());
    EXPECT_EQ(path.filename().string(), std::string(c.expectedUserPart) + "_" + schemaVersion() + ".orq");
    // With links and dots resolved the file must still lie directly in the temporary folder, so a
    // user name such as "../../x/y" cannot lead out of it.
    EXPECT_EQ(fs::weakly_canonical(path).parent_path(), fs::weakly_canonical(tmp()));
}

// Worked example: "../../x/y" is cut to its first eight bytes "../../x/", and the dots and slashes
// turn into underscores, giving "______x_". The replacement goes byte by byte, so the two-byte
// letters in NonAscii yield two underscores each.
INSTANTIATE_TEST_SUITE_P(
    Users, PersistentNameTest,
    ::testing::Values(NameCase{"Unset", nullptr, "unknown"}, NameCase{"Short", "ann", "ann"},
                      NameCase{"ExactlyEight", "abcdefgh", "abcdefgh"}, NameCase{"Nine", "abcdefghi", "abcdefgh"},
                      NameCase{"Ten", "abcdefghij", "abcdefgh"}, NameCase{"Separators", "../../x/y", "______x_"},
                      NameCase{"DotDot", "..", "__"}, NameCase{"Blanks", "a b", "a_b"},
                      NameCase{"NonAscii", "\xc3\xa9t\xc3\xa9", "__t__"}, NameCase{"Allowed", "a-b_C9", "a-b_C9"}));

class PersistentFileTest : public kivtest::RepositoryEnv {};

TEST_F(PersistentFileTest, MainFilePathSetFirstIsUsedThroughout) {
    const std::string given = (tmp() / "given.orq").string();
    // The path is set before the location is first asked for, so the computed name plays no part.
    ObjectManager::setMainORQFilePath(given);
    EXPECT_EQ(persistentPath(), fs::path(given));
}

TEST_F(PersistentFileTest, LaterMainFilePathReplacesThePathButNotTheDeletionPath) {
    const fs::path computed = persistentPath();
    std::ofstream(computed) << "x";
    // The first deletion call settles the deletion path for good, here on the computed name.
    ObjectManager::deletePersistentORQfile();
    EXPECT_FALSE(fs::exists(computed));

    const fs::path given = tmp() / "given.orq";
    ObjectManager::setMainORQFilePath(given.string());
    EXPECT_EQ(persistentPath(), given);
    std::ofstream(given) << "x";
    std::ofstream(computed) << "x";
    // Both files exist at this point. The location has moved on to given, but deletion still goes
    // to the path of its first call, so computed disappears and given stays.
    ObjectManager::deletePersistentORQfile();
    EXPECT_TRUE(fs::exists(given));
    EXPECT_FALSE(fs::exists(computed));
}

TEST_F(PersistentFileTest, WhatStandsAtThePathDecidesWritabilityAndDeletion) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool writable;
        // True when anything stands at the path, links themselves included: a dangling link
        // counts, although fs::exists would follow it and say no.
        bool exists;
    };
    const fs::path other = tmp() / "other.txt";
    std::ofstream(other) << "data";
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, true, false},
        {"own file", [](const fs::path& p) { std::ofstream(p) << "x"; }, true, true},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, false, true},
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(other, p); }, false, true},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(tmp() / "missing", p); }, false, true},
    };
    for (const Case& c : cases) {
        // The pointer difference is the index of the case, so the folder gets case_2.orq. That
        // name is used again after the loop, so reordering the cases would break the deletion
        // check.
        const fs::path path = tmp() / (std::string("case_") + std::to_string(&c - cases.data()) + ".orq");
        ObjectManager::setMainORQFilePath(path.string());
        c.make(path);
        EXPECT_EQ(ObjectManager::isPersistentORQWritable(), c.writable) << c.what;
        if (c.exists) {
            EXPECT_TRUE(ObjectManager::persistentORQExists()) << c.what;
        }
    }
    // Deletion keeps the path of its first call, so check it on one case only.
    const fs::path folder = tmp() / "case_2.orq";
    ObjectManager::setMainORQFilePath(folder.string());
    // This is the first deletion call of the test, so it acts on the folder, which must be left in
    // place.
    ObjectManager::deletePersistentORQfile();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(ObjectManager::persistentORQExists());
    // One case linked to this file; neither the queries nor the deletion may have removed it.
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(PersistentFileTest, WorkerProcessIsAlwaysWritableAndNeverMovesToThePersistentFile) {
    // A folder at the path makes it unwritable in an ordinary process, so the positive answer
    // below can only come from worker mode.
    fs::create_directory(persistentPath());
    svSetWorkerMode(true);
    EXPECT_TRUE(ObjectManager::isPersistentORQWritable());
    ObjectManager manager;
    const std::u16string before = manager.getDatabaseLocation();
    // In worker mode the request to move is ignored without an error, which is why the location is
    // compared before and after.
    manager.setLocationToPersistentORQ();
    EXPECT_EQ(manager.getDatabaseLocation(), before);
    EXPECT_FALSE(manager.isPersistentORQ());
}

TEST_F(PersistentFileTest, RepositoriesMovedToThePersistentFileCreateItForTheOwnerOnly) {
    KIVInstance& instance = *KIVInstance::getInstance();
    // The manager is obtained before the connect call, so the call has to move an existing manager
    // and not just affect later ones.
    ObjectManager* main = instance.getObjectManager(std::string(), std::string());
    instance.connectObjectManagersToORQ(std::u16string(), ObjectManager::getSchemaPath(""), std::string());
    EXPECT_TRUE(main->isPersistentORQ());
    const fs::path path = persistentPath();
    struct stat st;
    // lstat does not follow links, so a link to a regular file would fail the S_ISREG check below.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask leaves only the permission bits; 0600 is read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(objectsOf(*main, kiv::strings::DatabaseProperties).size(), 1u);

    // A new manager of the repository on another thread opens the same file.
    ObjectManager* other = nullptr;
    // Managers are per thread, so a new thread gets a new one. It is still used after its thread
    // has ended and belongs to the instance until uninit.
    std::thread([&] { other = instance.getObjectManager(std::string(), std::string()); }).join();
    EXPECT_TRUE(other->isPersistentORQ());

    // Shut-down removes the persistent file too.
    instance.uninit();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PersistentFileTest, ForeignThingAtThePersistentPathIsNeverOpened) {
    KIVInstance& instance = *KIVInstance::getInstance();
    ObjectManager* main = instance.getObjectManager(std::string(), std::string());
    const fs::path target = tmp() / "target.orq";
    // The target starts empty. A repository written through the link would make it grow, so a size
    // of 0 at the end shows that the link was not followed for writing.
    std::ofstream(target) << "";
    fs::create_symlink(target, persistentPath());
    try {
        instance.connectObjectManagersToORQ(std::u16string(), ObjectManager::getSchemaPath(""), std::string());
        FAIL() << "opened a link";
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "PNDD:pndd:DictFuncThrewStdException");
    }
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_FALSE(main->getRepository()->isOpen());
}

// A file that cannot be made yet (its folder is missing) is tried like a file
// that cannot be opened: all ten attempts, and nothing is left at the path.
TEST_F(PersistentFileTest, PersistentFileThatCannotBeCreatedIsRetriedAndReportedAsAFailedOpen) {
    KIVInstance& instance = *KIVInstance::getInstance();
    ObjectManager* main = instance.getObjectManager(std::string(), std::string());
    const fs::path path = tmp() / "missing" / "persistent.orq";
    ObjectManager::setMainORQFilePath(path.string());
    const auto start = std::chrono::steady_clock::now();
    try {
        instance.connectObjectManagersToORQ(std::u16string(), ObjectManager::getSchemaPath(""), std::string());
        FAIL() << "connected to a file in a missing folder";
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "PNDD:pndd:DictFuncThrewStdException");
    }
    // 4.5 seconds over the nine gaps between ten attempts is half a second per gap. Giving up
    // early would fall below this bound.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.5);
    // The missing folder must not have been created as a side effect of the attempts.
    EXPECT_FALSE(fs::exists(path.parent_path()));
    EXPECT_FALSE(main->getRepository()->isOpen());
}

// The first connection of the process to the persistent file: a file that is
// not a database is replaced after ten attempts; a locked one is kept.
TEST_F(PersistentFileTest, FirstConnectionReplacesAPersistentFileThatIsNotADatabase) {
    KIVInstance& instance = *KIVInstance::getInstance();
    const fs::path path = tmp() / "swift.orq";
    std::ofstream(path) << std::string(8192, 'x');
    // This has to come before the first getObjectManager call, because that call makes the
    // connection under test and reads the path given here.
    instance.setIsSwiftboltProcess(path.c_str(), false);
    const auto start = std::chrono::steady_clock::now();
    ObjectManager* main = instance.getObjectManager(std::string(), std::string());
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.5);
    EXPECT_TRUE(main->isPersistentORQ());
    // The 8192 filler bytes are gone: the file at the path is now a repository set up once, with a
    // single properties object.
    EXPECT_EQ(objectsOf(*main, kiv::strings::DatabaseProperties).size(), 1u);
    EXPECT_EQ(main->getInstanceID(), ObjectManager::SBOLT_INSTANCE_ID);
}

TEST_F(PersistentFileTest, FirstConnectionKeepsAPersistentFileLockedByAnotherConnection) {
    KIVInstance& instance = *KIVInstance::getInstance();
    const fs::path path = tmp() / "locked.orq";
    orq::Repository holder;
    holder.open(path.string(), ObjectManager::getSchemaPath(""));
    // In exclusive mode the lock is taken with the next write and kept after the commit until the
    // connection closes. That is why an object is created here before the instance tries to
    // connect.
    holder.getDB().executeStatement("PRAGMA locking_mode = EXCLUSIVE");
    holder.beginTransaction();
    holder.createObject(holder.metamodel().findPackage("kiv").findClass(kiv::strings::RunNameTemplate));
    holder.commitTransaction();

    instance.setIsSwiftboltProcess(path.c_str(), false);
    try {
        instance.getObjectManager(std::string(), std::string());
        FAIL() << "opened a locked file";
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "PNDD:pndd:DictFuncThrewStdException");
    }
    // The lock ends with this connection; the reader below could not get at the file before that.
    holder.close();
    orq::Repository reader;
    reader.open(path.string(), ObjectManager::getSchemaPath(""));
    std::vector<orq::ObjectHandle> kept;
    reader.findObjects(reader.metamodel().findPackage("kiv").findClass(kiv::strings::RunNameTemplate), kept);
    // The object committed by holder is still there, so the failed connection did not replace the
    // file with a fresh one.
    EXPECT_EQ(kept.size(), 1u);
}

}  // namespace

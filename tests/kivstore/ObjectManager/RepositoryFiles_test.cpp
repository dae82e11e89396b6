// Repository files and their journals: what deletes a file deletes its
// journal, and a damaged file is replaced or refused, never used.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <rowvault/Connection.hpp>
#include <rowvault/Database.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;
using kiv::ObjectManager;

// The suffix is added to the whole name, so "leftover.orq" gives "leftover.orq-journal". Replacing
// the extension would name a different file.
fs::path journalOf(const fs::path& file) { return file.string() + "-journal"; }

fs::path locationOf(const ObjectManager& manager) { return intl::to_string(manager.getDatabaseLocation()); }

// One committed write, so the connection's journal file exists.
void write(ObjectManager& manager) {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    manager.safeTransaction(
        [&] {
            orq::Repository& repository = *manager.getRepository();
            // Takes the first class of the first package, so the helper works for the main and the
            // view manager without knowing their schemas. The schema must have at least one
            // package with one class.
            repository.createObject(
                repository.metamodel().findPackage(repository.metamodel().getPackageNames().front()).classes().front());
        },
        diagnostics);
    // safeTransaction may report a failure in the list instead of throwing. Raising it here stops
    // the test at the failed write and not later at a journal that was never made.
    kiv::checkTransactionDiagnostics(diagnostics);
}

class RepositoryFilesTest : public kivtest::RepositoryEnv {};

TEST_F(RepositoryFilesTest, LeftoverPersistentFileGoesWithItsJournal) {
    const fs::path path = tmp() / "leftover.orq";
    ObjectManager::setMainORQFilePath(path.string());
    // Neither file holds a real database or journal, so deletion has to go by path and file kind,
    // not by content.
    std::ofstream(path) << "database";
    std::ofstream(journalOf(path)) << "journal of a killed writer";
    ObjectManager::deletePersistentORQfile();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(journalOf(path)));
}

TEST_F(RepositoryFilesTest, JournalThatIsNotTheUsersOwnFileKeepsTheLeftoverFile) {
    const fs::path path = tmp() / "leftover.orq";
    const fs::path target = tmp() / "target";
    ObjectManager::setMainORQFilePath(path.string());
    std::ofstream(path) << "database";
    std::ofstream(target) << "kept";
    // The journal is a link to a foreign file, so it may not be removed. The database must then
    // stay as well, which means the journal has to be dealt with before the database is deleted.
    fs::create_symlink(target, journalOf(path));
    ObjectManager::deletePersistentORQfile();
    EXPECT_TRUE(fs::exists(path));
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(journalOf(path)));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(RepositoryFilesTest, UninitRemovesTheJournalsOfTheFilesItDeletes) {
    KIVInstance& instance = *KIVInstance::getInstance();
    ObjectManager* main = instance.getObjectManager(std::string(), std::string());
    ObjectManager* view = instance.getViewObjectManager();
    instance.connectObjectManagersToORQ(std::u16string(), ObjectManager::getSchemaPath(""), std::string());
    ASSERT_TRUE(main->isPersistentORQ());
    write(*main);
    write(*view);
    // The locations are read while the instance is still up; after uninit only these copies are
    // used.
    const std::vector<fs::path> files = {locationOf(*main), locationOf(*view)};
    // A precondition: without journals at this point, their absence after uninit would prove
    // nothing.
    for (const fs::path& file : files) ASSERT_TRUE(fs::exists(journalOf(file))) << file;

    instance.uninit();
    for (const fs::path& file : files) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_FALSE(fs::exists(journalOf(file))) << file;
    }
}

// The first connection of the process to the persistent file treats a file
// that fails the page check as it treats one that is not a database: after
// ten attempts it is replaced.
TEST_F(RepositoryFilesTest, FirstConnectionReplacesADamagedPersistentFile) {
    const fs::path path = tmp() / "damaged.orq";
    {
        // The inner scope ends the connection's life before the file is edited as raw bytes below.
        rowvault::detail::Connection c;
        c.open(path.string(), true, false, 0);
        c.execute("CREATE TABLE filler(x BLOB)", false);
        // 2000 rows of 100 bytes are about 200000 bytes, or some 49 pages of 4096, so the page
        // overwritten below lies well inside the file.
        c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                  "INSERT INTO filler SELECT randomblob(100) FROM n",
                  false);
    }
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 81920 is the start of page 21 when pages are 4096 bytes. Page 1 with the header
        // stays intact, so the file still looks like a database and the damage takes a page check
        // to find. Opening with in and out together keeps the existing content.
        f.seekp(4096 * 20);
        const std::string garbage(4096, '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    KIVInstance& instance = *KIVInstance::getInstance();
    instance.setIsSwiftboltProcess(path.c_str(), false);
    const auto start = std::chrono::steady_clock::now();
    ObjectManager* main = instance.getObjectManager(std::string(), std::string());
    // The bound shows that the damaged file went through the repeated attempts and was not
    // replaced at the first sight of damage.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.5);
    EXPECT_TRUE(main->isPersistentORQ());
    // quick_check answers "ok" only for a file without structural damage, so the file now at the
    // path cannot be the one overwritten above.
    EXPECT_EQ(main->getRepository()->getDB().pragmaValue("quick_check"), "ok");
    EXPECT_EQ(objectsOf(*main, kiv::strings::DatabaseProperties).size(), 1u);
}

}  // namespace

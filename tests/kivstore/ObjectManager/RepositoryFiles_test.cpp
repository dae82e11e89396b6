// Repository files and their journals: what deletes a file deletes its
// journal.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;
using kiv::ObjectManager;

fs::path journalOf(const fs::path& file) { return file.string() + "-journal"; }

fs::path locationOf(const ObjectManager& manager) { return intl::to_string(manager.getDatabaseLocation()); }

// One committed write, so the connection's journal file exists.
void write(ObjectManager& manager) {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    manager.safeTransaction(
        [&] {
            orq::Repository& repository = *manager.getRepository();
            repository.createObject(
                repository.metamodel().findPackage(repository.metamodel().getPackageNames().front()).classes().front());
        },
        diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
}

class RepositoryFilesTest : public kivtest::RepositoryEnv {};

TEST_F(RepositoryFilesTest, LeftoverPersistentFileGoesWithItsJournal) {
    const fs::path path = tmp() / "leftover.orq";
    ObjectManager::setMainORQFilePath(path.string());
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
    fs::create_symlink(target, journalOf(path));
    ObjectManager::deletePersistentORQfile();
    EXPECT_TRUE(fs::exists(path));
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
    const std::vector<fs::path> files = {locationOf(*main), locationOf(*view)};
    for (const fs::path& file : files) ASSERT_TRUE(fs::exists(journalOf(file))) << file;

    instance.uninit();
    for (const fs::path& file : files) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_FALSE(fs::exists(journalOf(file))) << file;
    }
}

}  // namespace

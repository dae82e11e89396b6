/*
 * Tests how an ObjectManager connects: which start-up records it writes, which file and schema it
 * uses, and which journal and other settings its connection has. Many tests build a manager with
 * connect and read the result back through objectsOf, read and startupCounts. The instance id set
 * before connecting decides whether the file gains records for a new instance or finds those
 * already there. Other tests cover managers kept by KIVInstance, switching to disk journaling,
 * save and load errors and the SQL logs.
 */
#include "kivstore/ObjectManager/ObjectManager.hpp"


#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hostsvc/sv.hpp>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <rowvault/Database.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/ObjectManager/ScopedDiskJournaling.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::ObjectManager;
namespace names = kiv::strings;

class ObjectManagerConnectionTest : public kivtest::RepositoryEnv {
protected:
    std::u16string fileIn(const std::string& name) const { return intl::to_ustring((tmp() / name).string()); }

    // A manager of its own (not kept by the repository instance) on a file of the test.
    std::unique_ptr<ObjectManager> connect(const std::string& file, std::uint64_t instanceID,
                                           const std::string& repositoryName = std::string(),
                                           bool customLocation = false) {
        auto manager = std::make_unique<ObjectManager>();
        manager->setCustomRepositoryLocation(fileIn(file), customLocation);
        manager->setInstanceID(instanceID);
        // Comes last, because it opens the file chosen above and writes the start-up records with
        // the id set above. An empty schema path selects the default schema.
        manager->initializeObjectManager(std::string(), repositoryName);
        return manager;
    }

    template <class T>
    static T read(ObjectManager& manager, const orq::ObjectHandle& object, const std::string& cls,
                  const std::string& property) {
        // T has to suit the property's type in the schema: the tests read ids as int64, flags as
        // int32 and names as strings.
        T value{};
        object.getPropertyValue(propertyOf(manager, cls, property), value);
        return value;
    }

    // Counts of the records written on connecting to a main repository. DatabaseProperties exists
    // once per file; MinMaxOrderIndex and InstanceID exist once per instance id.
    struct StartupCounts {
        std::size_t databaseProperties, orderIndex, instances;
    };
    static StartupCounts startupCounts(ObjectManager& manager) {
        return {objectsOf(manager, names::DatabaseProperties).size(), objectsOf(manager, names::MinMaxOrderIndex).size(),
                objectsOf(manager, names::InstanceID).size()};
    }
};

TEST_F(ObjectManagerConnectionTest, NewMainDatabaseHoldsOneOfEachStartupRecord) {
    auto manager = connect("main.orq", 4242);
    const StartupCounts counts = startupCounts(*manager);
    EXPECT_EQ(counts.databaseProperties, 1u);
    EXPECT_EQ(counts.orderIndex, 1u);
    EXPECT_EQ(counts.instances, 1u);

    const auto properties = objectsOf(*manager, names::DatabaseProperties);
    const std::string id = read<std::string>(*manager, properties.front(), names::DatabaseProperties, names::IDLower);
    // The text form of a UUID: groups of 8, 4, 4, 4 and 12 hexadecimal digits with four dashes
    // make 36 characters. The first dash is at index 8 and the last at 8+1+4+1+4+1+4 = 23.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');

    const auto order = objectsOf(*manager, names::MinMaxOrderIndex);
    // names::InstanceID is used as a property name here and as a class name just below.
    EXPECT_EQ(read<std::int64_t>(*manager, order.front(), names::MinMaxOrderIndex, names::InstanceID), 4242);
    const auto instance = objectsOf(*manager, names::InstanceID);
    EXPECT_EQ(read<std::int64_t>(*manager, instance.front(), names::InstanceID, names::IDLower), 4242);
    EXPECT_EQ(read<std::int32_t>(*manager, instance.front(), names::InstanceID, names::IsWKPWorker), 0);
    EXPECT_EQ(read<std::int32_t>(*manager, instance.front(), names::InstanceID, names::IsClosed), 0);
}

TEST_F(ObjectManagerConnectionTest, ReconnectingTheSameInstanceAddsNoRecords) {
    auto manager = connect("main.orq", 7);
    manager->disconnect();
    manager->initializeObjectManager(std::string(), std::string());
    // With the connection before and the one after, this makes three returns to the same file
    // under id 7: a renewed initialisation, a move to the file already in use, and a second
    // manager. All of them must recognise the existing records.
    manager->setDatabaseLocation(fileIn("main.orq"));
    auto second = connect("main.orq", 7);
    const StartupCounts counts = startupCounts(*second);
    EXPECT_EQ(counts.databaseProperties, 1u);
    EXPECT_EQ(counts.orderIndex, 1u);
    EXPECT_EQ(counts.instances, 1u);
}

TEST_F(ObjectManagerConnectionTest, AnotherInstanceAddsItsOwnRecordsButSharesTheDatabaseId) {
    auto first = connect("main.orq", 7);
    auto second = connect("main.orq", 8);
    const StartupCounts counts = startupCounts(*second);
    EXPECT_EQ(counts.databaseProperties, 1u);
    // One order index for instance 7 and one for instance 8, while both use the single
    // DatabaseProperties record of the file.
    EXPECT_EQ(counts.orderIndex, 2u);
    EXPECT_EQ(counts.instances, 2u);
}

TEST_F(ObjectManagerConnectionTest, WorkerProcessMarksItsInstanceRecord) {
    svSetWorkerMode(true);
    auto manager = connect("worker.orq", 9);
    // The mode matters while connecting, when the record is written, so it can be switched back
    // before the record is read.
    svSetWorkerMode(false);
    const auto instance = objectsOf(*manager, names::InstanceID);
    ASSERT_EQ(instance.size(), 1u);
    EXPECT_EQ(read<std::int32_t>(*manager, instance.front(), names::InstanceID, names::IsWKPWorker), 1);
}

TEST_F(ObjectManagerConnectionTest, ViewRepositoryNameWritesNoStartupRecords) {
    // The main schema under the view repository's name: its package is not
    // the main one, so nothing is written.
    auto manager = connect("named_view.orq", 3, "kiv_view");
    const StartupCounts counts = startupCounts(*manager);
    EXPECT_EQ(counts.databaseProperties, 0u);
    EXPECT_EQ(counts.orderIndex, 0u);
    EXPECT_EQ(counts.instances, 0u);

    // The instance's own view manager, which uses the same package name; its directory must have
    // stayed empty too.
    ObjectManager* view = kiv::KIVInstance::getInstance()->getViewObjectManager();
    EXPECT_TRUE(objectsOf(*view, names::UUIDTypePair, "kiv_view").empty());
}

TEST_F(ObjectManagerConnectionTest, CustomLocationWithEmptyNameGetsTheSchemasOwnPackage) {
    auto manager = connect("custom.orq", 11, std::string(), true);
    const StartupCounts counts = startupCounts(*manager);
    EXPECT_EQ(counts.databaseProperties, 1u);
    EXPECT_EQ(counts.orderIndex, 1u);
    EXPECT_EQ(counts.instances, 1u);
    // Objects made at a custom location are entered in the object-id directory.
    const auto directory = objectsOf(*manager, names::UUIDTypePair);
    // Of the three start-up records only the order index is entered, so there is one row, carrying
    // that record's class name and id.
    ASSERT_EQ(directory.size(), 1u);
    EXPECT_EQ(read<std::string>(*manager, directory.front(), names::UUIDTypePair, names::ClassLower),
              names::MinMaxOrderIndex);
    EXPECT_EQ(read<std::int32_t>(*manager, directory.front(), names::UUIDTypePair, names::IDLower),
              objectsOf(*manager, names::MinMaxOrderIndex).front().getID());
}

TEST_F(ObjectManagerConnectionTest, ExplicitLocationThroughTheInstanceGetsStartupRecords) {
    ObjectManager* manager =
        kiv::KIVInstance::getInstance()->getObjectManager(ObjectManager::getSchemaPath(""), fileIn("explicit.orq"));
    EXPECT_EQ(manager->getDatabaseLocation(), fileIn("explicit.orq"));
    EXPECT_EQ(startupCounts(*manager).instances, 1u);
}

TEST_F(ObjectManagerConnectionTest, NewInstanceRemovesClosedInstancesWithoutRunsBeforeWritingItsRecord) {
    {
        auto old = connect("shared.orq", 21);
        // Marks the record of instance 21 as closed in the file. The manager ends with this block,
        // and the mark remains for the next connections to find.
        old->setInstanceClosed();
        const auto record = objectsOf(*old, names::InstanceID);
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(read<std::int32_t>(*old, record.front(), names::InstanceID, names::IsClosed), 1);
    }
    auto reopened = connect("shared.orq", 21);  // the same instance again: removes nothing
    EXPECT_EQ(startupCounts(*reopened).instances, 1u);

    // Id 22 is new to this file, so connecting first clears away closed instances that have no
    // runs. Instance 21 loses its instance record and its order index, although reopened is still
    // connected under that id. Without the clearing, the checks below would find two of each.
    auto current = connect("shared.orq", 22);
    const auto instances = objectsOf(*current, names::InstanceID);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(read<std::int64_t>(*current, instances.front(), names::InstanceID, names::IDLower), 22);
    const auto order = objectsOf(*current, names::MinMaxOrderIndex);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(read<std::int64_t>(*current, order.front(), names::MinMaxOrderIndex, names::InstanceID), 22);
}

TEST_F(ObjectManagerConnectionTest, SetInstanceClosedInStandaloneRuntimeChangesNothing) {
    svSetStandaloneMode(true);
    auto manager = connect("rtk.orq", 5);
    manager->setInstanceClosed();
    const auto record = objectsOf(*manager, names::InstanceID);
    // The same call stores 1 in the test above; in standalone mode the record keeps its 0.
    EXPECT_EQ(read<std::int32_t>(*manager, record.front(), names::InstanceID, names::IsClosed), 0);
}

TEST_F(ObjectManagerConnectionTest, ConnectionPragmasAreInForce) {
    auto manager = connect("pragmas.orq", 1);
    // In SQLite's terms, synchronous 0 is OFF and temp_store 2 is MEMORY. A positive cache_size
    // counts pages, so 2000 pages of 4096 bytes allow 8192000 bytes. Values are compared as text.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"journal_mode", "truncate"}, {"synchronous", "0"}, {"temp_store", "2"},
        {"page_size", "4096"},        {"cache_size", "2000"},
    };
    rowvault::Database& db = manager->getRepository()->getDB();
    for (const auto& [pragma, value] : expected) EXPECT_EQ(db.pragmaValue(pragma), value) << pragma;
}

TEST_F(ObjectManagerConnectionTest, InMemoryDatabaseKeepsItsJournalInMemory) {
    auto manager = std::make_unique<ObjectManager>();
    manager->setCustomRepositoryLocation(kiv::CustomnStorageMgr::inMemoryLocation(), false);
    manager->setInstanceID(1);
    manager->initializeObjectManager(std::string(), std::string());
    // SQLite accepts only memory or off as the journal mode of an in-memory database, so the
    // truncate mode used for files cannot apply here.
    EXPECT_EQ(manager->getRepository()->getDB().pragmaValue("journal_mode"), "memory");
}

TEST_F(ObjectManagerConnectionTest, FileJournalIsOnDiskAndDiskJournalingSwitchesItToDelete) {
    kiv::KIVInstance& instance = *kiv::KIVInstance::getInstance();
    ObjectManager* manager = instance.getObjectManager(std::string(), std::string());
    const fs::path file(intl::to_string(manager->getDatabaseLocation()));
    // SQLite keeps the rollback journal next to the database, under the same name with this
    // suffix.
    const fs::path journal(file.string() + "-journal");

    // The page size is in the file header (bytes 16-17, big-endian).
    std::ifstream in(file, std::ios::binary);
    unsigned char header[18] = {};
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    // The bytes 0x10 and 0x00 give (16 << 8) | 0 = 4096. The header starts out zeroed, so a read
    // that fails gives 0 and the check does not pass.
    EXPECT_EQ((header[16] << 8) | header[17], 4096);

    // Looks for the journal from inside the transaction, after a write, because that is when it
    // must be on disk in both modes. If the body fails before the look, exists stays false and the
    // caller's expectation fails.
    auto journalDuringWrite = [&] {
        bool exists = false;
        pndiag::util::diagnostics diagnostics;
        manager->safeTransaction(
            [&] {
                orq::Repository& repository = *manager->getRepository();
                repository.createObject(repository.metamodel().findPackage("kiv").findClass(names::RunNameTemplate));
                exists = fs::exists(journal);
            },
            diagnostics);
        return exists;
    };
    // Every connection of the instance is switched, also those of other
    // threads and of other repositories.
    ObjectManager* otherThreads = nullptr;
    // The thread serves to obtain a separate connection to the same repository. The join sets the
    // pointer before the list below copies it.
    std::thread([&] { otherThreads = instance.getObjectManager(std::string(), std::string()); }).join();
    const std::vector<ObjectManager*> connections = {manager, otherThreads, instance.getViewObjectManager()};
    auto journalModes = [&] {
        std::vector<std::string> modes;
        pndiag::util::diagnostics diagnostics;
        // The list includes a connection obtained on another thread, so the modes are read inside
        // the evaluation that guards against concurrent use, and not directly.
        ObjectManager::staticThreadSafeEval(
            [&] {
                for (ObjectManager* m : connections) {
                    modes.push_back(m->getRepository()->getDB().pragmaValue("journal_mode"));
                }
            },
            diagnostics);
        kiv::checkTransactionDiagnostics(diagnostics);
        return modes;
    };
    // Truncate cuts the journal file to zero length when a transaction ends, delete removes the
    // file. Both therefore show it on disk during a write.
    const std::vector<std::string> truncate(connections.size(), "truncate");
    const std::vector<std::string> disk(connections.size(), "delete");

    EXPECT_EQ(journalModes(), truncate);
    EXPECT_TRUE(journalDuringWrite());
    {
        kiv::ScopedDiskJournaling scoped;
        EXPECT_EQ(journalModes(), disk);
        EXPECT_TRUE(journalDuringWrite());
    }
    // The destructor leaves the connections on disk journaling.
    EXPECT_EQ(journalModes(), disk);
    EXPECT_TRUE(journalDuringWrite());
}

TEST_F(ObjectManagerConnectionTest, SchemaPathOfEmptyAndDefaultNameAgree) {
    EXPECT_EQ(ObjectManager::getSchemaPath(""), ObjectManager::getSchemaPath("schema.xml"));
    const fs::path path(ObjectManager::getSchemaPath(""));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(path.parent_path(), fs::path(svTessaronRoot()) / "toolbox/shared/kivstore/schema");
}

TEST_F(ObjectManagerConnectionTest, StandaloneRuntimePrefersItsOwnSchemaFolderWhenTheFileIsThere) {
    const fs::path root = tmp() / "root";
    fs::create_directories(root / "toolbox/shared/kivstore/schema");
    fs::create_directories(root / "rtk/toolbox/shared/kivstore/schema");
    // Only the main schema file is placed in the standalone folder. The choice is made per file:
    // schema.xml comes from there, while the view schema falls back to the general folder. That
    // file is in neither folder, so the fallback path is returned without the file being there.
    std::ofstream(root / "rtk/toolbox/shared/kivstore/schema/schema.xml") << "<Metamodel/>";
    svSetTessaronRoot(root.string());
    svSetStandaloneMode(true);
    EXPECT_EQ(fs::path(ObjectManager::getSchemaPath("")), root / "rtk/toolbox/shared/kivstore/schema/schema.xml");
    EXPECT_EQ(fs::path(ObjectManager::getSchemaPath("kiv_view_schema.xml")),
              root / "toolbox/shared/kivstore/schema/kiv_view_schema.xml");
}

TEST_F(ObjectManagerConnectionTest, SetDatabaseLocationReconnectsWithTheDefaultSchema) {
    auto manager = std::make_unique<ObjectManager>(fileIn("view_first.orq"));
    manager->initializeObjectManager(ObjectManager::getSchemaPath("kiv_view_schema.xml"), "kiv_view");
    EXPECT_FALSE(manager->isMainORQ());
    // Takes a location and no schema, so the manager leaves the view schema for the default one.
    // It then counts as a main repository, and the new file gets the start-up records.
    manager->setDatabaseLocation(fileIn("moved.orq"));
    EXPECT_TRUE(manager->isMainORQ());
    EXPECT_EQ(manager->getDatabaseLocation(), fileIn("moved.orq"));
    EXPECT_EQ(startupCounts(*manager).instances, 1u);
    EXPECT_FALSE(manager->getMetamodelVersion().empty());
}

TEST_F(ObjectManagerConnectionTest, DefaultLocationIsAFreshTemporaryOrqFile) {
    // Neither manager is initialised: location and id are settled at construction, and must differ
    // between the two.
    ObjectManager a, b;
    const fs::path pa(intl::to_string(a.getDatabaseLocation()));
    EXPECT_EQ(pa.extension(), ".orq");
    EXPECT_EQ(pa.parent_path(), tmp());
    EXPECT_NE(a.getDatabaseLocation(), b.getDatabaseLocation());
    EXPECT_NE(a.getID(), b.getID());
    EXPECT_EQ(a.getInstanceID(), 0u);
    // Replaces the instance id, which is 0 until something sets it, with SBOLT_INSTANCE_ID.
    a.setIsSwiftboltProcess();
    EXPECT_TRUE(a.getIsSwiftboltProcess());
    EXPECT_EQ(a.getInstanceID(), ObjectManager::SBOLT_INSTANCE_ID);
}

TEST_F(ObjectManagerConnectionTest, VacuumOfAnUnconnectedManagerReturnsNormally) {
    ObjectManager manager;
    // There is no connection to compact, so the call has to return without throwing.
    manager.vacuumORQ();
    SUCCEED();
}

TEST_F(ObjectManagerConnectionTest, WholeRepositoryFileSaveAndLoadReachTheSerializer) {
    // Saving fails because the target folder does not exist, and loading because out.dat was never
    // written. The two different error ids show that each call got as far as the matching file
    // operation and that its failure reaches the caller.
    auto manager = connect("main.orq", 1);
    for (bool saving : {true, false}) {
        try {
            if (saving) {
                manager->save(fileIn("no_such_folder/out.dat"), "");
            } else {
                manager->load(fileIn("out.dat"), "");
            }
            FAIL() << "reported success";
        } catch (const pndiag::except::ExceptionWithCauses& e) {
            EXPECT_EQ(e.GetID(), saving ? "kivstore:kvr:CouldNotWriteToVexFile" : "kivstore:kvr:CouldNotReadVexFile");
        }
    }
}

TEST_F(ObjectManagerConnectionTest, SqlLogsCoverConnectionsOpenedAfterTheSwitch) {
    const fs::path previous = fs::current_path();
    // The log files are named relative to the working directory, so the test moves to its own
    // folder first to have them created there.
    fs::current_path(tmp());
    auto before = connect("before.orq", 1);
    ObjectManager::enableDBTrace();
    ObjectManager::enableDBProfile();
    // Connected after both switches. Connecting runs SQL of its own, which is enough to give each
    // log at least one line.
    auto after = connect("after.orq", 1);
    // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave
    // later tests in the wrong folder.
    fs::current_path(previous);

    std::ifstream trace(tmp() / "dbtrace_log.txt");
    std::ifstream profile(tmp() / "dbprofile_log.txt");
    std::string line;
    ASSERT_TRUE(std::getline(trace, line));
    EXPECT_FALSE(line.empty());
    ASSERT_TRUE(std::getline(profile, line));
    const std::size_t tab = line.find("s\t");
    ASSERT_NE(tab, std::string::npos) << line;
    // The duration ends in "s" and a tab, and the dot must stand five places before that "s". In
    // 0.0012s the "s" is at index 6 and the dot at 6 - 5 = 1, which leaves four decimals between
    // them.
    EXPECT_EQ(line.find('.'), tab - 5) << line;  // seconds with 4 decimals
}

}  // namespace

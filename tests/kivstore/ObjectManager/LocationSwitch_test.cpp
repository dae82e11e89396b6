/*
 * Tests what becomes of connected managers when their repository file changes. A refused move must
 * leave them connected at the old file with their records readable; a completed move must have the
 * old file removed at shut-down. Some tests move one manager with setDatabaseLocation, others go
 * through the instance, which moves the managers of several threads together. expectConnectedAt is
 * the shared check after a refusal.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>

#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RaisedId.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;
using kiv::ObjectManager;

const char* const kConnectionFailure = "PNDD:pndd:DictFuncThrewStdException";

class LocationSwitchTest : public kivtest::RepositoryEnv {
protected:
    static KIVInstance& instance() { return *KIVInstance::getInstance(); }
    static ObjectManager* mainManager() { return instance().getObjectManager(std::string(), std::string()); }
    static std::string defaultSchema() { return ObjectManager::getSchemaPath(std::string()); }
    static fs::path persistentPath() { return fs::path(intl::to_string(ObjectManager::getPersistentORQlocation())); }
    static fs::path pathOf(const ObjectManager& manager) { return fs::path(intl::to_string(manager.getDatabaseLocation())); }
    // An empty location stands for the persistent file, as the shut-down test confirms by
    // comparing the paths.
    static void moveToPersistentFile() {
        instance().connectObjectManagersToORQ(std::u16string(), defaultSchema(), std::string());
    }
    // The instance keeps managers by thread, so a short-lived thread obtains another one. The join
    // makes sure the pointer is set before it is returned; tests go on using the manager after its
    // thread has ended.
    static ObjectManager* managerOfNewThread() {
        ObjectManager* manager = nullptr;
        std::thread([&] { manager = mainManager(); }).join();
        return manager;
    }
    // Connected, at the path, and its start-up records still readable.
    static void expectConnectedAt(ObjectManager& manager, const fs::path& path) {
        EXPECT_EQ(pathOf(manager), path);
        EXPECT_TRUE(manager.getRepository()->isOpen());
        EXPECT_EQ(objectsOf(manager, kiv::strings::DatabaseProperties).size(), 1u);
    }
};

// Tried on every attempt, so this one costs the ten attempts' pauses.
TEST_F(LocationSwitchTest, ManagerMovedToAFileThatIsNotADatabaseStaysConnectedWhereItWas) {
    ObjectManager manager;
    manager.setCustomRepositoryLocation(intl::to_ustring((tmp() / "mine.orq").string()), false);
    manager.initializeObjectManager(std::string(), std::string());
    const fs::path garbage = tmp() / "garbage.orq";
    // The temporary stream closes at the end of this statement, so all 8192 bytes are in the file
    // before the move is tried. The size check at the end shows that the refused move did not
    // change its length.
    std::ofstream(garbage) << std::string(8192, 'x');

    EXPECT_EQ(kivtest::raisedId([&] { manager.setDatabaseLocation(intl::to_ustring(garbage.string())); }),
              kConnectionFailure);
    expectConnectedAt(manager, tmp() / "mine.orq");
    EXPECT_EQ(fs::file_size(garbage), 8192u);
}

TEST_F(LocationSwitchTest, RepositoryThatCannotMoveKeepsItsFileAndRememberedLocation) {
    ObjectManager* main = mainManager();
    const fs::path before = pathOf(*main);
    const fs::path target = tmp() / "target.orq";
    std::ofstream(target) << "";
    // Makes the persistent path a symbolic link to the empty target, which the move has to refuse
    // as a connection failure.
    fs::create_symlink(target, persistentPath());

    EXPECT_EQ(kivtest::raisedId([] { moveToPersistentFile(); }), kConnectionFailure);
    expectConnectedAt(*main, before);
    // A manager made after the failure shows which location the instance remembers: it must open
    // the old file.
    expectConnectedAt(*managerOfNewThread(), before);
}

TEST_F(LocationSwitchTest, ManagersMovedBeforeOneThatFailsGoBack) {
    // The second manager to reach the new file fails after it opened: a
    // manager of another instance id runs the new-instance hooks there too.
    static std::atomic<bool> armed{false};
    // Static because the hook stays registered after the test returns and would otherwise refer to
    // dead locals.
    static std::atomic<int> calls{0};
    kiv::GatewayHooks::addNewInstanceHook([](ObjectManager&) {
        // Counts only while armed. The first run makes calls 1 and passes, the second makes it 2
        // and throws; later runs, from 3 on, pass, so the managers can go back without being
        // stopped by this hook.
        if (armed.load() && ++calls == 2) throw std::runtime_error("refused by the test");
    });
    ObjectManager* main = mainManager();
    ObjectManager* other = managerOfNewThread();
    other->setInstanceID(main->getInstanceID() + 1);
    const fs::path before = pathOf(*main);
    ASSERT_EQ(pathOf(*other), before);

    armed = true;
    EXPECT_THROW(moveToPersistentFile(), std::runtime_error);
    armed = false;
    EXPECT_GE(calls.load(), 2);
    expectConnectedAt(*main, before);
    expectConnectedAt(*other, before);
    expectConnectedAt(*managerOfNewThread(), before);
}

TEST_F(LocationSwitchTest, ShutDownRemovesTheFileLeftBehindByAMoveToThePersistentFile) {
    ObjectManager* main = mainManager();
    const fs::path before = pathOf(*main);
    moveToPersistentFile();
    ASSERT_EQ(pathOf(*main), persistentPath());
    ASSERT_TRUE(fs::exists(before));
    instance().uninit();
    EXPECT_FALSE(fs::exists(before));
    EXPECT_FALSE(fs::exists(persistentPath()));
}

TEST_F(LocationSwitchTest, DisconnectedManagerReportsItsRepositoryAsNotOpen) {
    ObjectManager* main = mainManager();
    main->disconnect();
    EXPECT_EQ(kivtest::raisedId([&] { main->createObject(kiv::strings::DatabaseProperties, false); }),
              "orq:store:NotOpen");
}

}  // namespace

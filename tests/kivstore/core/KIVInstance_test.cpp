/*
 * Exercises the process-wide KIVInstance: which manager a thread is given, where the repository
 * files lie, and what closing, deleting and profiling do to them. A thread gets its own manager,
 * but the first one fixes a location that later managers reuse, even after the first is removed.
 * Results are read from the file system, from the objects stored in the repository and from the
 * instance's flags. Several tests count managers from zero or expect no main thread yet, so they
 * need an instance untouched by earlier tests.
 */
#include "kivstore/core/KIVInstance.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hostsvc/sv.hpp>
#include <intl/convert.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;
using kiv::ObjectManager;

class KIVInstanceTest : public kivtest::RepositoryEnv {
protected:
    static KIVInstance& instance() { return *KIVInstance::getInstance(); }
    static ObjectManager* mainManager() { return instance().getObjectManager(std::string(), std::string()); }
    static std::string defaultSchema() { return ObjectManager::getSchemaPath(std::string()); }
    static fs::path pathOf(const ObjectManager& manager) { return fs::path(intl::to_string(manager.getDatabaseLocation())); }
};

// ---- The manager map ----

TEST_F(KIVInstanceTest, RequestsOnOneThreadShareTheManagerWhateverNameOrEmptyPath) {
    ObjectManager* first = mainManager();
    struct Case {
        const char* what;
        ObjectManager* manager;
    };
    // The requests run while the list is built, after first exists, so a differing pointer would
    // mean a second manager on this thread. The repository name does not tell managers apart here.
    const std::vector<Case> cases = {
        {"again", mainManager()},
        {"default schema path", instance().getObjectManager(defaultSchema(), std::string())},
        {"other repository name", instance().getObjectManager(defaultSchema(), std::string("other"))},
        {"empty explicit location", instance().getObjectManager(defaultSchema(), std::u16string())},
    };
    for (const Case& c : cases) EXPECT_EQ(c.manager, first) << c.what;
    EXPECT_EQ(first->getInstanceID(), instance().getInstanceID());
    EXPECT_TRUE(first->isMainORQ());
}

TEST_F(KIVInstanceTest, AnotherThreadGetsItsOwnManagerOnTheSameFile) {
    ObjectManager* mine = mainManager();
    ObjectManager* theirs = nullptr;
    // Joined at once, so theirs can be read without a lock. It is used after its thread has ended,
    // so a manager has to outlive the thread it was made for.
    std::thread([&] { theirs = mainManager(); }).join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->getDatabaseLocation(), mine->getDatabaseLocation());
    EXPECT_TRUE(fs::is_regular_file(pathOf(*mine)));
}

TEST_F(KIVInstanceTest, RememberedLocationWinsOverAnExplicitOneOnAnotherThread) {
    ObjectManager* mine = mainManager();
    ObjectManager* theirs = nullptr;
    const std::u16string elsewhere = intl::to_ustring((tmp() / "elsewhere.orq").string());
    // Asked from a thread that has no manager yet, so it is the remembered location that decides
    // and not an existing manager.
    std::thread([&] { theirs = instance().getObjectManager(defaultSchema(), elsewhere); }).join();
    EXPECT_EQ(theirs->getDatabaseLocation(), mine->getDatabaseLocation());
    // The given path was not even opened for a moment and left behind.
    EXPECT_FALSE(fs::exists(tmp() / "elsewhere.orq"));
}

TEST_F(KIVInstanceTest, ViewRepositoryHasItsOwnManagerAndFile) {
    ObjectManager* main = mainManager();
    ObjectManager* view = instance().getViewObjectManager();
    EXPECT_NE(view, main);
    EXPECT_NE(view->getDatabaseLocation(), main->getDatabaseLocation());
    EXPECT_EQ(view->getSchemaLocation(), ObjectManager::getSchemaPath("kiv_view_schema.xml"));
    EXPECT_FALSE(view->isMainORQ());
}

TEST_F(KIVInstanceTest, ManagerThatFailsToConnectIsNotKept) {
    // A schema whose main package lacks the start-up classes: the file opens,
    // the start-up records fail.
    const fs::path schema = tmp() / "broken_schema.xml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the schema is read.
    std::ofstream(schema) << "<Metamodel metamodelVersion=\"1\"><Package name=\"kiv\"><Class name=\"Other\"/>"
                             "</Package></Metamodel>";
    try {
        instance().getObjectManager(schema.string(), std::string());
        FAIL() << "connection succeeded";
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "kivstore:kvr:NoSuchObjectType");
    }
    int managers = 0;
    instance().forEachObjectManager([&](ObjectManager&) { ++managers; });
    // The manager was partly set up when its start-up records failed. Were it kept, the next
    // request on this thread could be given that one instead of a new attempt.
    EXPECT_EQ(managers, 0);

    // Puts the working schema at the same path, so the second request differs from the failed one
    // in the file's content alone.
    fs::copy_file(defaultSchema(), schema, fs::copy_options::overwrite_existing);
    ObjectManager* manager = instance().getObjectManager(schema.string(), std::string());
    EXPECT_EQ(objectsOf(*manager, kiv::strings::DatabaseProperties).size(), 1u);
}

TEST_F(KIVInstanceTest, RemoveObjectManagerKeepsTheRememberedLocation) {
    ObjectManager* first = mainManager();
    // Copied before the removal, since first must not be used after it.
    const std::u16string location = first->getDatabaseLocation();
    instance().removeObjectManager(KIVInstance::currentThreadId(), std::string(), std::u16string());
    ObjectManager* second = mainManager();
    // The pointers are not compared, because a new manager may be placed at the address of the old
    // one.
    EXPECT_EQ(second->getDatabaseLocation(), location);
}

TEST_F(KIVInstanceTest, CreateORQfilesOnMainThreadOpensOnceAndKeepsFirstCaller) {
    // No thread counts as the main one until createORQfilesOnMainThread records it.
    EXPECT_FALSE(KIVInstance::isMainThread());
    instance().createORQfilesOnMainThread();
    EXPECT_TRUE(KIVInstance::isMainThread());
    int managers = 0;
    instance().forEachObjectManager([&](ObjectManager&) { ++managers; });
    EXPECT_EQ(managers, 2);

    // Starts as true, so the check below fails if the thread does not write it.
    bool otherIsMain = true;
    std::thread([&] {
        instance().createORQfilesOnMainThread();
        otherIsMain = KIVInstance::isMainThread();
    }).join();
    // The second caller neither becomes the main thread nor takes that role from the first.
    EXPECT_FALSE(otherIsMain);
    EXPECT_TRUE(KIVInstance::isMainThread());
}

TEST_F(KIVInstanceTest, SwiftboltProcessOpensNothingButRecordsMainThread) {
    instance().setIsSwiftboltProcess(nullptr, false);
    EXPECT_TRUE(instance().isSwiftboltProcess());
    instance().createORQfilesOnMainThread();
    EXPECT_TRUE(KIVInstance::isMainThread());
    int managers = 0;
    instance().forEachObjectManager([&](ObjectManager&) { ++managers; });
    EXPECT_EQ(managers, 0);
    // Opening was skipped, but a manager can still be requested, and it carries a fixed id instead
    // of a generated one.
    EXPECT_EQ(mainManager()->getInstanceID(), ObjectManager::SBOLT_INSTANCE_ID);
}

// ---- Closing ----

TEST_F(KIVInstanceTest, UninitClosesRemovesFilesAndKeepsRememberedLocations) {
    ObjectManager* main = mainManager();
    ObjectManager* view = instance().getViewObjectManager();
    // Paths and location are copied now, because main and view must not be used once uninit has
    // closed them.
    const fs::path mainFile = pathOf(*main);
    const fs::path viewFile = pathOf(*view);
    const std::u16string mainLocation = main->getDatabaseLocation();
    const fs::path tempFolder(intl::to_string(instance().getTempStorageLocation()));
    ASSERT_TRUE(fs::is_directory(tempFolder));
    ASSERT_TRUE(fs::exists(mainFile));

    instance().uninit();

    EXPECT_FALSE(instance().isRepositoryLoaded());
    EXPECT_FALSE(instance().hasObjMgrBeenCreated());
    EXPECT_TRUE(KIVInstance::getShutdownInProgress());
    EXPECT_FALSE(fs::exists(mainFile));
    EXPECT_FALSE(fs::exists(viewFile));
    EXPECT_FALSE(fs::exists(tempFolder));
    // Later requests still make managers, at the remembered place; but
    // transactions no longer run.
    ObjectManager* again = mainManager();
    EXPECT_EQ(again->getDatabaseLocation(), mainLocation);
    bool ran = false;
    pndiag::util::diagnostics diagnostics;
    again->safeTransaction([&] { ran = true; }, diagnostics);
    EXPECT_FALSE(ran);
    // A refused transaction is silent: the body is skipped, nothing is thrown and no diagnostic is
    // added.
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(KIVInstanceTest, SetInstanceClosedClosesOnlyOnceAManagerWasMade) {
    instance().setInstanceClosed();
    // With no manager made yet the call changes nothing, and the repository still counts as loaded
    // although no file was opened.
    EXPECT_TRUE(instance().isRepositoryLoaded());

    // Making the manager is what lets the same call take effect the second time.
    const fs::path mainFile = pathOf(*mainManager());
    instance().setInstanceClosed();
    EXPECT_FALSE(instance().isRepositoryLoaded());
    EXPECT_FALSE(fs::exists(mainFile));
}

TEST_F(KIVInstanceTest, TemporaryFolderIsMadeOnceAndRemovedByClean) {
    const std::u16string folder = instance().getTempStorageLocation();
    EXPECT_EQ(instance().getTempStorageLocation(), folder);
    const fs::path path(intl::to_string(folder));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.parent_path(), tmp());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the folder name begins with the instance id.
    EXPECT_EQ(path.filename().string().rfind(std::to_string(instance().getInstanceID()), 0), 0u);

    std::u16string fromOtherThread;
    std::thread([&] { fromOtherThread = instance().getTempStorageLocation(); }).join();
    EXPECT_EQ(fromOtherThread, folder);

    instance().cleanTempStorage();
    EXPECT_FALSE(fs::exists(path));
    // Cleaning removes the folder but not the remembered path, so the same path is returned
    // afterwards.
    EXPECT_EQ(instance().getTempStorageLocation(), folder);
}

// ---- Leftover persistent file ----

TEST_F(KIVInstanceTest, FirstManagerRequestDeletesLeftoverPersistentFile) {
    const fs::path persistent(intl::to_string(ObjectManager::getPersistentORQlocation()));
    std::ofstream(persistent) << "left by an earlier process";
    // Obtaining the instance leaves the file alone, as the next line checks; the deletion comes
    // with the first manager request.
    instance();
    EXPECT_TRUE(ObjectManager::persistentORQExists());
    mainManager();
    EXPECT_FALSE(fs::exists(persistent));
}

TEST_F(KIVInstanceTest, SwiftboltProcessKeepsLeftoverPersistentFile) {
    const fs::path persistent(intl::to_string(ObjectManager::getPersistentORQlocation()));
    std::ofstream(persistent) << "left by an earlier process";
    // Has to come before the first manager request, which is the point where the file would be
    // deleted.
    instance().setIsSwiftboltProcess(nullptr, false);
    mainManager();
    EXPECT_TRUE(fs::exists(persistent));
}

TEST_F(KIVInstanceTest, LeftoverLinkAtPersistentPathIsNotFollowedOrDeleted) {
    const fs::path persistent(intl::to_string(ObjectManager::getPersistentORQlocation()));
    const fs::path target = tmp() / "precious.txt";
    std::ofstream(target) << "someone's data";
    fs::create_symlink(target, persistent);
    instance();
    // A link at the path counts as a leftover, so the deletion is considered and has to stop at
    // the kind of file it finds.
    EXPECT_TRUE(ObjectManager::persistentORQExists());
    mainManager();
    // is_symlink looks at the link itself and exists at the target, so the two checks together
    // show that both are still there.
    EXPECT_TRUE(fs::is_symlink(persistent));
    EXPECT_TRUE(fs::exists(target));
}

// ---- Notifiers ----

struct CountingNotifier : KIVInstance::CreateNotifier {
    explicit CountingNotifier(std::atomic<int>& calls) : calls(calls) {}
    void notify() override { ++calls; }
    // Refers to a counter owned by the test, which can be read without touching the notifier after
    // it is handed over. It is atomic because notify may run on another thread.
    std::atomic<int>& calls;
};

TEST_F(KIVInstanceTest, NotifierWaitsForTheNextManagerOfAnyThreadThenRunsAtOnce) {
    std::atomic<int> early{0};
    std::atomic<int> late{0};
    KIVInstance::registerCreateNotifier(new CountingNotifier(early));
    EXPECT_EQ(early.load(), 0);
    // Another thread and the view repository, so the notifier is bound neither to the registering
    // thread nor to the main repository.
    std::thread([] { KIVInstance::getInstance()->getViewObjectManager(); }).join();
    EXPECT_EQ(early.load(), 1);
    mainManager();
    // A notifier runs once; making a further manager does not call it again.
    EXPECT_EQ(early.load(), 1);

    KIVInstance::registerCreateNotifier(new CountingNotifier(late));
    // A manager has already been made, so registration itself makes the call.
    EXPECT_EQ(late.load(), 1);
}

TEST_F(KIVInstanceTest, UnregisteredNotifiersAreNeverCalled) {
    std::atomic<int> calls{0};
    KIVInstance::registerCreateNotifier(new CountingNotifier(calls));
    KIVInstance::unregisterAllNotifiers();
    mainManager();
    EXPECT_EQ(calls.load(), 0);
}

// ---- Worker requests ----

TEST_F(KIVInstanceTest, WorkerRequestQueuesAreHandedOutOnceInArrivalOrder) {
    instance().requestSignalListFromWorker(3);
    instance().requestSignalDataFromWorker(5, true);
    instance().requestSignalDataFromWorker(6, false);
    instance().requestSignalListFromWorker(3);
    instance().requestSignalDataFromWorker(7, true);

    std::vector<std::int32_t> lists, flagged, plain;
    instance().popRequestSignalAndDataListFromWorker(lists, flagged, plain);
    // The repeated request for 3 is kept; duplicates are not merged.
    EXPECT_EQ(lists, (std::vector<std::int32_t>{3, 3}));
    // The flag sorts the data requests into two lists, and each keeps its order of arrival: 5 and
    // 7 came with true, 6 with false.
    EXPECT_EQ(flagged, (std::vector<std::int32_t>{5, 7}));
    EXPECT_EQ(plain, (std::vector<std::int32_t>{6}));

    // The vectors still hold the first results, so this also shows that they are replaced and not
    // appended to.
    instance().popRequestSignalAndDataListFromWorker(lists, flagged, plain);
    EXPECT_TRUE(lists.empty());
    EXPECT_TRUE(flagged.empty());
    EXPECT_TRUE(plain.empty());
}

// ---- Host-interpreter transactions ----

TEST_F(KIVInstanceTest, HostTransactionMarkBelongsToOtherThreadsAndIsCountedAcrossThreads) {
    EXPECT_FALSE(KIVInstance::getTranactionWithHVMInProgress());
    {
        kiv::TransactionWithHVMGuard own;
        // A thread's own guard does not count for itself; otherwise it would wait for a mark that
        // it alone can clear.
        EXPECT_FALSE(KIVInstance::getTranactionWithHVMInProgress());
    }

    std::atomic<int> stage{0};
    std::atomic<bool> releaseFirst{false}, releaseSecond{false};
    auto holder = [&](std::atomic<bool>& release) {
        kiv::TransactionWithHVMGuard guard;
        // Raised after the guard is constructed, so a stage of 2 means that both marks are set.
        ++stage;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // std::thread copies its arguments and an atomic cannot be copied, hence std::ref.
    std::thread first(holder, std::ref(releaseFirst));
    std::thread second(holder, std::ref(releaseSecond));
    while (stage < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(KIVInstance::getTranactionWithHVMInProgress());

    releaseFirst = true;
    // The join makes sure that the first guard is destroyed before the mark is read again; the
    // second guard must still keep it up.
    first.join();
    EXPECT_TRUE(KIVInstance::getTranactionWithHVMInProgress()) << "the first guard cleared the second's mark";

    releaseSecond = true;
    second.join();
    EXPECT_FALSE(KIVInstance::getTranactionWithHVMInProgress());
}

// ---- Profiling flags ----

TEST_F(KIVInstanceTest, ProfilingSettingIsStoredAndAppliedOnStart) {
    KIVInstance::setIsProfilingEnabled(true);
    // Storing the setting does not switch the running flag; startProfilingIfEnabled does that from
    // the stored value.
    EXPECT_FALSE(KIVInstance::getIsProfilingEnabled());
    KIVInstance::startProfilingIfEnabled();
    EXPECT_TRUE(KIVInstance::getIsProfilingEnabled());
    KIVInstance::stopProfiling();
    EXPECT_FALSE(KIVInstance::getIsProfilingEnabled());

    ObjectManager& main = *mainManager();
    const auto modes = objectsOf(main, kiv::strings::ProfilingMode);
    ASSERT_EQ(modes.size(), 1u);
    std::int32_t onOrOff = 0;
    modes.front().getPropertyValue(propertyOf(main, kiv::strings::ProfilingMode, kiv::strings::OnOrOff), onOrOff);
    // stopProfiling cleared the running flag but left the stored setting at 1.
    EXPECT_EQ(onOrOff, 1);

    KIVInstance::setIsProfilingEnabled(false);
    // A changed setting reuses the existing record, so the count stays at one.
    EXPECT_EQ(objectsOf(main, kiv::strings::ProfilingMode).size(), 1u);
}

// ---- Instance id ----

TEST_F(KIVInstanceTest, DeleteORQInWorkerGivesInstanceAndManagersOneNewIdAndFreshRecords) {
    ObjectManager& main = *mainManager();
    ObjectManager& view = *instance().getViewObjectManager();
    const std::uint64_t before = instance().getInstanceID();
    // Worker mode is switched on for deleteORQ alone and reset before the results are read.
    svSetWorkerMode(true);
    instance().deleteORQ();
    svSetWorkerMode(false);

    const std::uint64_t after = instance().getInstanceID();
    EXPECT_NE(after, before);
    // The managers made before the deletion take over the new id, so references to them stay
    // usable.
    EXPECT_EQ(main.getInstanceID(), after);
    EXPECT_EQ(view.getInstanceID(), after);
    const auto records = objectsOf(main, kiv::strings::InstanceID);
    // One record: the old one is gone and has not been joined by the new one.
    ASSERT_EQ(records.size(), 1u);
    std::int64_t id = 0;
    records.front().getPropertyValue(propertyOf(main, kiv::strings::InstanceID, kiv::strings::IDLower), id);
    // The property is a signed 64-bit integer, so the value is cast back to compare the same bits.
    EXPECT_EQ(static_cast<std::uint64_t>(id), after);
    EXPECT_EQ(objectsOf(main, kiv::strings::DatabaseProperties).size(), 1u);
}

TEST_F(KIVInstanceTest, DeleteORQEmptiesTheMainRepositoryInPlace) {
    ObjectManager& main = *mainManager();
    // On its temporary file, then on the persistent file at a path given after
    // the deletions fixed theirs (as a Swiftbolt set-up does).
    const fs::path given = tmp() / "given.orq";
    const std::vector<std::string> placements = {"temporary file", "persistent file"};
    for (const std::string& placement : placements) {
        if (placement == "persistent file") {
            ObjectManager::setMainORQFilePath(given.string());
            // Moves the existing managers to the path set just before, so main stays the same
            // object and is now on the persistent file.
            instance().connectObjectManagersToORQ(std::u16string(), defaultSchema(), std::string());
            ASSERT_TRUE(main.isPersistentORQ());
        }
        const std::u16string location = main.getDatabaseLocation();
        // Leaves a record that start-up does not create, so its absence after deleteORQ shows that
        // the repository was emptied.
        KIVInstance::setIsProfilingEnabled(true);
        ASSERT_EQ(objectsOf(main, kiv::strings::ProfilingMode).size(), 1u) << placement;

        instance().deleteORQ();

        EXPECT_EQ(main.getDatabaseLocation(), location) << placement;
        EXPECT_TRUE(objectsOf(main, kiv::strings::ProfilingMode).empty()) << placement;
        // The start-up records exist once again. Emptying without refilling would give 0 here, and
        // refilling without emptying would give 2.
        EXPECT_EQ(objectsOf(main, kiv::strings::DatabaseProperties).size(), 1u) << placement;
        EXPECT_EQ(objectsOf(main, kiv::strings::MinMaxOrderIndex).size(), 1u) << placement;
        EXPECT_EQ(objectsOf(main, kiv::strings::InstanceID).size(), 1u) << placement;
    }
    // The persistent file is emptied, not removed.
    EXPECT_TRUE(fs::is_regular_file(given));
}

}  // namespace

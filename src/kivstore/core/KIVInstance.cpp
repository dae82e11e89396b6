/*
 * Creates, shares, moves and deletes the repository managers of the process. A request goes
 * through getInstance to helperGetObjectManager, which finds or makes the calling thread's manager
 * under the instance mutex, connects it after leaving that locked block, and then wakes waiting
 * notifiers. The first manager for a schema path fixes its database file, and later ones open the
 * same file until connectObjectManagersToORQ moves them. Closing marks the instance closed before
 * it drops the managers and deletes their files. The mutex is recursive because these methods call
 * one another while holding it.
 */
#include "kivstore/core/KIVInstance.hpp"

#include <pthread.h>

#include <chrono>
#include <set>
#include <thread>

#include <fsys/FsysExceptionBase.hpp>
#include <fsys/operations.hpp>
#include <hostsvc/sv.hpp>
#include <cmdrelay/CmdRelay.hpp>
#include <hvm/Factory.hpp>
#include <intl/convert.hpp>
#include <tqutil/contextmgr.hpp>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/PersistentFile.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/IdGenerator.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"

namespace kiv {

namespace {

const char* const kViewRepositoryName = "kiv_view";
const char* const kViewSchemaFile = "kiv_view_schema.xml";
const char* const kInitializePreferences = "Pelorin.kiv.initializePreferences";

constexpr std::chrono::milliseconds kDeletionPause(500);
// How long one round of Mutex::lock serves the host's queue before it tries the lock again.
constexpr std::chrono::milliseconds kMainThreadLockPoll(1);

// Guards the creation of the instance. Not a once flag: a creation that
// fails (an unusable temporary folder) must leave the next request free to
// try again, and a once flag left by an exception blocks for ever under
// ThreadSanitizer.
std::mutex s_instanceCreation;
std::once_flag s_preferencesOnce;
std::once_flag s_standaloneOnce;
bool s_isStandalone = false;
// Set by setIsSwiftboltProcess with a path: the main repository opens that file.
std::atomic<bool> s_mainOpensPersistentFile{false};
std::atomic<bool> s_repositoriesOpened{false};

// How often the calling thread holds the instance mutex.
thread_local int t_instanceMutexDepth = 0;
// How many TransactionWithHVMGuard objects the calling thread holds.
thread_local int t_transWithHVMDepth = 0;

}  // namespace

std::atomic<KIVInstance*> KIVInstance::s_pInstance{nullptr};
std::vector<std::shared_ptr<KIVInstance::CreateNotifier>> KIVInstance::s_regNotifiers;
std::mutex KIVInstance::s_notifierMutex;
std::atomic<KIVInstance::ThreadId> KIVInstance::s_mainThreadID{0};
std::atomic<int> KIVInstance::s_transWithHVMCount{0};
std::atomic<KIVInstance::ThreadId> KIVInstance::s_ThreadIDofTransWithHVM{0};
std::atomic<bool> KIVInstance::s_bIsProfilingEnabled{false};
std::atomic<bool> KIVInstance::s_bIsProfilingEnabledCache{false};
std::atomic<bool> KIVInstance::s_bShutdownInProgress{false};

KIVInstance::CreateNotifier::~CreateNotifier() = default;

// ---------------------------------------------------------------------------
// Mutex

void KIVInstance::Mutex::lock() {
    // The uncontended case, which includes a thread locking again, ends here without looking up an
    // interpreter.
    if (!m_mutex.try_lock()) {
        const hvm::HVMPtr interpreter = hvm::Factory::getCurrentLocalHVM();
        if (interpreter && interpreter->isMainThread()) {
            // The holder may be waiting for a host request that only this
            // thread runs: keep the host's queue moving while waiting.
            while (!m_mutex.try_lock()) interpreter->getCmdRelay()->pumpFor(kMainThreadLockPoll);
        } else {
            m_mutex.lock();
        }
    }
    // Counted only once the mutex is owned. The counter is per thread, so heldByCallingThread can
    // read it without locking.
    ++t_instanceMutexDepth;
}

void KIVInstance::Mutex::unlock() {
    // Lowered while the mutex is still held, so the count does not claim ownership after the
    // release.
    --t_instanceMutexDepth;
    m_mutex.unlock();
}

bool KIVInstance::Mutex::heldByCallingThread() { return t_instanceMutexDepth > 0; }

KIVInstance::Mutex& KIVInstance::getMutex() { return m_mutex; }

KIVInstance::ThreadId KIVInstance::currentThreadId() { return static_cast<ThreadId>(::pthread_self()); }

// ---------------------------------------------------------------------------
// Creation

KIVInstance* KIVInstance::getInstance() {
    if (KIVInstance* made = s_pInstance.load()) return made;
    std::lock_guard<std::mutex> creation(s_instanceCreation);
    // Checked again under the lock, because another thread may have finished the creation between
    // the first look and the lock.
    if (!s_pInstance.load()) init();
    return s_pInstance.load();
}

void KIVInstance::init() { s_pInstance = new KIVInstance(); }

KIVInstance::KIVInstance() : m_instanceID(generateInt64ID()), m_storageMgr(std::make_unique<CustomnStorageMgr>()) {
    // Records whether a persistent file of an earlier process is left; the
    // first manager request acts on it.
    ObjectManager::isPersistentORQWritable();
}

KIVInstance::~KIVInstance() {
    uninit();
    std::lock_guard<Mutex> lock(m_mutex);
    m_managers.clear();
}

std::uint64_t KIVInstance::generateInt64ID() {
    const boost::uuids::uuid uuid = IdGenerator::generateUUID();
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) {
        // Folding the two halves with XOR mixes the UUID's fixed version and variant bits with
        // random ones. For example, 0x0F in byte 0 and 0x81 in byte 8 give 0x8E as the lowest byte
        // of the id.
        const std::uint64_t byte = static_cast<std::uint8_t>(uuid.data[i] ^ uuid.data[i + 8]);
        id |= byte << (8 * i);
    }
    return id;
}

std::uint64_t KIVInstance::getInstanceID() const { return m_instanceID.load(); }

CustomnStorageMgr& KIVInstance::getStorageMgr() { return *m_storageMgr; }

// ---------------------------------------------------------------------------
// Managers

ObjectManager* KIVInstance::getObjectManager(const std::string& schemaPath, const std::string& repositoryName) {
    // Runs before a manager is looked up or made, and does its work only on the first call in the
    // process.
    loadPreferences();
    if (!schemaPath.empty()) return helperGetObjectManager(schemaPath, repositoryName, false, std::u16string());
    // An empty schema path means the main repository. Only this branch can ask for the persistent
    // file, and it does so once setIsSwiftboltProcess has been given a path.
    return helperGetObjectManager(ObjectManager::getSchemaPath(std::string()), repositoryName,
                                  s_mainOpensPersistentFile.load(), std::u16string());
}

ObjectManager* KIVInstance::getObjectManager(const std::string& schemaPath, const std::u16string& location) {
    return helperGetObjectManager(schemaPath, std::string(), false, location);
}

ObjectManager* KIVInstance::getViewObjectManager() {
    return getObjectManager(ObjectManager::getSchemaPath(kViewSchemaFile), std::string(kViewRepositoryName));
}

ObjectManager* KIVInstance::helperGetObjectManager(const std::string& schemaPath, const std::string& repositoryName,
                                                   bool usePersistentFile, const std::u16string& location) {
    const ThreadId threadId = currentThreadId();
    // Schema path and location are joined into one text: "s.xml" with "/tmp/r" on thread 7 gives
    // the key ("s.xml/tmp/r", 7). Each thread therefore gets its own manager, even for the same
    // repository.
    const ManagerKey key(schemaPath + intl::to_string(location), threadId);
    ObjectManager* manager = nullptr;
    bool made = false;
    bool compact = false;
    bool rememberedHere = false;
    {
        std::lock_guard<Mutex> lock(m_mutex);
        // Before the first manager of an open instance is made, a persistent file that is still
        // there gets deleted. A Swiftbolt process skips this.
        if (!m_created.load() && !m_closed.load() && !isSwiftboltProcess() && ObjectManager::persistentORQExists()) {
            ObjectManager::deletePersistentORQfile();
        }

        ManagerMap::iterator it = m_managers.find(key);
        if (it == m_managers.end()) {
            std::unique_ptr<ObjectManager> fresh;
            // The lookup uses the schema path alone, without thread or location. A second thread
            // asking for the same schema thus opens the file the first one chose, and
            // usePersistentFile and location are not consulted.
            const auto remembered = m_rememberedLocations.find(schemaPath);
            if (remembered != m_rememberedLocations.end()) {
                fresh = std::make_unique<ObjectManager>(remembered->second);
            } else {
                fresh = std::make_unique<ObjectManager>();
                if (usePersistentFile) {
                    fresh->setLocationToPersistentORQ();
                } else if (!location.empty()) {
                    fresh->setCustomRepositoryLocation(location, true);
                } else {
                    // With neither the persistent file nor a location requested, the storage
                    // manager derives the path from the new manager's own default and the
                    // repository name.
                    fresh->setCustomRepositoryLocation(
                        m_storageMgr->resolveDatabaseLocation(fresh->getDatabaseLocation(), repositoryName), false);
                }
                // Read back from the manager, so that what is remembered is the location it really
                // holds after the setters ran.
                m_rememberedLocations[schemaPath] = fresh->getDatabaseLocation();
                rememberedHere = true;
                compact = true;
            }
            fresh->setInstanceID(m_instanceID.load());
            it = m_managers.emplace(key, std::move(fresh)).first;
            made = true;
        }
        m_created = true;
        // The map keeps ownership. The returned pointer is valid only until the manager is
        // removed, by removeObjectManager or deleteAllORQs for example.
        manager = it->second.get();
    }

    // Connecting happens after this function has released its lock. The key carries this thread's
    // id, so requests from other threads are not handed the manager while it is still connecting.
    if (made) {
        try {
            manager->initializeObjectManager(schemaPath, repositoryName);
        } catch (...) {
            // A manager that did not connect is not kept: the next request
            // for the key makes and connects a new one.
            std::lock_guard<Mutex> lock(m_mutex);
            // The map may have changed while the mutex was free, so the entry is looked up again
            // and erased only if it still holds this very manager. If it is gone, the manager has
            // already been destroyed and must not be touched.
            ManagerMap::iterator it = m_managers.find(key);
            if (it != m_managers.end() && it->second.get() == manager) {
                std::unique_ptr<ObjectManager> failed = std::move(it->second);
                m_managers.erase(it);
                bool otherManagerOfRepository = false;
                for (const auto& entry : m_managers) {
                    // Keys begin with the schema path and may continue with a location, so
                    // comparing the prefix finds managers of other threads and locations too:
                    // "s.xml" matches "s.xml/tmp/r".
                    if (entry.first.first.compare(0, schemaPath.size(), schemaPath) == 0) {
                        otherManagerOfRepository = true;
                    }
                }
                // The file choice is forgotten only if this call recorded it and no other manager
                // may be using it. The next request can then choose a location afresh.
                if (rememberedHere && !otherManagerOfRepository) m_rememberedLocations.erase(schemaPath);
                try {
                    failed.reset();
                } catch (...) {
                }
            }
            throw;
        }
        // Only the call that chose the file compacts it; managers that join a remembered file do
        // not.
        if (compact && !isSwiftboltProcess()) manager->vacuumORQ();
    }

    // Reached on every successful request, also for an existing manager. Once the waiting list has
    // been emptied this does nothing until another notifier is queued.
    notifyCreateNotifiers();
    return manager;
}

void KIVInstance::removeObjectManager(ThreadId threadId, const std::string& schemaPath,
                                      const std::u16string& location) {
    std::lock_guard<Mutex> lock(m_mutex);
    // Resolves an empty path as getObjectManager does, so that the key matches the one the manager
    // was stored under.
    const std::string path = schemaPath.empty() ? ObjectManager::getSchemaPath(std::string()) : schemaPath;
    ManagerMap::iterator it = m_managers.find(ManagerKey(path + intl::to_string(location), threadId));
    // Erasing destroys the manager, so pointers to it handed out earlier must no longer be used.
    // An unknown key is ignored.
    if (it != m_managers.end()) m_managers.erase(it);
}

void KIVInstance::connectObjectManagersToORQ(const std::u16string& location, const std::string& schemaPath,
                                             const std::string& repositoryName) {
    std::lock_guard<Mutex> lock(m_mutex);
    // An empty location stands for the persistent file.
    const std::u16string target = location.empty() ? ObjectManager::getPersistentORQlocation() : location;
    // The repository stays on one file: when a manager cannot move (it stays
    // where it was), those moved before it go back.
    std::vector<std::pair<ObjectManager*, std::u16string>> moved;
    for (auto& entry : m_managers) {
        ObjectManager& manager = *entry.second;
        if (manager.getSchemaLocation() != schemaPath) continue;
        const std::u16string previous = manager.getDatabaseLocation();
        try {
            manager.setDatabaseLocation(target, schemaPath, repositoryName);
        } catch (...) {
            // Undone in reverse order. A manager that fails to go back is reported and passed over
            // so that the rest still return, and the throw below then passes on the original
            // failure.
            for (auto back = moved.rbegin(); back != moved.rend(); ++back) {
                try {
                    back->first->setDatabaseLocation(back->second, schemaPath, repositoryName);
                } catch (...) {
                    hostcall::discardCurrentException();
                }
            }
            throw;
        }
        // Recorded only after the move succeeded, so a rollback touches just the managers that
        // really changed files.
        moved.emplace_back(&manager, previous);
    }
    // Old files are noted only after every move has succeeded, because a rollback would still need
    // them. The target and the persistent file are left out: the first is now in use and the
    // second is deleted separately.
    for (const auto& done : moved) {
        if (done.second != target && done.second != ObjectManager::getPersistentORQlocation()) {
            m_leftBehindFiles.push_back(done.second);
        }
    }
    // Managers made later for this schema open the new file as well. If none was moved, the
    // earlier choice stands.
    if (!moved.empty()) m_rememberedLocations[schemaPath] = target;
    GatewayHooks::runRebuildHooks();
}

void KIVInstance::createORQfilesOnMainThread() {
    // The exchange lets only the first caller in the process through, even when several arrive
    // together.
    if (s_repositoriesOpened.exchange(true)) return;
    if (!isSwiftboltProcess()) {
        getObjectManager(std::string(), std::string());
        getViewObjectManager();
    }
    // From here on isMainThread answers true for this thread. Until then the stored id is 0 and
    // the answer is false for every thread.
    s_mainThreadID = currentThreadId();
}

bool KIVInstance::isMainThread() {
    const ThreadId main = s_mainThreadID.load();
    return main != 0 && main == currentThreadId();
}

bool KIVInstance::isRepositoryLoaded() {
    std::lock_guard<Mutex> lock(m_mutex);
    return !m_closed.load();
}

bool KIVInstance::hasObjMgrBeenCreated() const { return m_created.load() && !m_closed.load(); }

void KIVInstance::forEachObjectManager(const std::function<void(ObjectManager&)>& fn) {
    std::lock_guard<Mutex> lock(m_mutex);
    // The callback may call methods that take the instance mutex, since it is recursive. It must
    // not remove managers, because erasing the visited entry would invalidate the loop's iterator.
    for (auto& entry : m_managers) fn(*entry.second);
}

// ---------------------------------------------------------------------------
// Closing and deletion

void KIVInstance::uninit() {
    std::lock_guard<Mutex> lock(m_mutex);
    // Set before anything is deleted, so getShutdownInProgress, which can read the flag only under
    // the mutex or after it, reports the closing once the files are gone.
    m_closed = true;
    deleteAllORQs();
}

void KIVInstance::setInstanceClosed() {
    // Without this check the next line would create a repository merely to close it. It also makes
    // a second call return at once.
    if (!hasObjMgrBeenCreated()) return;
    getObjectManager(std::string(), std::string())->setInstanceClosed();
    uninit();
}

void KIVInstance::deleteORQ() {
    // The hooks run before this method takes the mutex.
    GatewayHooks::runShutDownHooks();

    std::lock_guard<Mutex> lock(m_mutex);
    const bool worker = svIsWorkerMode();
    // A worker gets a fresh id, which the loop below passes to all its managers, not only to those
    // of the main repository.
    if (worker) m_instanceID = generateInt64ID();

    std::u16string mainLocation;
    std::vector<ObjectManager*> mainManagers;
    for (auto& entry : m_managers) {
        ObjectManager& manager = *entry.second;
        if (manager.isMainORQ()) {
            mainLocation = manager.getDatabaseLocation();
            // Every main manager is disconnected before the file is removed; the same managers are
            // reconnected at the end.
            manager.disconnect();
            mainManagers.push_back(&manager);
        }
        if (worker) manager.setInstanceID(m_instanceID.load());
    }

    // Empty when no manager is on the main repository. Then only the persistent file is dealt
    // with.
    if (!mainLocation.empty()) {
        try {
            // At the persistent path only the user's own regular file goes;
            // a link or another user's file stays (and the pause is skipped).
            bool removed = true;
            if (mainLocation == ObjectManager::getPersistentORQlocation()) {
                removed = persistentfile::removeIfOwned(mainLocation);
            } else {
                persistentfile::removeJournalIfOwned(mainLocation);
                fsys::remove(mainLocation);
            }
            if (removed) std::this_thread::sleep_for(kDeletionPause);
        } catch (...) {
            hostcall::discardCurrentException();
        }
    }
    ObjectManager::deletePersistentORQfile();

    bool first = true;
    for (ObjectManager* manager : mainManagers) {
        manager->initializeObjectManager(std::string(), std::string());
        // The managers were all on the main repository, so one compaction by the first to
        // reconnect is enough.
        if (first) manager->vacuumORQ();
        first = false;
    }
}

void KIVInstance::deleteAllORQs() {
    std::lock_guard<Mutex> lock(m_mutex);
    // A set, because managers of several threads can share one file and it should be deleted once.
    // The paths are collected now because the managers are destroyed before the deletion.
    std::set<std::u16string> files;
    for (const auto& entry : m_managers) {
        if (!entry.second->isPersistentORQ()) files.insert(entry.second->getDatabaseLocation());
    }
    for (const std::u16string& left : m_leftBehindFiles) {
        if (left != ObjectManager::getPersistentORQlocation()) files.insert(left);
    }
    m_leftBehindFiles.clear();
    // Destroying the managers comes before removing the files they worked on.
    m_managers.clear();
    cleanTempStorage();
    for (const std::u16string& file : files) {
        // Each file has its own try block, so one that cannot be removed does not keep the others
        // from being deleted.
        try {
            persistentfile::removeJournalIfOwned(file);
            fsys::remove(file);
        } catch (...) {
            hostcall::discardCurrentException();
        }
    }
    ObjectManager::deletePersistentORQfile();
}

void KIVInstance::setShutdownInProgress() { s_bShutdownInProgress = true; }

bool KIVInstance::getShutdownInProgress() {
    // Shutdown counts as begun when the flag is set or when the instance has been closed. With no
    // instance the answer is false, and asking does not create one.
    if (s_bShutdownInProgress.load()) return true;
    KIVInstance* instance = s_pInstance.load();
    return instance ? !instance->isRepositoryLoaded() : false;
}

// ---------------------------------------------------------------------------
// Swiftbolt, runtime, preferences, profiling

void KIVInstance::setIsSwiftboltProcess(const char* mainFilePath, bool) {
    std::lock_guard<Mutex> lock(m_mutex);
    // Without a path the process is still marked as Swiftbolt, but the main repository keeps its
    // usual choice of file.
    if (mainFilePath) {
        ObjectManager::setMainORQFilePath(mainFilePath);
        s_mainOpensPersistentFile = true;
    }
    for (auto& entry : m_managers) entry.second->setIsSwiftboltProcess();
    // The fixed id doubles as the marker: isSwiftboltProcess just compares against it. It is also
    // what managers made later receive as their instance id.
    m_instanceID = ObjectManager::SBOLT_INSTANCE_ID;
}

bool KIVInstance::isSwiftboltProcess() const { return m_instanceID.load() == ObjectManager::SBOLT_INSTANCE_ID; }

bool KIVInstance::isUsingRTK() {
    std::call_once(s_standaloneOnce, [] { s_isStandalone = svIsStandaloneMode(); });
    return s_isStandalone;
}

void KIVInstance::loadPreferences() {
    // Tried once per process. Failures are caught inside the callable, because an exception
    // leaving it would keep the once flag unset. A missing interpreter also counts as the one
    // attempt.
    std::call_once(s_preferencesOnce, [] {
        try {
            const hvm::HVMPtr interpreter = isUsingRTK()
                                                ? hvm::Factory::getLocalHVM(tqutil::contextmgr::BlessedRtkID)
                                                : hvm::Factory::getCurrentLocalHVM();
            if (!interpreter) return;
            hostcall::evaluateAndWait(interpreter, kInitializePreferences, {}, 0);
        } catch (...) {
            hostcall::discardCurrentException();
        }
    });
}

bool KIVInstance::getIsProfilingEnabled() { return s_bIsProfilingEnabled.load(); }

// Passes the setting to the calling thread's main manager and remembers it as the wish. The flag
// that getIsProfilingEnabled reads changes only when startProfilingIfEnabled copies the wish into
// it.
void KIVInstance::setIsProfilingEnabled(bool on) {
    getInstance()->getObjectManager(std::string(), std::string())->setIsProfilingEnabled(on);
    s_bIsProfilingEnabledCache = on;
}

void KIVInstance::startProfilingIfEnabled() { s_bIsProfilingEnabled = s_bIsProfilingEnabledCache.load(); }

// Clears only the active flag. The remembered wish stays, so the next startProfilingIfEnabled can
// turn profiling on again.
void KIVInstance::stopProfiling() { s_bIsProfilingEnabled = false; }

// ---------------------------------------------------------------------------
// Temporary folder

std::u16string KIVInstance::getTempStorageLocation() {
    // Under the mutex so that two threads asking first make one folder.
    std::lock_guard<Mutex> lock(m_mutex);
    // Made on first use and named after the instance id in decimal. Later calls return the same
    // path even if the id has changed since.
    if (m_tempFolder.empty()) {
        m_tempFolder = CustomnStorageMgr::newTempFolder(intl::to_ustring(std::to_string(m_instanceID.load())));
    }
    return m_tempFolder;
}

void KIVInstance::cleanTempStorage() {
    std::lock_guard<Mutex> lock(m_mutex);
    if (m_tempFolder.empty()) return;
    try {
        fsys::remove_all(m_tempFolder);
    } catch (const fsys::FsysExceptionBase&) {
    }
}

// ---------------------------------------------------------------------------
// Notifiers

void KIVInstance::registerCreateNotifier(CreateNotifier* notifier) {
    // Takes ownership at once, so the caller must not delete the notifier. One that is called
    // immediately is destroyed on return.
    std::shared_ptr<CreateNotifier> held(notifier);
    KIVInstance* instance = s_pInstance.load();
    if (instance && instance->hasObjMgrBeenCreated()) {
        held->notify();
        return;
    }
    std::lock_guard<std::mutex> lock(s_notifierMutex);
    s_regNotifiers.push_back(std::move(held));
}

void KIVInstance::unregisterAllNotifiers() {
    // Declared before the lock so that it is destroyed after it. The notifiers' destructors then
    // run with the mutex released and may use the registration functions.
    std::vector<std::shared_ptr<CreateNotifier>> dropped;
    std::lock_guard<std::mutex> lock(s_notifierMutex);
    dropped.swap(s_regNotifiers);
}

void KIVInstance::notifyCreateNotifiers() {
    std::vector<std::shared_ptr<CreateNotifier>> waiting;
    {
        std::lock_guard<std::mutex> lock(s_notifierMutex);
        // Swapping the whole list out gives each batch to one thread, so a notifier is called
        // once. The calls come after the unlock, which lets a notifier register another without
        // deadlock.
        waiting.swap(s_regNotifiers);
    }
    for (const std::shared_ptr<CreateNotifier>& notifier : waiting) notifier->notify();
}

// ---------------------------------------------------------------------------
// Query log, host-interpreter transactions, worker requests

void KIVInstance::purgeQueryLog() {
    std::lock_guard<Mutex> lock(m_mutex);
    for (auto& entry : m_managers) entry.second->getFindObjectsTracer().clear();
}

bool KIVInstance::getTranactionWithHVMInProgress() {
    // The thread's own guards are subtracted, so only transactions of other threads count. With
    // three live guards, one of them here, 3 - 1 = 2 gives true; if the only one is its own, 1 - 1
    // = 0 gives false.
    return s_transWithHVMCount.load() - t_transWithHVMDepth > 0;
}

TransactionWithHVMGuard::TransactionWithHVMGuard() {
    ++t_transWithHVMDepth;
    // Holds the thread that most recently opened a guard. The destructor leaves it as it is, so
    // the count and not this id tells whether a transaction is running.
    KIVInstance::s_ThreadIDofTransWithHVM = KIVInstance::currentThreadId();
    ++KIVInstance::s_transWithHVMCount;
}

TransactionWithHVMGuard::~TransactionWithHVMGuard() {
    --KIVInstance::s_transWithHVMCount;
    --t_transWithHVMDepth;
}

void KIVInstance::requestSignalListFromWorker(std::int32_t id) {
    std::lock_guard<Mutex> lock(m_mutex);
    m_signalListRequests.push_back(id);
}

// The flag selects the list: true queues the id as flagged, false as plain. The two are handed
// over separately by popRequestSignalAndDataListFromWorker.
void KIVInstance::requestSignalDataFromWorker(std::int32_t id, bool flag) {
    std::lock_guard<Mutex> lock(m_mutex);
    (flag ? m_dataRequestsFlagged : m_dataRequestsPlain).push_back(id);
}

void KIVInstance::popRequestSignalAndDataListFromWorker(std::vector<std::int32_t>& signalLists,
                                                        std::vector<std::int32_t>& dataFlagged,
                                                        std::vector<std::int32_t>& dataPlain) {
    std::lock_guard<Mutex> lock(m_mutex);
    // The three lists are taken under one lock, so they belong to the same moment. The caller's
    // vectors are replaced, not appended to.
    signalLists = std::move(m_signalListRequests);
    dataFlagged = std::move(m_dataRequestsFlagged);
    dataPlain = std::move(m_dataRequestsPlain);
    // A moved-from vector has unspecified contents, so each list is cleared explicitly before new
    // requests are added.
    m_signalListRequests.clear();
    m_dataRequestsFlagged.clear();
    m_dataRequestsPlain.clear();
}

// ---------------------------------------------------------------------------
// Storage settings

void KIVInstance::setEnableRecording(bool on) { m_storageMgr->setEnableRecording(on); }
// The storage settings go straight to the storage manager, without taking the instance mutex here.
bool KIVInstance::getEnableRecording() const { return m_storageMgr->getEnableRecording(); }
void KIVInstance::setMinFreeSpaceGB(double gigabytes) { m_storageMgr->setMinFreeSpaceGB(gigabytes); }
void KIVInstance::setMaxORQSizeGB(double gigabytes) { m_storageMgr->setMaxORQSizeGB(gigabytes); }
void KIVInstance::setDeleteRunsOnLowSpace(bool on) { m_storageMgr->setDeleteRunsOnLowSpace(on); }
bool KIVInstance::getIsUsingInMemoryORQ() const { return m_storageMgr->getIsUsingInMemoryORQ(); }
bool KIVInstance::getIsLowSpace() const { return m_storageMgr->getIsLowSpace(); }
void KIVInstance::setStorageLocation(const std::u16string& folder) { m_storageMgr->setStorageLocation(folder); }
void KIVInstance::setUseInMemoryORQ(bool inMemory) { m_storageMgr->setUseInMemoryORQ(inMemory); }
void KIVInstance::checkDiskSpace(bool force) { m_storageMgr->checkDiskSpace(force); }

}  // namespace kiv

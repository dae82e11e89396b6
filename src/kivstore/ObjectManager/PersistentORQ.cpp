/*
 * Works out where the persistent repository file lies, tests and deletes that file, and runs
 * whole-repository jobs such as vacuuming, saving and loading. The path is process-wide state: it
 * is computed on first use from the user name and the schema's version text, or set from outside,
 * and deletions work on a copy taken at the first deletion. The jobs that touch repository content
 * wait for a running host transaction and hold the repository lock, either directly or through
 * runSafeTransaction().
 */
#include <chrono>
#include <mutex>
#include <thread>

#include <fsys/detail.hpp>
#include <fsys/operations.hpp>
#include <hostsvc/sv.hpp>
#include <intl/convert.hpp>
#include <rowvault/Database.hpp>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/PersistentFile.hpp"
#include "kivstore/ObjectManager/SchemaXMLParser.hpp"
#include "kivstore/ObjectManager/SessionFileSerializer.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

constexpr int kVacuumAttempts = 5;
constexpr std::chrono::milliseconds kDeletionPause(500);

// The persistent path and the copy the deletions keep using.
struct PersistentPathState {
    // Guards path and deletionPath. It is not recursive, so getPersistentORQlocation() must not be
    // called while it is held.
    std::mutex mutex;
    std::u16string path;
    std::once_flag deletionCopied;
    std::u16string deletionPath;
};

PersistentPathState& persistentState() {
    static PersistentPathState state;
    return state;
}

std::u16string computePersistentPath() {
    std::string version;
    {
        std::lock_guard<std::mutex> reading(ObjectManager::ObjectManagerImpl::schemaReadingMutex());
        version = SchemaXMLParser(ObjectManager::getSchemaPath(std::string())).parse();
    }
    // With USER "build.server" and version text "Core_1/2" the name is "build_se_Core_1_2.orq".
    const std::string fileName =
        persistentfile::userNamePart() + "_" + persistentfile::fileNameSafe(version) + ".orq";
    return fsys::detail::concatenate_pathname(CustomnStorageMgr::systemTempFolder(), intl::to_ustring(fileName));
}

}  // namespace

std::u16string ObjectManager::getPersistentORQlocation() {
    PersistentPathState& state = persistentState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.path.empty()) return state.path;
    }
    // Computed outside the lock, and not under a once flag: a failure (an
    // unusable temporary folder) records nothing, so a later call tries
    // again; two threads computing at once reach the same path.
    std::u16string computed = computePersistentPath();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The first stored path wins: one that another thread computed or set during the computation
    // is kept, and this result is dropped.
    if (state.path.empty()) state.path = std::move(computed);
    return state.path;
}

void ObjectManager::setMainORQFilePath(const std::string& path) {
    PersistentPathState& state = persistentState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.path = intl::to_ustring(path);
}

bool ObjectManager::persistentORQExists() { return ObjectManagerImpl::s_bPersistentORQExists.load(); }

bool ObjectManager::isPersistentORQWritable() {
    // In worker mode the answer is given without looking at the path or touching the exists flag.
    if (svIsWorkerMode()) return true;
    const persistentfile::Status status = persistentfile::status(getPersistentORQlocation());
    if (status == persistentfile::Status::Missing) return true;
    // Anything found at the path raises the flag, even a foreign file that then makes the answer
    // false.
    ObjectManagerImpl::setPersistentORQExists(true);
    return status == persistentfile::Status::OwnFile;
}

void ObjectManager::deletePersistentORQfile() {
    try {
        PersistentPathState& state = persistentState();
        // Later calls of setMainORQFilePath() do not redirect deletions once the copy is taken. If
        // finding the path throws, the once flag stays unset and the next deletion tries again.
        std::call_once(state.deletionCopied, [&state] {
            // Fetched before the lock is taken, since the getter locks the same mutex and would
            // otherwise deadlock.
            std::u16string path = getPersistentORQlocation();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.deletionPath = std::move(path);
        });
        std::u16string path;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            path = state.deletionPath;
        }
        // What is not this user's own file stays, and so does the flag.
        if (!persistentfile::removeIfOwned(path)) return;
        // The flag falls only after this pause, so persistentORQExists() can still report the file
        // for half a second after its removal.
        std::this_thread::sleep_for(kDeletionPause);
        ObjectManagerImpl::setPersistentORQExists(false);
    } catch (...) {
    }
}

void ObjectManager::setLocationToPersistentORQ() {
    if (svIsWorkerMode()) return;
    // Resolved before any lock is taken, because the first call may have to parse the schema
    // files.
    const std::u16string persistent = getPersistentORQlocation();
    RepositoryLock lock;
    std::lock_guard<std::mutex> names(m_pImpl->m_locationMutex);
    m_pImpl->m_databaseLocation = persistent;
}

bool ObjectManager::isPersistentORQ() const { return getDatabaseLocation() == getPersistentORQlocation(); }

void ObjectManager::vacuumORQ() {
    // Has to come before the lock: a thread that already holds the instance mutex skips the wait.
    waitForHostTransaction();
    RepositoryLock lock;
    // Tries up to five times without a pause and stops at the first success. If every attempt
    // throws, the function returns normally and the caller is not told.
    for (int attempt = 0; attempt < kVacuumAttempts; ++attempt) {
        try {
            m_pImpl->m_repository.getDB().executeStatement("VACUUM", false);
            return;
        } catch (...) {
        }
    }
}

void ObjectManager::setInstanceClosed() {
    if (KIVInstance::isUsingRTK()) return;
    runSafeTransaction([this] {
        const orq::PropertyHandle isClosed = requireProperty(requireClass(strings::InstanceID), strings::IsClosed);
        // Marks every record whose lower ID equals this manager's instance ID; with no match
        // nothing is written.
        for (const orq::ObjectHandle& record :
             findRecords(strings::InstanceID, strings::IDLower, static_cast<std::int64_t>(getInstanceID()))) {
            record.setPropertyValue(isClosed, static_cast<std::int32_t>(1));
        }
    });
}

void ObjectManager::save(const std::u16string& path, const std::string& trackerName) {
    // Clearing, rebuilding and writing share one body under one repository lock, so no other
    // thread using the gates can change the directory between the steps.
    runSafeTransaction([this, &path, &trackerName] {
        // The file lists every object once: the directory is rebuilt whole first.
        clearUUIDTypePairTable();
        updateUUIDTypePairTable(0);
        m_pImpl->m_vexSerializer->save(path, trackerName);
    });
}

void ObjectManager::load(const std::u16string& path, const std::string& trackerName) {
    runSafeTransaction([this, &path, &trackerName] { m_pImpl->m_vexSerializer->load(path, trackerName); });
}

}  // namespace kiv

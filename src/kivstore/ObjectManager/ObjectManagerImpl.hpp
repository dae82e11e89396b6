#pragma once

// The implementation behind kiv::ObjectManager; included only by the units
// that implement the manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <orq/ClassHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Repository.hpp>
#include <orq/SchemaHandle.hpp>

#include "kivstore/ObjectManager/FindObjectsTracer.hpp"
#include "kivstore/ObjectManager/ObjectApiState.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"

namespace kiv {

class SessionFileSerializer;

// Holds the repository locks for a scope: the instance mutex, then the
// repository mutex. The instance mutex is always taken first, so no thread
// ever holds the repository mutex while waiting for the instance mutex (both
// are recursive: nested gates on one thread pass). unlock and lock release
// and retake this scope's own level, e.g. for a pause between open attempts.
class RepositoryLock {
public:
    RepositoryLock();
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

    void lock();
    void unlock();

    static std::recursive_mutex& repositoryMutex();

private:
    bool m_held = false;
};

class ObjectManager::ObjectManagerImpl {
public:
    ObjectManagerImpl(ObjectManager* owner, std::u16string location);
    ~ObjectManagerImpl();

    void initObjectManagerImpl(const std::string& schemaPath, const std::string& repositoryName);
    // Called with the repository locks held through lock; the pauses between
    // attempts release them.
    void connectToRepository(orq::Repository& repository, const std::u16string& location,
                             const std::string& schemaPath, const orq::Repository::OpenOptions& options,
                             bool removeAndRetry, RepositoryLock& lock);
    // Opens a location on a connection of its own and closes it again; throws
    // what connecting this manager there would throw.
    void probeLocation(const std::u16string& location, const std::string& schemaPath);
    void applyConnectionPragmas();
    void helperInit(const std::string& packageName);
    void writeInstanceRecord();
    void disconnect();
    void setDatabaseLocation(const std::u16string& location, bool flag);
    void readBackProfilingSetting();
    // The gate of work that is one store statement (or only reads): inside
    // an open transaction it runs as part of it, without a savepoint of its
    // own, since a failing statement undoes only itself and its exception
    // reaches the caller, whose level decides; otherwise as safeTransaction.
    void runSingleStatement(const std::function<void()>& body);

    static void setPersistentORQExists(bool exists);
    // Serialises the reading of schema files by the store's open and by the
    // schema reader. The reader sets the XML platform up and tears it down
    // around each use; the platform's use count is not thread-safe, so that
    // must never overlap the store's one-time set-up or another reader. A
    // leaf lock: nothing else is taken while it is held.
    static std::mutex& schemaReadingMutex();

    // The connection, the schema handles and the object-API state must be
    // used under the repository locks only (inside a gate, or as the
    // connection does): other threads' walks over every manager (disk
    // journaling, moves, deletion) reach them too.
    orq::Repository m_repository;
    // Written under the repository locks and m_locationMutex; read under
    // either (the getters take m_locationMutex, so they never wait for
    // another thread's transaction).
    std::u16string m_databaseLocation;
    std::atomic<bool> m_customLocation{false};
    ObjectManager* m_owner;
    std::atomic<std::uint64_t> m_instanceID{0};
    orq::PackageHandle m_defaultPackage;
    orq::PropertyHandle m_directoryClassProperty;
    orq::PropertyHandle m_directoryIdProperty;
    std::unique_ptr<SessionFileSerializer> m_vexSerializer;
    orq::SchemaHandle m_schema;
    FindObjectsTracer m_findObjectsTracer;
    // Guarded as m_databaseLocation.
    std::string m_schemaLocation;
    mutable std::mutex m_locationMutex;
    std::uint64_t m_managerID;
    // Builders, bulk work, the directory lookup and the data-chunk writer.
    ObjectApiState m_objectApi;

    static std::atomic<bool> s_bFirstConnectionCompleted;
    static std::atomic<bool> s_bPersistentORQExists;
    static std::atomic<bool> s_dbTraceFlag;
    static std::atomic<bool> s_dbProfileFlag;
};

}  // namespace kiv

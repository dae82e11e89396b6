#pragma once

// The implementation behind kiv::ObjectManager; included only by the units
// that implement the manager.

#include <atomic>
#include <cstdint>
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

class VexFileSerializer;

// Holds the repository mutex for a scope. The instance mutex is always taken
// first, so no thread ever holds the repository mutex while waiting for the
// instance mutex (both are recursive: nested gates on one thread pass).
class RepositoryLock {
public:
    RepositoryLock();
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

    static std::recursive_mutex& repositoryMutex();

private:
    std::unique_lock<std::recursive_mutex> m_repository;
};

class ObjectManager::ObjectManagerImpl {
public:
    ObjectManagerImpl(ObjectManager* owner, std::u16string location);
    ~ObjectManagerImpl();

    void initObjectManagerImpl(const std::string& schemaPath, const std::string& repositoryName);
    void connectToRepository(const std::string& schemaPath, const orq::Repository::OpenOptions& options,
                             bool removeAndRetry);
    void applyConnectionPragmas();
    void helperInit(const std::string& packageName);
    void writeInstanceRecord();
    void disconnect();
    void setDatabaseLocation(const std::u16string& location, bool flag);
    void readBackProfilingSetting();

    static void setPersistentORQExists(bool exists);
    // Serialises the reading of schema files: the XML platform set-up under
    // the store's schema loader and the schema reader is not safe against
    // use from two threads at once.
    static std::mutex& schemaReadingMutex();

    orq::Repository m_repository;
    std::u16string m_databaseLocation;
    bool m_customLocation = false;
    ObjectManager* m_owner;
    std::atomic<std::uint64_t> m_instanceID{0};
    orq::PackageHandle m_defaultPackage;
    orq::PropertyHandle m_directoryClassProperty;
    orq::PropertyHandle m_directoryIdProperty;
    std::unique_ptr<VexFileSerializer> m_vexSerializer;
    orq::SchemaHandle m_schema;
    FindObjectsTracer m_findObjectsTracer;
    std::string m_schemaLocation;
    std::uint64_t m_managerID;
    // Builders, bulk work, the directory lookup and the data-chunk writer.
    ObjectApiState m_objectApi;

    static std::atomic<bool> s_bFirstConnectionCompleted;
    static std::atomic<bool> s_bPersistentORQExists;
    static std::atomic<bool> s_dbTraceFlag;
    static std::atomic<bool> s_dbProfileFlag;
};

// SQL log callbacks handed to the store.
void writeTraceLine(void* context, const char* statement);
void writeProfileLine(void* context, const char* statement, std::uint64_t elapsedNanoseconds);
void appendLineToLogFile(const char* path, const std::string& text);

}  // namespace kiv

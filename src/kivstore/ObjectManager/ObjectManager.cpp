#include "kivstore/ObjectManager/ObjectManager.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fsys/detail.hpp>
#include <fsys/operations.hpp>
#include <hostsvc/sv.hpp>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <rowvault/Database.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/PersistentFile.hpp"
#include "kivstore/ObjectManager/SessionFileSerializer.hpp"
#include "kivstore/ObjectManager/SqlLogs.hpp"
#include "kivstore/core/IdGenerator.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

const char* const kDefaultSchemaFile = "schema.xml";
const char* const kSchemaFolder = "toolbox/shared/kivstore/schema";
const char* const kRtkSchemaFolder = "rtk/toolbox/shared/kivstore/schema";
const char* const kDatabaseExtension = ".orq";
const char* const kDefaultPackage = "kiv";

constexpr int kOpenAttempts = 10;
constexpr std::chrono::milliseconds kOpenRetryPause(500);

// Pragmas every connection runs, in this order, right after it opens.
// A file keeps its rollback journal on disk: a transaction larger than the
// page cache writes pages into the file before its commit, and a process
// killed then (or during the commit's writes) leaves only an on-disk journal
// able to undo them; the next opening plays it back. TRUNCATE costs less per
// commit than DELETE. The in-memory database has no file to tear: SQLite
// keeps MEMORY there whatever is asked.
const char* const kConnectionPragmas[] = {
    "PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF", "PRAGMA temp_store = MEMORY",
    "PRAGMA page_size=4096",          "PRAGMA cache_size=2000",
};

orq::Repository::OpenOptions openOptions() { return orq::Repository::OpenOptions(1, 0, 1, 0, 0, 0, 0, 0); }

}  // namespace

// ---------------------------------------------------------------------------
// Implementation

std::atomic<bool> ObjectManager::ObjectManagerImpl::s_bFirstConnectionCompleted{false};
std::atomic<bool> ObjectManager::ObjectManagerImpl::s_bPersistentORQExists{false};
std::atomic<bool> ObjectManager::ObjectManagerImpl::s_dbTraceFlag{false};
std::atomic<bool> ObjectManager::ObjectManagerImpl::s_dbProfileFlag{false};

ObjectManager::ObjectManagerImpl::ObjectManagerImpl(ObjectManager* owner, std::u16string location)
    : m_databaseLocation(std::move(location)),
      m_owner(owner),
      m_vexSerializer(GatewayHooks::makeSerializer(*owner)),
      m_managerID(static_cast<std::uint64_t>(IdGenerator::generateIntegerUUID())) {}

// A failure to disconnect here ends the process: a manager must never be
// left half-closed.
ObjectManager::ObjectManagerImpl::~ObjectManagerImpl() { disconnect(); }

void ObjectManager::ObjectManagerImpl::initObjectManagerImpl(const std::string& schemaPath,
                                                            const std::string& repositoryName) {
    // The whole connection holds the repository locks (released only for the
    // pauses between open attempts): the instance's walks over every manager
    // run on other threads and must never meet a half-made connection.
    const std::string schemaLocation = schemaPath.empty() ? ObjectManager::getSchemaPath(std::string()) : schemaPath;
    waitForHostTransaction();
    RepositoryLock lock;
    {
        std::lock_guard<std::mutex> names(m_locationMutex);
        m_schemaLocation = schemaLocation;
    }

    const orq::Repository::OpenOptions options = openOptions();
    bool firstPersistentConnection = false;
    if (m_owner->isPersistentORQ() && !s_bFirstConnectionCompleted.load() && !svIsWorkerMode()) {
        connectToRepository(m_repository, m_databaseLocation, schemaLocation, options, true, lock);
        firstPersistentConnection = true;
    } else {
        connectToRepository(m_repository, m_databaseLocation, schemaLocation, options, false, lock);
    }

    applyConnectionPragmas();
    if (s_dbTraceFlag.load()) m_repository.setTraceCallback(&writeTraceLine);
    if (s_dbProfileFlag.load()) m_repository.setProfileCallback(&writeProfileLine);

    // The empty name stands for the schema's own package (resolved in
    // helperInit), so a repository at a custom location still gets its records.
    const std::string packageName =
        (!repositoryName.empty() || m_customLocation) ? repositoryName : std::string(kDefaultPackage);

    m_repository.performDictionaryFunction([this, &packageName] { helperInit(packageName); });
    if (firstPersistentConnection) readBackProfilingSetting();
}

void ObjectManager::ObjectManagerImpl::connectToRepository(orq::Repository& repository, const std::u16string& location,
                                                          const std::string& schemaPath,
                                                          const orq::Repository::OpenOptions& options,
                                                          bool removeAndRetry, RepositoryLock& lock) {
    const std::u16string schema = intl::to_ustring(schemaPath);
    const bool persistent = location == ObjectManager::getPersistentORQlocation();

    bool haveErrorText = false;
    std::string lastErrorText;
    std::string lastFailureID;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Anything at the persistent path that is not the user's own file is
        // refused at once; a file that cannot be made yet is retried and
        // reported like one that cannot be opened.
        if (persistent && persistentfile::status(location) == persistentfile::Status::Foreign) {
            persistentfile::refuse(location);
        }
        try {
            if (persistent) persistentfile::createIfMissing(location);
            {
                std::lock_guard<std::mutex> reading(schemaReadingMutex());
                repository.open(location, schema, options);
            }
            s_bFirstConnectionCompleted = true;
            s_bPersistentORQExists = true;
            return;
        } catch (const std::exception& e) {
            haveErrorText = true;
            lastErrorText = e.what();
            lastFailureID = bedrock::core::except::get_error_id(e);
        } catch (...) {
            lastFailureID.clear();
        }
        // Other threads' repository work goes on during the pause.
        lock.unlock();
        std::this_thread::sleep_for(kOpenRetryPause);
        waitForHostTransaction();
        lock.lock();
    }

    // Only a file that is not a database is replaced; a file locked by a live
    // process holds that process's data.
    if (removeAndRetry && lastFailureID == msgid::rvfile::Corrupt.fullID()) {
        try {
            if (persistent) {
                persistentfile::removeIfOwned(location);
            } else {
                persistentfile::removeJournalIfOwned(location);
                fsys::remove(location);
            }
        } catch (...) {
        }
        connectToRepository(repository, location, schemaPath, options, false, lock);
        return;
    }

    pndiag::util::diagnostics failure;
    if (haveErrorText) {
        failure.append(textcatalog::BaseMsgID(msgid::pndd::DictFuncThrewStdException, {lastErrorText}));
    } else {
        failure.append(textcatalog::BaseMsgID(msgid::pndd::DictFuncThrewException));
    }
    throw failure;
}

void ObjectManager::ObjectManagerImpl::probeLocation(const std::u16string& location, const std::string& schemaPath) {
    const std::string schemaLocation = schemaPath.empty() ? ObjectManager::getSchemaPath(std::string()) : schemaPath;
    waitForHostTransaction();
    RepositoryLock lock;
    orq::Repository scratch;
    connectToRepository(scratch, location, schemaLocation, openOptions(), false, lock);
    scratch.close();
}

void ObjectManager::ObjectManagerImpl::applyConnectionPragmas() {
    for (const char* pragma : kConnectionPragmas) m_repository.getDB().executeStatement(pragma, false);
}

void ObjectManager::ObjectManagerImpl::helperInit(const std::string& packageName) {
    m_schema = m_repository.metamodel();
    m_defaultPackage = m_schema.findPackage(packageName);
    const std::string resolvedName = m_defaultPackage ? m_defaultPackage.name() : packageName;

    if (resolvedName == kDefaultPackage) {
        const orq::ClassHandle directory = m_owner->requireClass(strings::UUIDTypePair);
        m_directoryIdProperty = ObjectManager::requireProperty(directory, strings::IDLower);
        m_directoryClassProperty = ObjectManager::requireProperty(directory, strings::ClassLower);

        const std::int64_t instanceID = static_cast<std::int64_t>(m_instanceID.load());

        const orq::ClassHandle orderIndex = m_owner->requireClass(strings::MinMaxOrderIndex);
        if (m_owner->findRecords(strings::MinMaxOrderIndex, strings::InstanceID, instanceID).empty()) {
            const orq::ObjectHandle record = m_repository.createObject(orderIndex);
            // Objects made at a custom location are entered in the object-id directory.
            if (m_customLocation) {
                const orq::ObjectHandle row = m_repository.createObject(directory);
                row.setPropertyValue(m_directoryIdProperty, record.getID());
                row.setPropertyValue(m_directoryClassProperty, strings::MinMaxOrderIndex);
            }
            record.setPropertyValue(ObjectManager::requireProperty(orderIndex, strings::InstanceID), instanceID);
        }

        if (m_owner->findRecords(strings::DatabaseProperties).empty()) {
            const orq::ClassHandle properties = m_owner->requireClass(strings::DatabaseProperties);
            const orq::ObjectHandle record = m_repository.createObject(properties);
            record.setPropertyValue(ObjectManager::requireProperty(properties, strings::IDLower),
                                    boost::uuids::to_string(IdGenerator::generateUUID()));
        }

        if (m_owner->findRecords(strings::InstanceID, strings::IDLower, instanceID).empty()) {
            GatewayHooks::runNewInstanceHooks(*m_owner);
            writeInstanceRecord();
        }
    } else if (m_customLocation) {
        const orq::ClassHandle directory = m_owner->findClass(strings::UUIDTypePair);
        m_directoryIdProperty = directory.findProperty(strings::IDLower);
        m_directoryClassProperty = directory.findProperty(strings::ClassLower);
    }
}

void ObjectManager::ObjectManagerImpl::writeInstanceRecord() {
    const orq::ClassHandle instances = m_owner->requireClass(strings::InstanceID);
    const orq::ObjectHandle record = m_repository.createObject(instances);
    record.setPropertyValue(ObjectManager::requireProperty(instances, strings::IDLower),
                            static_cast<std::int64_t>(m_instanceID.load()));
    record.setPropertyValue(ObjectManager::requireProperty(instances, strings::IsWKPWorker),
                            static_cast<std::int32_t>(svIsWorkerMode() ? 1 : 0));
}

void ObjectManager::ObjectManagerImpl::readBackProfilingSetting() {
    if (m_owner->findClass(strings::ProfilingMode).isEmpty()) return;
    const std::vector<orq::ObjectHandle> found = m_owner->findRecords(strings::ProfilingMode);
    if (found.empty()) return;
    const std::int32_t onOrOff = ObjectManager::getRecordProperty<std::int32_t>(found.front(), strings::OnOrOff);
    KIVInstance::setIsProfilingEnabled(onOrOff != 0);
}

void ObjectManager::ObjectManagerImpl::disconnect() {
    // Other threads' repository work may use the signal creators and walk
    // this manager's connection.
    RepositoryLock lock;
    // Builders, updaters, the prepared lookup and the signal creators hold
    // statements of the connection.
    m_objectApi.onDisconnect();
    GatewayHooks::runDisconnectHooks(*m_owner);
    // Schema handles point into the connection; they go with it.
    m_defaultPackage = orq::PackageHandle();
    m_directoryIdProperty = orq::PropertyHandle();
    m_directoryClassProperty = orq::PropertyHandle();
    m_schema = orq::SchemaHandle();
    m_repository.close();
}

void ObjectManager::ObjectManagerImpl::setDatabaseLocation(const std::u16string& location, bool flag) {
    RepositoryLock lock;
    std::lock_guard<std::mutex> names(m_locationMutex);
    m_databaseLocation = location;
    m_customLocation = flag;
}

void ObjectManager::ObjectManagerImpl::setPersistentORQExists(bool exists) { s_bPersistentORQExists = exists; }

std::mutex& ObjectManager::ObjectManagerImpl::schemaReadingMutex() {
    static std::mutex m;
    return m;
}

// ---------------------------------------------------------------------------
// Public class

// A fresh name in the system's temporary folder, which is checked first: a
// folder that cannot hold the file is reported as such, not as a failed name.
ObjectManager::ObjectManager()
    : m_pImpl(std::make_unique<ObjectManagerImpl>(
          this, fsys::tmpnam(CustomnStorageMgr::systemTempFolder(), std::u16string(),
                             intl::to_ustring(kDatabaseExtension)))) {}

ObjectManager::ObjectManager(const std::u16string& location)
    : m_pImpl(std::make_unique<ObjectManagerImpl>(this, location)) {}

ObjectManager::~ObjectManager() = default;

void ObjectManager::initializeObjectManager(const std::string& schemaPath, const std::string& repositoryName) {
    m_pImpl->initObjectManagerImpl(schemaPath, repositoryName);
}

void ObjectManager::setDatabaseLocation(const std::u16string& location, const std::string& schemaPath,
                                        const std::string& repositoryName) {
    // A connected manager moves only to a location that opens: it is tried
    // first on a connection of its own, so a failure leaves the manager
    // connected where it was.
    bool connected = false;
    std::u16string previous;
    bool previousCustom = false;
    {
        RepositoryLock lock;
        connected = m_pImpl->m_repository.isOpen();
        std::lock_guard<std::mutex> names(m_pImpl->m_locationMutex);
        previous = m_pImpl->m_databaseLocation;
        previousCustom = m_pImpl->m_customLocation;
    }
    if (connected) m_pImpl->probeLocation(location, schemaPath);
    m_pImpl->disconnect();
    m_pImpl->setDatabaseLocation(location, false);
    try {
        initializeObjectManager(schemaPath, repositoryName);
    } catch (...) {
        if (!connected) throw;
        // The location changed since it was tried: back to the one before.
        m_pImpl->setDatabaseLocation(previous, previousCustom);
        try {
            initializeObjectManager(schemaPath, repositoryName);
        } catch (...) {
        }
        throw;
    }
}

void ObjectManager::setDatabaseLocation(const std::u16string& location) {
    setDatabaseLocation(location, std::string(), std::string());
}

void ObjectManager::setCustomRepositoryLocation(const std::u16string& location, bool flag) {
    m_pImpl->setDatabaseLocation(location, flag);
}

std::u16string ObjectManager::getDatabaseLocation() const {
    std::lock_guard<std::mutex> names(m_pImpl->m_locationMutex);
    return m_pImpl->m_databaseLocation;
}

std::string ObjectManager::getSchemaLocation() const {
    std::lock_guard<std::mutex> names(m_pImpl->m_locationMutex);
    return m_pImpl->m_schemaLocation;
}

std::string ObjectManager::getSchemaPath(const std::string& name) {
    const std::u16string file = intl::to_ustring(name.empty() ? std::string(kDefaultSchemaFile) : name);
    const std::u16string root = fsys::detail::make_native_form(intl::to_ustring(svTessaronRoot()));
    if (KIVInstance::isUsingRTK()) {
        const std::u16string rtkPath =
            fsys::detail::concatenate_pathname(fsys::detail::concatenate_pathname(root, intl::to_ustring(kRtkSchemaFolder)), file);
        if (fsys::exists(rtkPath)) return intl::to_string(rtkPath);
    }
    return intl::to_string(
        fsys::detail::concatenate_pathname(fsys::detail::concatenate_pathname(root, intl::to_ustring(kSchemaFolder)), file));
}

bool ObjectManager::isMainORQ() const { return getSchemaLocation() == getSchemaPath(std::string()); }

std::string ObjectManager::getMetamodelVersion() const {
    RepositoryLock lock;
    return m_pImpl->m_schema ? m_pImpl->m_schema.version() : std::string();
}

orq::Repository* ObjectManager::getRepository() { return &m_pImpl->m_repository; }

void ObjectManager::setInstanceID(std::uint64_t id) { m_pImpl->m_instanceID = id; }

std::uint64_t ObjectManager::getInstanceID() const { return m_pImpl->m_instanceID.load(); }

std::uint64_t ObjectManager::getID() const { return m_pImpl->m_managerID; }

void ObjectManager::setIsSwiftboltProcess() { m_pImpl->m_instanceID = SBOLT_INSTANCE_ID; }

bool ObjectManager::getIsSwiftboltProcess() const { return m_pImpl->m_instanceID.load() == SBOLT_INSTANCE_ID; }

void ObjectManager::disconnect() { m_pImpl->disconnect(); }

void ObjectManager::setIsProfilingEnabled(bool on) {
    runSafeTransaction([this, on] {
        const orq::ClassHandle modes = requireClass(strings::ProfilingMode);
        const orq::PropertyHandle onOrOff = requireProperty(modes, strings::OnOrOff);
        const std::vector<orq::ObjectHandle> found = findRecords(strings::ProfilingMode);
        const orq::ObjectHandle record = found.empty() ? m_pImpl->m_repository.createObject(modes) : found.front();
        record.setPropertyValue(onOrOff, static_cast<std::int32_t>(on ? 1 : 0));
    });
}

FindObjectsTracer& ObjectManager::getFindObjectsTracer() { return m_pImpl->m_findObjectsTracer; }

void ObjectManager::enableDBTrace() { ObjectManagerImpl::s_dbTraceFlag = true; }

void ObjectManager::enableDBProfile() { ObjectManagerImpl::s_dbProfileFlag = true; }

}  // namespace kiv

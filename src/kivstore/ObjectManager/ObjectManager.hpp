#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/function.hpp>
#include <kivexport/Export.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/FindObjectsTracer.hpp"
#include "kivstore/ObjectManager/ObjectApiTypes.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace orq {
class Repository;
}

struct hxArray_tag;

namespace kiv {

class ConnectionCache;

// The gateway to one repository database: its connection and location, the
// start-up records every repository holds, and the gates through which all
// repository work runs. One manager per repository and thread.
class KIV_EXPORT ObjectManager {
public:
    // The instance id of a separate Swiftbolt simulation process.
    static constexpr std::uint64_t SBOLT_INSTANCE_ID = 1;

    // ---- Life cycle and connection ----
    // A manager on a fresh temporary database file; nothing is opened.
    ObjectManager();
    explicit ObjectManager(const std::u16string& location);
    ~ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

    void initializeObjectManager(const std::string& schemaPath, const std::string& repositoryName);
    // Moves to the location: a connected manager that cannot open it there
    // stays connected where it was (and the failure is thrown).
    void setDatabaseLocation(const std::u16string& location, const std::string& schemaPath,
                             const std::string& repositoryName);
    void setDatabaseLocation(const std::u16string& location);
    // Takes effect at the next connection.
    void setCustomRepositoryLocation(const std::u16string& location, bool flag);
    std::u16string getDatabaseLocation() const;
    std::string getSchemaLocation() const;
    // Full path of an installed schema file; the empty name means "schema.xml".
    static std::string getSchemaPath(const std::string& name);
    bool isMainORQ() const;
    std::string getMetamodelVersion() const;
    orq::Repository* getRepository();
    void setInstanceID(std::uint64_t id);
    std::uint64_t getInstanceID() const;
    std::uint64_t getID() const;
    void setIsSwiftboltProcess();
    bool getIsSwiftboltProcess() const;
    void disconnect();
    // Stores the profiling setting in the repository.
    void setIsProfilingEnabled(bool on);

    // ---- Gates ----
    // Runs body as one store transaction under the repository mutex, unless
    // the instance is closed. Exceptions reach the caller unchanged.
    void safeTransaction(const boost::function<void()>& body, pndiag::util::diagnostics& diagnostics);
    // Runs body under the repository mutex; a failure replaces the list's
    // content by one entry.
    void threadSafeEval(const boost::function<void()>& body, pndiag::util::diagnostics& diagnostics);
    static void staticThreadSafeEval(const boost::function<void()>& body,
                                     pndiag::util::diagnostics& diagnostics);
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    // The calling pattern of repository work: body through safeTransaction,
    // then the shared failure routine on its diagnostics list.
    void runSafeTransaction(const boost::function<void()>& body);

    // ---- Persistent repository file ----
    static std::u16string getPersistentORQlocation();
    static void setMainORQFilePath(const std::string& path);
    static bool persistentORQExists();
    static bool isPersistentORQWritable();
    static void deletePersistentORQfile();
    void setLocationToPersistentORQ();
    bool isPersistentORQ() const;
    // Compacts the database; never fails its caller.
    void vacuumORQ();
    // Marks this instance's records closed.
    void setInstanceClosed();
    // Whole repository to and from a host data file.
    void save(const std::u16string& path, const std::string& trackerName);
    void load(const std::u16string& path, const std::string& trackerName);

    // ---- Worker repositories ----
    // Records the parallel worker a host description names (its instance
    // id, database path, host, task number and task name); a known worker
    // keeps its path and gets the rest anew. A description that lacks a
    // field or holds one of the wrong class raises "InvalidData" and writes
    // nothing.
    void addWKPWorker(const hxArray_tag* description);
    // Imports the runs the description lists from the worker's database:
    // finished runs are copied, streaming ones get a client run. The lists
    // are appended to: new client runs, the streaming copies of copied runs,
    // the signals given plots, the worker ids of the copied runs. A worker
    // database that does not exist raises "NoWorkerRepository" and imports
    // nothing.
    void updateWKPRuns(const hxArray_tag* description, std::vector<std::int32_t>& newRuns,
                       std::vector<std::int32_t>& streamingRuns, std::vector<std::int32_t>& signals,
                       std::vector<std::int32_t>& copiedWorkerRuns);

    // ---- Query log and SQL logs ----
    FindObjectsTracer& getFindObjectsTracer();
    // Connections opened afterwards log every statement to "dbtrace_log.txt",
    // resp. its time to "dbprofile_log.txt", in the current folder.
    static void enableDBTrace();
    static void enableDBProfile();

    // ==== Object API: objects, properties, children, queries, builders,
    // bulk operations, the object-id directory and the data-chunk writer ====

    // -- Objects --
    // A new object with the schema's default values, in its own safe
    // transaction; with directoryRow (or at a custom location) also its
    // object-id directory row.
    std::unique_ptr<ObjectRef> createObject(const std::string& className, bool directoryRow);
    // A new object with the listed values through the cached builder of
    // (class, property names); no transaction of its own, no directory row.
    std::unique_ptr<ObjectRef> createObject(const std::string& className, const std::vector<PropertySpec>& specs,
                                            bool returnHandle);
    // The handle of (id, class) without a query.
    orq::ObjectHandle getObjectRef(std::int32_t id, const orq::ClassHandle& cls);
    // Resolves class and handle; true when the object exists.
    bool getObjectRef(const std::string& className, orq::ClassHandle& classOut, std::int32_t id,
                      orq::ObjectHandle& handleOut);
    // An empty class name is looked up in the object-id directory.
    std::unique_ptr<ObjectRef> findObject(std::int32_t id, const std::string& className, bool& found);
    std::unique_ptr<ObjectRef> findObject(std::int32_t id, const std::string& className);
    void removeObject(std::int32_t id, const std::string& className);

    // -- Properties: reads and writes run inside the caller's transaction --
    void getProperty(ObjectRef& ref, const std::string& name, std::int32_t& out);
    void getProperty(ObjectRef& ref, const std::string& name, std::int64_t& out);
    void getProperty(ObjectRef& ref, const std::string& name, double& out);
    void getProperty(ObjectRef& ref, const std::string& name, std::string& out);
    void getProperty(ObjectRef& ref, const std::string& name, std::u16string& out);
    void getProperty(ObjectRef& ref, const std::string& name, orq::BlobSize& out);
    void getProperty(ObjectRef& ref, const std::string& name, std::uint8_t& out);
    void getProperty(ObjectRef& ref, const std::string& name, std::uint32_t& out);
    void getProperty(ObjectRef& ref, const std::string& name, std::uint64_t& out);
    // Leaves value as it was when the class has no such property.
    void getProperty(ObjectRef& ref, const std::string& name, orq::Value& value);
    // Bytes of a blob or text into the caller's buffer, in its own safe transaction.
    void getProperty(ObjectRef& ref, const std::string& name, std::int32_t capacity, void* buffer,
                     std::int32_t& size);
    void setPropertyInt32(ObjectRef& ref, const std::string& name, std::int32_t value);
    void setPropertyInt64(ObjectRef& ref, const std::string& name, std::int64_t value);
    void setPropertyUInt8(ObjectRef& ref, const std::string& name, std::uint8_t value);
    void setPropertyUInt32(ObjectRef& ref, const std::string& name, std::uint32_t value);
    void setPropertyUInt64(ObjectRef& ref, const std::string& name, std::uint64_t value);
    void setPropertyReal64(ObjectRef& ref, const std::string& name, double value);
    void setPropertyStdString(ObjectRef& ref, const std::string& name, const std::string& value);
    void setPropertyUString(ObjectRef& ref, const std::string& name, const std::u16string& value);
    void setPropertyConstBlob(ObjectRef& ref, const std::string& name, const orq::BlobView& value);
    void setProperty(ObjectRef& ref, const std::string& name, const orq::ConstValue& value);
    void setPropertyObject(ObjectRef& ref, const std::string& name, ObjectRef& target);
    // The object a reference property refers to; out stays as it was when
    // the property refers to no object.
    void getPropertyObject(ObjectRef& ref, const std::string& name, std::unique_ptr<ObjectRef>& out,
                           const std::string& className);

    // -- Children: the parent's collection named after the child's class --
    void addChild(ObjectRef& parent, ObjectRef& child);
    void removeChild(ObjectRef& parent, ObjectRef& child);
    // other's reference named after the parent's class refers to parent.
    bool isChild(ObjectRef& parent, ObjectRef& other);
    // The children of childClass meeting the conditions, appended to out.
    void findObjects(ObjectRef& parent, const std::string& childClass, const std::vector<FindConstraint>& constraints,
                     boost::ptr_vector<ObjectRef>& out);

    // -- Class names and sizes --
    // Splits "package.Class" at its first dot; a name without one belongs to
    // this manager's package.
    orq::PackageHandle getPackageAndClass(const std::string& name, std::string& classOut);
    // The class of a plain or package-qualified name; an empty handle when
    // the schema has none.
    orq::ClassHandle findClass(const std::string& className);
    // The same; "NoSuchObjectType" naming className, through the failure
    // routine, when the schema has none.
    orq::ClassHandle requireClass(const std::string& className);
    // The property of the class; "InvalidProperty" naming it, through the
    // failure routine, when the class has none.
    static orq::PropertyHandle requireProperty(const orq::ClassHandle& cls, const std::string& propertyName);
    std::uint64_t estimateSizeOfOneRecordInBytes(const std::string& className);
    static std::uint64_t getStdStringPropertyBytesEstimate();

    // -- Queries --
    // All objects of the class meeting every condition, ordered by the sort
    // property (by object id when it is empty), in their own safe
    // transaction. out is replaced by the results; an unknown class leaves it
    // as it was.
    void findObjects(const std::string& className, const std::vector<FindConstraint>& constraints,
                     boost::ptr_vector<ObjectRef>& out,
                     const std::vector<ObjectConstraint>& objectConstraints = std::vector<ObjectConstraint>(),
                     const std::string& sortProperty = std::string(),
                     const orq::Query::SortOrder& sortOrder = orq::Query::Ascending);
    // Store objects for the caller's own work inside its own transaction.
    std::unique_ptr<orq::Query> createObjectQuery();
    std::unique_ptr<orq::ObjectBuilder> createObjectConstructor(orq::ClassHandle& cls);
    std::unique_ptr<orq::BulkDeleter> createObjectDeleter(orq::ClassHandle& cls);
    std::unique_ptr<orq::BulkDeleter> createObjectDeleter(const std::string& className, orq::ClassHandle& classOut);
    std::unique_ptr<orq::ObjectUpdater> createObjectModifier(const std::string& className, orq::ClassHandle& classOut);

    // -- Bulk property updates, tied to the handle instance --
    void beginBulkPropertyUpdate(ObjectRef* ref);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::int32_t* value);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::int64_t* value);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const double* value);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::string* value);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const std::u16string* value);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const orq::BlobView* value);
    void setPropertyWithBulkSupport(ObjectRef* ref, const std::string& name, const orq::ObjectHandle* value);
    void commitBulkPropertyUpdate(ObjectRef* ref);

    // -- Bulk object deletion --
    void beginBulkObjectDeletion(orq::ClassHandle& cls);
    void addObjectForBulkDeletion(orq::ObjectHandle& handle);
    bool getIsMarkedForBulkDelete(orq::ObjectHandle& handle) const;
    // Deletes the pending objects of the class and their directory rows, in
    // one safe transaction.
    void commitBulkObjectDeletion(orq::ClassHandle& cls);

    // -- Object-id directory --
    // Directory rows meeting the conditions; with rebuild, an empty answer
    // rebuilds the missing rows and asks again.
    void findUUIDTypePairObjects(const std::vector<FindConstraint>& constraints, boost::ptr_vector<ObjectRef>& out,
                                 bool rebuild);
    // Deletes every directory row.
    void clearUUIDTypePairTable();
    // Writes the missing directory rows; with an id, stops once that id's row
    // is written (0: all).
    void updateUUIDTypePairTable(std::int32_t id);

    // -- Records: the repository's own bookkeeping rows (start-up, instance
    // and profiling records) as bare store handles, without object handles or
    // directory rows, inside the caller's transaction --
    // The objects of the class whose property equals value, ascending object id.
    std::vector<orq::ObjectHandle> findRecords(const std::string& className, const std::string& property,
                                               const orq::ConstValue& value);
    // Every object of the class, ascending object id.
    std::vector<orq::ObjectHandle> findRecords(const std::string& className);
    void deleteRecord(const orq::ObjectHandle& record);
    // A property of a record; "InvalidProperty" when its class has none.
    template <class T>
    static T getRecordProperty(const orq::ObjectHandle& record, const std::string& property) {
        T value{};
        record.getPropertyValue(requireProperty(record.getClass(), property), value);
        return value;
    }

    // -- Data-chunk writer: made on first use, dropped at disconnection --
    SignalDataHandler* getSignalDataHandler();

    // -- Caches of other units: the slot of a name, empty until the unit
    // fills it; emptied at disconnection --
    std::unique_ptr<ConnectionCache>& getConnectionCache(const std::string& name);
    // The cache of that name, made on first use (from this manager when the
    // cache type takes one).
    template <class Cache>
    Cache& connectionCache(const std::string& name) {
        std::unique_ptr<ConnectionCache>& slot = getConnectionCache(name);
        if (!slot) {
            if constexpr (std::is_constructible_v<Cache, ObjectManager&>) {
                slot = std::make_unique<Cache>(*this);
            } else {
                slot = std::make_unique<Cache>();
            }
        }
        return static_cast<Cache&>(*slot);
    }

    // ==== End of the object API ====

    class ObjectManagerImpl;

private:
    std::unique_ptr<ObjectManagerImpl> m_pImpl;
};

}  // namespace kiv

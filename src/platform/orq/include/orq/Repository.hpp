#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/Conditions.hpp>
#include <orq/DataModel.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/SchemaHandle.hpp>
#include <orq/detail/Records.hpp>
#include <rowvault/Database.hpp>

namespace orq {

// How Repository::open treats the database. The eight leading fields can be
// given in order as numbers: OpenOptions{1, 0, 1, 0, 0, 0, 0, 0}.
struct RepositoryOpenOptions {
    std::uint32_t createIfMissing = 1; // 1: a missing database file is created
    std::uint16_t readOnly = 0;        // 1: open without writing (no schema update)
    std::uint32_t updateSchema = 1;    // 1: missing tables, columns and indexes are made
    std::uint16_t reserved1 = 0;
    std::uint64_t reserved2 = 0;
    std::uint16_t reserved3 = 0;
    std::uint8_t reserved4 = 0;
    std::uint64_t reserved5 = 0;
    // The folder that schema includes ("file" paths) are relative to.
    // Empty: the folder holding the "toolbox" folder above the schema file
    // (the installation root), or the schema file's own folder when there is
    // no such folder.
    std::string installationRoot;
    // How long a statement waits for another connection's lock before it
    // fails with "rowvault:rvfile:Locked".
    std::uint32_t busyTimeoutMs = 1000;

    RepositoryOpenOptions() = default;
    RepositoryOpenOptions(std::uint32_t create, std::uint16_t ro, std::uint32_t update,
                          std::uint16_t r1, std::uint64_t r2, std::uint16_t r3, std::uint8_t r4,
                          std::uint64_t r5)
        : createIfMissing(create), readOnly(ro), updateSchema(update), reserved1(r1),
          reserved2(r2), reserved3(r3), reserved4(r4), reserved5(r5) {}
};

// One repository: one SQLite database file (or the shared in-memory database
// "file::memory:?cache=shared") holding the objects of the classes of a
// schema. A Repository is used by one thread at a time; handles made from it
// must not outlive it.
class KIV_EXPORT Repository {
public:
    using OpenOptions = RepositoryOpenOptions;

    using TraceCallback = void (*)(void* context, const char* statement);
    using ProfileCallback = void (*)(void* context, const char* statement,
                                     std::uint64_t elapsedNanoseconds);

    Repository();
    ~Repository();
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // Opens (creating when missing) the database and loads the schema file,
    // making the tables it needs. Locations and paths are UTF-16 (or UTF-8 in
    // the std::string form). Throws on failure; the repository stays closed.
    void open(const std::u16string& location, const std::u16string& schemaPath,
              const OpenOptions& options = OpenOptions());
    void open(const std::string& location, const std::string& schemaPath,
              const OpenOptions& options = OpenOptions());
    void open(const std::u16string& location, const std::string& schemaPath,
              const OpenOptions& options = OpenOptions());
    void open(const std::string& location, const std::u16string& schemaPath,
              const OpenOptions& options = OpenOptions());
    // Closes the connection. Open cursors end; handles of this connection must
    // not be used afterwards. Closing a closed repository does nothing.
    void close();
    bool isOpen() const;
    const std::string& location() const;  // UTF-8

    SchemaHandle metamodel() const;
    DataModel& defaultDataModel();
    rowvault::Database& getDB();

    // Called for every statement run on the connection (null removes).
    void setTraceCallback(TraceCallback callback, void* context = nullptr);
    void setProfileCallback(ProfileCallback callback, void* context = nullptr);

    // Runs body as one transaction (nested in an open one as a savepoint).
    // An exception rolls back exactly the body's work and reaches the caller.
    void performDictionaryFunction(const std::function<void()>& body);
    // The outermost level is BEGIN/COMMIT, inner levels savepoints.
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    int transactionDepth() const;
    // Grows with every rollback of this connection (savepoints and a
    // connection closed inside a transaction included): a value taken before
    // tells whether rows made since may be gone.
    std::uint64_t rollbackCount() const;
    // A value read from objects of the class inside a transaction is still
    // current while this stamp stays the same: no write to the class's table
    // since, in the same transaction, no rollback, no SQL of getDB(). 0
    // outside a transaction, where another connection may write.
    std::uint64_t changeStamp(const ClassHandle& cls);

    // A new object with the schema's default values.
    ObjectHandle createObject(const ClassHandle& cls);
    // The handle of (id, class), without a query.
    ObjectHandle getObjectRef(std::int32_t id, const ClassHandle& cls) const;
    bool objectExists(const ObjectHandle& object) const;
    // Every object of the class (meeting the conditions), in ascending id
    // order; out is replaced.
    void findObjects(const ClassHandle& cls, std::vector<ObjectHandle>& out);
    void findObjects(const ClassHandle& cls, const Conditions& conditions,
                     std::vector<ObjectHandle>& out);
    void deleteObject(const ObjectHandle& object);

    detail::RepositoryImpl& impl() const;

private:
    std::unique_ptr<detail::RepositoryImpl> impl_;
};

}  // namespace orq

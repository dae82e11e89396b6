#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>

namespace kiv {

class ObjectManager;

// The run work of the disk-space watch and of a move into or out of memory.
// The run folder supplies it while the library loads, so the storage
// manager names none of the run classes.
class KIV_EXPORT StorageRuns {
public:
    virtual ~StorageRuns();
    // The visible runs of the tool's own application, ascending ids.
    virtual std::vector<std::int32_t> visibleRunIDs(ObjectManager& manager) = 0;
    // False when there is no such run; else whether it is streaming now and
    // its display name.
    virtual bool findRun(ObjectManager& manager, std::int32_t id, bool& streaming, std::u16string& displayName) = 0;
    virtual void removeRunsMarkedForDelete(ObjectManager& manager) = 0;
    virtual void updateRunIDCache() = 0;
    // Moves the run out of the tool's applications without telling the
    // host, then deletes it.
    virtual void deleteRun(ObjectManager& manager, std::int32_t id) = 0;

    // The one in use, null when none was installed.
    static StorageRuns* current();
    // Replaces the one in use and hands back the one it replaces.
    static std::unique_ptr<StorageRuns> install(std::unique_ptr<StorageRuns> runs);
};

// The storage settings of the repository instance: where database files go
// (a chosen folder, the system's temporary folder, or memory) and the limits
// of the disk-space watch.
class KIV_EXPORT CustomnStorageMgr {
public:
    CustomnStorageMgr();

    void setEnableRecording(bool on);
    bool getEnableRecording() const;
    // Each clears the low-space state.
    void setMinFreeSpaceGB(double gigabytes);
    void setMaxORQSizeGB(double gigabytes);
    void setDeleteRunsOnLowSpace(bool on);
    bool getIsUsingInMemoryORQ() const;
    bool getIsLowSpace() const;
    // Under the instance mutex. A value that differs from the stored one
    // first moves the open repositories there; it is stored (and the
    // low-space state cleared) only when the move succeeded.
    void setStorageLocation(const std::u16string& folder);
    void setUseInMemoryORQ(bool inMemory);
    // The disk-space watch: compacts, then deletes old runs, when the state
    // turns low. force clears the state first, so a state still low is
    // handled again. Warnings and the host notice are queued, not awaited.
    void checkDiskSpace(bool force);

    // The folder (or the in-memory location) database files go to.
    std::u16string resolveStorageFolder(const std::u16string& folder, bool inMemory) const;
    // Where the first manager of a repository opens its database.
    std::u16string resolveDatabaseLocation(const std::u16string& defaultLocation,
                                           const std::string& repositoryName) const;
    // The space left next to the database, or its size, is at a limit.
    bool isLowOnSpace(const std::u16string& databaseLocation) const;
    // Tells the host which runs the watch deleted; not awaited.
    void notifyRunsAutoDeleted(const std::vector<std::int32_t>& runIDs) const;
    // Moves the open main and view repositories to the folder, or the main
    // one into or out of memory.
    void changeStorageLocation(const std::u16string& folder, bool inMemory);

    // "file::memory:?cache=shared": the main repository kept in memory.
    static const std::u16string& inMemoryLocation();
    // The system's temporary folder (TMPDIR, else /tmp), once a folder could
    // be made in it; "TempFolderUnusable" otherwise.
    static std::u16string systemTempFolder();
    // A new folder of a fresh name starting with prefix in the system's
    // temporary folder; "TempFolderUnusable" when it cannot be made.
    static std::u16string newTempFolder(const std::u16string& prefix);

private:
    std::atomic<bool> m_recordingEnabled{true};
    std::atomic<std::uint64_t> m_minFreeSpace{0};
    std::atomic<std::uint64_t> m_maxDatabaseSize{0};
    std::atomic<bool> m_deleteRunsOnLowSpace{true};
    std::u16string m_storageFolder;
    std::atomic<bool> m_inMemory{false};
    std::atomic<bool> m_lowSpace{false};
};

}  // namespace kiv

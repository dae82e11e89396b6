#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>

namespace kiv {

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

    // The folder (or the in-memory location) database files go to.
    std::u16string resolveStorageFolder(const std::u16string& folder, bool inMemory) const;
    // Where the first manager of a repository opens its database.
    std::u16string resolveDatabaseLocation(const std::u16string& defaultLocation,
                                           const std::string& repositoryName) const;
    // The space left next to the database, or its size, is at a limit.
    bool isLowOnSpace(const std::u16string& databaseLocation) const;
    // Tells the host which runs the watch deleted; not awaited.
    void notifyRunsAutoDeleted(const std::vector<std::int32_t>& runIDs) const;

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

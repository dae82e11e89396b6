#include "kivstore/ObjectManager/CustomStorageMgr.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <fsys/FsysExceptionBase.hpp>
#include <fsys/detail.hpp>
#include <fsys/operations.hpp>
#include <hostarray/harray.hpp>
#include <intl/convert.hpp>
#include <pnfeature/PnTestingHook.hpp>
#include <pnsv/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/core/HostCalls.hpp"

namespace kiv {

namespace {

PnTestingHook s_KIVLowDiskSpace("KIVLowDiskSpace", "Simulate low disk space", "ObjectManager/CustomStorageMgr",
                                "Pelorin Instrumentation", 0, nullptr);

constexpr double kBytesPerGigabyte = 1073741824.0;

// Truncated to whole bytes. A value outside the unsigned range would make
// the conversion undefined: negative and NaN count as 0, +inf and values of
// 2^64 bytes or more as the largest size.
std::uint64_t gigabytesToBytes(double gigabytes) {
    const double bytes = gigabytes * kBytesPerGigabyte;
    if (!(bytes > 0.0)) return 0;
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

[[noreturn]] void raiseStorageError(const textcatalog::MessageKey& id, const std::u16string& folder) {
    pnsvThrowIExceptionFromDiagnostic(pnsvCreateDiagnostic(textcatalog::BaseMsgID(id, {folder}), std::u16string()));
}

std::u16string systemFolderOrRefuse() {
    try {
        return fsys::temp_directory_name();
    } catch (const fsys::FsysExceptionBase&) {
        const char* given = std::getenv("TMPDIR");
        raiseStorageError(msgid::kvr::TempFolderUnusable, intl::to_ustring(std::string(given ? given : "")));
    }
}

std::u16string newFolderIn(const std::u16string& system, const std::u16string& prefix) {
    try {
        const std::u16string folder = fsys::tmpnam(system, prefix, std::u16string());
        fsys::create_directory(folder);
        return folder;
    } catch (const fsys::FsysExceptionBase&) {
        raiseStorageError(msgid::kvr::TempFolderUnusable, system);
    }
}

}  // namespace

CustomnStorageMgr::CustomnStorageMgr() = default;

void CustomnStorageMgr::setEnableRecording(bool on) { m_recordingEnabled = on; }

bool CustomnStorageMgr::getEnableRecording() const { return m_recordingEnabled.load(); }

void CustomnStorageMgr::setMinFreeSpaceGB(double gigabytes) {
    m_minFreeSpace = gigabytesToBytes(gigabytes);
    m_lowSpace = false;
}

void CustomnStorageMgr::setMaxORQSizeGB(double gigabytes) {
    m_maxDatabaseSize = gigabytesToBytes(gigabytes);
    m_lowSpace = false;
}

void CustomnStorageMgr::setDeleteRunsOnLowSpace(bool on) {
    m_deleteRunsOnLowSpace = on;
    m_lowSpace = false;
}

bool CustomnStorageMgr::getIsUsingInMemoryORQ() const { return m_inMemory.load(); }

bool CustomnStorageMgr::getIsLowSpace() const { return m_lowSpace.load(); }

const std::u16string& CustomnStorageMgr::inMemoryLocation() {
    static const std::u16string location = u"file::memory:?cache=shared";
    return location;
}

std::u16string CustomnStorageMgr::systemTempFolder() {
    // A folder that exists but takes no new entry (read-only, or refusing
    // even the superuser) would fail only later: at an open retried for
    // seconds, or in the middle of a write.
    const std::u16string system = systemFolderOrRefuse();
    const std::u16string probe = newFolderIn(system, u"kivstore_probe_");
    try {
        fsys::remove(probe);
    } catch (const fsys::FsysExceptionBase&) {
        raiseStorageError(msgid::kvr::TempFolderUnusable, system);
    }
    return system;
}

std::u16string CustomnStorageMgr::newTempFolder(const std::u16string& prefix) {
    return newFolderIn(systemFolderOrRefuse(), prefix);
}

std::u16string CustomnStorageMgr::resolveStorageFolder(const std::u16string& folder, bool inMemory) const {
    if (inMemory) return inMemoryLocation();
    if (folder.empty()) return systemTempFolder();

    if (!fsys::exists(folder)) {
        try {
            fsys::create_directory(folder);
        } catch (const std::exception&) {
            raiseStorageError(msgid::kvr::StorageLocCreateFail, folder);
        }
    }
    if (!fsys::is_directory(folder)) raiseStorageError(msgid::kvr::StorageLocIsFile, folder);
    return fsys::canonical(folder);
}

std::u16string CustomnStorageMgr::resolveDatabaseLocation(const std::u16string& defaultLocation,
                                                          const std::string& repositoryName) const {
    const std::u16string folder = resolveStorageFolder(m_storageFolder, m_inMemory.load());
    // Only the main repository lives in memory; the others keep their files.
    if (folder == inMemoryLocation()) return repositoryName.empty() ? inMemoryLocation() : defaultLocation;
    const std::u16string file = fsys::detail::extract_filename(defaultLocation);
    return file.empty() ? folder : fsys::detail::concatenate_pathname(folder, file);
}

bool CustomnStorageMgr::isLowOnSpace(const std::u16string& databaseLocation) const {
    bool low = false;
    const std::uint64_t minFree = m_minFreeSpace.load();
    if (minFree != 0) {
        const std::u16string parent = fsys::detail::extract_parent(databaseLocation);
        const std::u16string folder = parent.empty() ? std::u16string(1, u'.') : parent;
        std::uint64_t available = fsys::space_available(folder);
        if (const std::int32_t simulated = s_KIVLowDiskSpace.value()) {
            available = static_cast<std::uint64_t>(static_cast<std::int64_t>(simulated));
        }
        low = minFree >= available;
    }
    const std::uint64_t maxSize = m_maxDatabaseSize.load();
    if (!low && maxSize != 0) low = maxSize <= fsys::file_size(databaseLocation);
    return low;
}

void CustomnStorageMgr::notifyRunsAutoDeleted(const std::vector<std::int32_t>& runIDs) const {
    if (runIDs.empty()) return;
    const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
    if (!interpreter) return;
    try {
        harray::array ids = harray::adopt(
            hxCreateNumericMatrix(1, static_cast<hxSize>(runIDs.size()), HX_INT32_CLASS, HX_REAL));
        std::memcpy(hxGetData(ids.get()), runIDs.data(), runIDs.size() * sizeof(std::int32_t));
        std::vector<harray::array> args;
        args.push_back(std::move(ids));
        hostcall::enqueueWithoutWaiting(interpreter, "Pelorin.kiv.onRunsAutoDeleted", std::move(args));
    } catch (...) {
        hostcall::discardCurrentException();
    }
}

}  // namespace kiv

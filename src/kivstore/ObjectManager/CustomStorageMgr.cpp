/*
 * Decides where the repository files live, moves them when the folder or the in-memory setting
 * changes, and frees space when a limit is reached. The setters for the location hold the instance
 * mutex, let changeStorageLocation do the move and store the new setting only once it has
 * succeeded. checkDiskSpace works in stages, from purging marked runs to deleting whole runs, and
 * measures again after each. Run operations go through the installed StorageRuns object, which may
 * be absent. Warnings and notices to the host are queued, and failures to send them are swallowed.
 */
#include "kivstore/ObjectManager/CustomStorageMgr.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <cmdrelay/CmdRelay.hpp>
#include <fsys/FsysExceptionBase.hpp>
#include <fsys/detail.hpp>
#include <fsys/operations.hpp>
#include <hostarray/harray.hpp>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <pnfeature/PnTestingHook.hpp>
#include <pnsv/diagnostics.hpp>
#include <rowvault/Database.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kiv {

namespace {

// A nonzero value replaces the measured free space in isLowOnSpace.
PnTestingHook s_KIVLowDiskSpace("KIVLowDiskSpace", "Simulate low disk space", "ObjectManager/CustomStorageMgr",
                                "Pelorin Instrumentation", 0, nullptr);

constexpr double kBytesPerGigabyte = 1073741824.0;

// Truncated to whole bytes. A value outside the unsigned range would make
// the conversion undefined: negative and NaN count as 0, +inf and values of
// 2^64 bytes or more as the largest size.
std::uint64_t gigabytesToBytes(double gigabytes) {
    // For example, 0.5 gives 536870912 bytes.
    const double bytes = gigabytes * kBytesPerGigabyte;
    // Written as a negation because every comparison with NaN is false, so NaN ends here as well.
    if (!(bytes > 0.0)) return 0;
    // The bound is 2^64 itself, since the largest 64-bit integer has no exact double and would
    // round up to it.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

[[noreturn]] void raiseStorageError(const textcatalog::MessageKey& id, const std::u16string& folder) {
    pnsvThrowIExceptionFromDiagnostic(pnsvCreateDiagnostic(textcatalog::BaseMsgID(id, {folder}), std::u16string()));
}

// The message names TMPDIR as it was set, or an empty text if it is unset, because the failed call
// returned no folder to report.
std::u16string systemFolderOrRefuse() {
    try {
        return fsys::temp_directory_name();
    } catch (const fsys::FsysExceptionBase&) {
        const char* given = std::getenv("TMPDIR");
        raiseStorageError(msgid::kvr::TempFolderUnusable, intl::to_ustring(std::string(given ? given : "")));
    }
}

// tmpnam only supplies a name; the folder exists once create_directory has run. A failure in
// either step is reported against the parent folder.
std::u16string newFolderIn(const std::u16string& system, const std::u16string& prefix) {
    try {
        const std::u16string folder = fsys::tmpnam(system, prefix, std::u16string());
        fsys::create_directory(folder);
        return folder;
    } catch (const fsys::FsysExceptionBase&) {
        raiseStorageError(msgid::kvr::TempFolderUnusable, system);
    }
}

// Requests of this library are taken from the host's queue in mode 1.
constexpr int kDequeueMode = 1;
// Used when the main repository leaves memory, as its old location then has no file name to carry
// over.
const std::u16string kMainFileOutOfMemory = u"galeway.orq";
const std::u16string kViewFileOutOfMemory = u"kiv_view.orq";
const std::string kViewRepositoryName = "kiv_view";

// Holds the one installed StorageRuns of the process; it is created empty on first use.
std::unique_ptr<StorageRuns>& installedRuns() {
    static std::unique_ptr<StorageRuns> runs;
    return runs;
}

// Reports the warning on the host's main thread; queued, not awaited.
void postWarning(const hvm::HVMPtr& interpreter, const textcatalog::BaseMsgID& warning) {
    if (!interpreter) return;
    try {
        // The task captures the warning by value because it may run after this function has
        // returned.
        cmdrelay::PackagedTaskIIP task([warning] { pnsvReportAsWarning(pnsvCreateDiagnostic(warning)); }, nullptr,
                                       nullptr, "kivstore low disk space", "kivstore");
        interpreter->getCmdRelay()->enqueueWithFuture(cmdrelay::FcnCmdRequest(std::move(task)),
                                                      interpreter->makeRunOptions(kDequeueMode));
    } catch (...) {
        hostcall::discardCurrentException();
    }
}

// Gives false both when there was nothing to remove and when the removal failed, so callers can
// use it during cleanup without handling exceptions.
bool removeFile(const std::u16string& file) {
    try {
        return fsys::remove(file);
    } catch (...) {
        return false;
    }
}

// The copies of a move between folders, first under names of their own in
// the target folder: a failed copy leaves nothing under a final name.
class FileCopies {
public:
    // Removes the partial copies that were never renamed; after a complete renameIntoPlace the
    // list is empty.
    ~FileCopies() {
        for (const auto& copy : m_copies) removeFile(copy.first);
    }

    void add(ObjectManager& from, const std::u16string& to) {
        const std::u16string part = to + u".part";
        // Recorded before the copy starts, so that a copy that fails halfway is still removed by
        // the destructor.
        m_copies.emplace_back(part, to);
        from.getRepository()->getDB().copyTo(intl::to_string(part));
    }

    // A journal left beside a file replaced here would be played into the
    // copy when it opens; a rename that fails takes back those done before.
    void renameIntoPlace() {
        std::vector<std::u16string> placed;
        try {
            for (const auto& copy : m_copies) {
                for (const char16_t* journal : {u"-journal", u"-wal", u"-shm"}) removeFile(copy.second + journal);
                fsys::rename(copy.first, copy.second);
                placed.push_back(copy.second);
            }
        } catch (...) {
            for (const auto& file : placed) removeFile(file);
            throw;
        }
        // Reached only when each rename has succeeded. After a failure the list stays filled, and
        // the destructor clears away the remaining partial files.
        m_copies.clear();
    }

private:
    std::vector<std::pair<std::u16string, std::u16string>> m_copies;
};

}  // namespace

StorageRuns::~StorageRuns() = default;

StorageRuns* StorageRuns::current() { return installedRuns().get(); }

// After the swap the parameter holds the previous object, which goes back to the caller, who can
// reinstall it later. Passing null uninstalls the current one.
std::unique_ptr<StorageRuns> StorageRuns::install(std::unique_ptr<StorageRuns> runs) {
    std::swap(installedRuns(), runs);
    return runs;
}

CustomnStorageMgr::CustomnStorageMgr() = default;

void CustomnStorageMgr::setEnableRecording(bool on) { m_recordingEnabled = on; }

bool CustomnStorageMgr::getEnableRecording() const { return m_recordingEnabled.load(); }

// A limit of 0 turns this test off. Clearing the low-space state makes the next check judge the
// new limit afresh and act on it if space is low.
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

// Besides being the database location, this string is the marker that the other methods compare
// against to recognise the in-memory case.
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

// Needs no separate probe, as creating the folder is itself the test that the system folder takes
// new entries.
std::u16string CustomnStorageMgr::newTempFolder(const std::u16string& prefix) {
    return newFolderIn(systemFolderOrRefuse(), prefix);
}

// Gives the in-memory marker, the system's temporary folder for an empty setting, or the canonical
// path of the given folder, which is created if it does not exist.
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
    // Different spellings of one folder become the same path, so the comparison of old and new
    // locations in changeStorageLocation can see that nothing moves.
    return fsys::canonical(folder);
}

std::u16string CustomnStorageMgr::resolveDatabaseLocation(const std::u16string& defaultLocation,
                                                          const std::string& repositoryName) const {
    const std::u16string folder = resolveStorageFolder(m_storageFolder, m_inMemory.load());
    // Only the main repository lives in memory; the others keep their files.
    if (folder == inMemoryLocation()) return repositoryName.empty() ? inMemoryLocation() : defaultLocation;
    // Only the folder is replaced: with the folder /data, a default of /tmp/a/x.orq becomes
    // /data/x.orq.
    const std::u16string file = fsys::detail::extract_filename(defaultLocation);
    return file.empty() ? folder : fsys::detail::concatenate_pathname(folder, file);
}

bool CustomnStorageMgr::isLowOnSpace(const std::u16string& databaseLocation) const {
    bool low = false;
    const std::uint64_t minFree = m_minFreeSpace.load();
    if (minFree != 0) {
        const std::u16string parent = fsys::detail::extract_parent(databaseLocation);
        // A bare file name has no parent, so the current folder is measured.
        const std::u16string folder = parent.empty() ? std::u16string(1, u'.') : parent;
        std::uint64_t available = fsys::space_available(folder);
        if (const std::int32_t simulated = s_KIVLowDiskSpace.value()) {
            // Widening through the signed type turns a simulated -1 into the largest unsigned
            // value, which reads as ample space. Zero means the hook is off, so an entirely full
            // disk cannot be simulated with it.
            available = static_cast<std::uint64_t>(static_cast<std::int64_t>(simulated));
        }
        // Reaching the limit exactly already counts as low, here and in the size test below.
        low = minFree >= available;
    }
    const std::uint64_t maxSize = m_maxDatabaseSize.load();
    // The file's size is read only if a maximum is set and the free space has not already settled
    // the answer.
    if (!low && maxSize != 0) low = maxSize <= fsys::file_size(databaseLocation);
    return low;
}

void CustomnStorageMgr::notifyRunsAutoDeleted(const std::vector<std::int32_t>& runIDs) const {
    if (runIDs.empty()) return;
    const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
    if (!interpreter) return;
    try {
        // The ids travel as a 1-by-n int32 matrix, whose element size matches the memcpy below.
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

void CustomnStorageMgr::setStorageLocation(const std::u16string& folder) {
    std::lock_guard<KIVInstance::Mutex> lock(KIVInstance::getInstance()->getMutex());
    if (folder == m_storageFolder) return;
    // May throw, for example while a run is streaming; the stored folder then still describes
    // where the data is.
    changeStorageLocation(folder, m_inMemory.load());
    m_storageFolder = folder;
    m_lowSpace = false;
}

void CustomnStorageMgr::setUseInMemoryORQ(bool inMemory) {
    std::lock_guard<KIVInstance::Mutex> lock(KIVInstance::getInstance()->getMutex());
    if (inMemory == m_inMemory.load()) return;
    // As in setStorageLocation, the flag changes only after the move, so a refused change leaves
    // it as it was.
    changeStorageLocation(m_storageFolder, inMemory);
    m_inMemory = inMemory;
    m_lowSpace = false;
}

void CustomnStorageMgr::checkDiskSpace(bool force) {
    // Forgetting the earlier state lets a forced check act again even if space was already low.
    if (force) m_lowSpace = false;
    if (m_inMemory.load()) {
        m_lowSpace = false;
        return;
    }
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    const std::u16string location = manager.getDatabaseLocation();
    // Only the turn from not low to low acts.
    const bool wasLow = m_lowSpace.load();
    m_lowSpace = isLowOnSpace(location);
    if (wasLow || !m_lowSpace.load()) return;

    StorageRuns* runs = StorageRuns::current();
    // Runs already marked for deletion go first, as they cost the user nothing visible. The vacuum
    // must follow, since deleted rows alone do not shrink the database file.
    if (runs != nullptr) runs->removeRunsMarkedForDelete(manager);
    manager.vacuumORQ();
    m_lowSpace = isLowOnSpace(location);
    if (!m_lowSpace.load()) return;

    const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
    if (m_deleteRunsOnLowSpace.load() && runs != nullptr) {
        std::vector<std::int32_t> candidates = runs->visibleRunIDs(manager);
        // The newest run is never deleted.
        if (!candidates.empty()) candidates.pop_back();
        std::vector<std::int32_t> deleted;
        for (const std::int32_t id : candidates) {
            bool streaming = false;
            std::u16string name;
            // Runs that are gone or still streaming are passed over. With candidates 3, 5 and 8,
            // where 5 is streaming, 3 is deleted first, and 8 only if space is still low.
            if (!runs->findRun(manager, id, streaming, name) || streaming) continue;
            deleted.push_back(id);
            postWarning(interpreter, textcatalog::BaseMsgID(::msgid::kiv::LowDiskSpaceRunDelete, {name}));
            runs->deleteRun(manager, id);
            manager.vacuumORQ();
            // Measured after each deletion so that no more runs go than are needed.
            m_lowSpace = isLowOnSpace(location);
            if (!m_lowSpace.load()) {
                notifyRunsAutoDeleted(deleted);
                return;
            }
        }
        // The host hears of the deleted runs even though they did not free enough space.
        notifyRunsAutoDeleted(deleted);
    }
    // The state stays low from here on, so later unforced checks stay silent until a measurement
    // or a changed setting clears it.
    postWarning(interpreter, textcatalog::BaseMsgID(::msgid::kiv::LowDiskSpaceRecordOff));
}

// Moves both repositories to the new place and reconnects the managers. Between folders the files
// are copied; into or out of memory the runs are dropped instead. Whatever can refuse the move
// comes before the first reconnection, and old files are deleted only after the last one.
void CustomnStorageMgr::changeStorageLocation(const std::u16string& folder, bool inMemory) {
    const std::u16string target = resolveStorageFolder(folder, inMemory);
    KIVInstance& instance = *KIVInstance::getInstance();
    // With no manager created there are no files to move, but the target has already been
    // resolved, so an unusable folder is still refused.
    if (!instance.hasObjMgrBeenCreated()) return;
    // Every write of a manager runs under these locks: from the copy to the
    // removal of the old files no run can be committed and lost.
    RepositoryLock lock;
    ObjectManager& main = *instance.getObjectManager(std::string(), std::string());
    ObjectManager& view = *instance.getViewObjectManager();
    const std::u16string oldMain = main.getDatabaseLocation();
    const std::u16string oldView = view.getDatabaseLocation();
    const bool intoMemory = target == inMemoryLocation();
    const bool outOfMemory = oldMain == inMemoryLocation();
    std::u16string newMain = inMemoryLocation();
    std::u16string newView = inMemoryLocation();
    if (!intoMemory) {
        // A move between folders keeps the file names: /a/x.orq with the target /b becomes
        // /b/x.orq.
        newMain = fsys::detail::concatenate_pathname(
            target, outOfMemory ? kMainFileOutOfMemory : fsys::detail::extract_filename(oldMain));
        newView = fsys::detail::concatenate_pathname(
            target, outOfMemory ? kViewFileOutOfMemory : fsys::detail::extract_filename(oldView));
    }
    if (newMain == oldMain) return;

    std::vector<std::int32_t> gathered;
    FileCopies copies;
    if (!intoMemory && !outOfMemory) {
        // Both copies must be complete before either is renamed, so a full disk during the second
        // leaves no main file without its view file.
        copies.add(main, newMain);
        copies.add(view, newView);
        copies.renameIntoPlace();
    } else if (StorageRuns* runs = StorageRuns::current()) {
        // The runs' data is not carried into or out of memory: the host
        // hears of all of them as deleted.
        gathered = runs->visibleRunIDs(main);
        for (const std::int32_t id : gathered) {
            bool streaming = false;
            std::u16string name;
            // One streaming run refuses the whole change, and the loop ends before any connection
            // or file has been touched.
            if (runs->findRun(main, id, streaming, name) && streaming)
                pnsvThrowIExceptionFromDiagnostic(pnsvCreateDiagnostic(
                    textcatalog::BaseMsgID(msgid::kvr::StorageMemDuringStreaming), std::u16string()));
        }
        runs->updateRunIDCache();
    }

    instance.connectObjectManagersToORQ(newMain, main.getSchemaLocation(), std::string());
    // The view repository never goes into memory.
    const bool viewMoved = newView != inMemoryLocation();
    if (viewMoved) instance.connectObjectManagersToORQ(newView, view.getSchemaLocation(), kViewRepositoryName);
    // The old view file goes only if it has been replaced and the old main file could be removed.
    // On a move into memory the view keeps its file, so only the main one is deleted.
    if (oldMain != inMemoryLocation() && removeFile(oldMain) && viewMoved) removeFile(oldView);
    // Sent last, once the move is done; after a move between folders the list is empty and nothing
    // is sent.
    notifyRunsAutoDeleted(gathered);
}

}  // namespace kiv

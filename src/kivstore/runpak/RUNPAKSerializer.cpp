/*
 * Saves runs into a package file as a background job, and keeps the process-wide job slot and the
 * one-entry package cache. The public save picks the runs, probes the target, puts a clone of the
 * serializer into the slot and hands it to WorkCanceller. The clone's Impl::save writes the parts
 * to a temporary file beside the target: runs table, compression flag, one signal part per run,
 * then the totals. The completion callback renames that file over the target, or cleans up if the
 * job failed, and then frees the slot, which destroys the clone. Job state and cache each have a
 * mutex of their own, and objects taken out of them are destroyed after it is released.
 */
#include "kivstore/runpak/RUNPAKSerializer.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <cstdio>
#include <fsys/detail.hpp>
#include <fsys/operations.hpp>
#include <intl/convert.hpp>
#include <map>
#include <mutex>
#include <runpak/DataExportFile.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <textcatalog/MessageIds.hpp>
#include <thread>
#include <utility>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/pn_register/features.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/ChunkBlobTransfer.hpp"
#include "kivstore/runpak/JSONText.hpp"
#include "kivstore/runpak/MatrixElementCounter.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "kivstore/runpak/SaveMemo.hpp"
#include "kivstore/runpak/SessionErrors.hpp"
#include "kivstore/runpak/SessionPackageNames.hpp"
#include "kivstore/runpak/SessionStreams.hpp"
#include "kivstore/runpak/WorkCanceller.hpp"

namespace kiv {

namespace {

using namespace sessionpackage;

// The package's creator, and the prefix of the signal parts' names.
const std::u16string kCreator = u"Kivmira";
// The run id and ".json" follow the prefix: run 12 is saved in "/runs/kiv_signal_data12.json". The
// id is the only thing that tells the parts apart.
const std::string kSignalPartPrefix = "/runs/kiv_signal_data";

// A new part linked from the package under the type.
std::shared_ptr<opcpkg::Part> createLinkedPart(opcpkg::Package& package, const std::u16string& name,
                                               const std::u16string& suffix, opcpkg::CompressionType compression,
                                               const std::u16string& relationshipType) {
    const opcpkg::PartName partName(name);
    // The suffix completes the content type shared by the parts, so "+json" and "+bin" differ in
    // nothing but this ending.
    std::shared_ptr<opcpkg::Part> part =
        package.createPart(partName, opcpkg::ContentType(runpak::DataExportFile::contentType + suffix),
                           opcpkg::PartStorageInfo(compression));
    package.createInternalRelationship(relationshipType, partName.getURI(), std::u16string());
    return part;
}

void writeText(opcpkg::Part& part, const std::string& text) {
    opcpkg::PartOutputStream& out = *part.getOutputStream();
    out.write(text.data(), text.size());
    // Flushed here, so no text is left in the stream when the caller goes on to finish the parts
    // or close the package.
    out.flush();
}

// Compact JSON; the objects sort their keys byte-wise (Object(0)).
std::string compactJSON(const Poco::JSON::Object& object) {
    std::string text;
    appendJSONText(object, text);
    return text;
}

std::string compactJSON(const Poco::JSON::Array& array) {
    std::string text;
    appendJSONText(array, text);
    return text;
}

// One save or load at a time in the process: the copy that runs it, and
// whether the last job ended without completing. One mutex for both, since
// the calling thread and the worker's callbacks touch them.
struct JobState {
    std::mutex mutex;
    // Doubles as the busy flag: not null means that a job holds the slot. The callbacks keep a raw
    // pointer to this object, so it has to stay here until the job's last step.
    std::unique_ptr<RUNPAKSerializer> activeJob;
    // Set for failed jobs too, not just for those the user stopped; reset when a new job starts.
    bool lastJobCancelled = false;
};

JobState& jobState() {
    // Built on the first call, which the language makes safe between threads, so there is no
    // dependence on the order of static initialization.
    static JobState state;
    return state;
}

// The package information cache: at most one file, whose package stays
// open between a file-kind query, the run-size read and the load job. The
// package file is used by one reader at a time (the one that claimed it);
// the queries read only the record's flags.
struct PackageCache {
    struct Entry {
        std::shared_ptr<DataExportFileInfo> info;
        // Null while nobody has claimed the package. The address serves as an identity: it is
        // compared and never dereferenced.
        const void* reader = nullptr;
    };
    std::mutex mutex;
    std::map<std::u16string, Entry> entries;
};

PackageCache& packageCache() {
    static PackageCache cache;
    return cache;
}

void emptyPackageCache() { packagecache::empty(); }

void finishJob(bool cancelled) { sessionjob::finish(cancelled); }

std::FILE* openFile(const std::u16string& path, const char* mode) {
    return std::fopen(intl::to_string(path).c_str(), mode);
}

// Creates the file, failing when anything exists at the path.
bool createExclusively(const std::u16string& path) {
    // With "x" the check and the creation are one step, so two processes cannot both get the same
    // name. On failure errno tells the caller whether the name was taken.
    std::FILE* f = openFile(path, "wbx");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// A package not known to be on the disk is not put in the target's place.
void syncToDisk(const std::u16string& path) {
    // A read-only descriptor is enough: fsync writes out the file's data whichever descriptor
    // wrote it.
    const int fd = ::open(intl::to_string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening the saved package to sync it");
    const int synced = ::fsync(fd);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) throw std::system_error(error, std::generic_category(), "syncing the saved package");
}

// Closes a file on a detached thread: closing the last handle of a file
// without name frees it, which for a large file takes a while.
void releaseInBackground(int fd) {
    // The caller passes -1 when there was no old file to hold open.
    if (fd < 0) return;
    // This runs from a destructor, where an escaping exception would end the process. If no thread
    // can be started, the file is closed here, which is slower but has the same result.
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

std::vector<int> uniqueInOrder(const std::vector<int>& ids) {
    std::vector<int> out;
    std::unordered_set<int> seen;
    for (int id : ids) {
        // insert reports whether the id is new, so the first place of each id counts: {5, 3, 5, 8}
        // becomes {5, 3, 8}.
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

using PointsOnLoad = std::map<std::int32_t, std::int32_t>;

// The run's signals in the order its signal part saves them, derived ones
// included: reading their chunks ahead costs nothing for a signal without.
std::vector<std::int32_t> savedSignalIDs(const Set& run) {
    boost::ptr_vector<ObjectRef> rows;
    run.getAllSignals(Set::AllSavedQuery, rows);
    std::vector<std::int32_t> ids;
    ids.reserve(rows.size());
    for (const ObjectRef& row : rows) ids.push_back(row.getObjRef().getID());
    return ids;
}

std::unique_ptr<WorkCanceller::Function> function(WorkCanceller::Function f) {
    return std::make_unique<WorkCanceller::Function>(std::move(f));
}

}  // namespace

// ---------------------------------------------------------------- shared state

namespace sessionjob {

// The test and the installation share one lock, so of two threads starting at once one gets false.
// A refused copy is destroyed with the parameter.
bool install(std::unique_ptr<RUNPAKSerializer> copy) {
    std::lock_guard<std::mutex> lock(jobState().mutex);
    if (jobState().activeJob) return false;
    jobState().lastJobCancelled = false;
    jobState().activeJob = std::move(copy);
    return true;
}

void finish(bool cancelled) {
    // Declared outside the locked block, so the job is destroyed after the mutex is released. Its
    // destructor takes the cache mutex and may close a package, neither of which should happen
    // under the job lock. Pointers to the job are dead once this function returns.
    std::unique_ptr<RUNPAKSerializer> done;
    {
        std::lock_guard<std::mutex> lock(jobState().mutex);
        jobState().lastJobCancelled = cancelled;
        done = std::move(jobState().activeJob);
    }
}

// Frees the slot as finish does, but leaves the recorded outcome of the last job alone.
void abandon() {
    std::unique_ptr<RUNPAKSerializer> done;
    {
        std::lock_guard<std::mutex> lock(jobState().mutex);
        done = std::move(jobState().activeJob);
    }
}

bool lastJobCancelled() {
    std::lock_guard<std::mutex> lock(jobState().mutex);
    return jobState().lastJobCancelled;
}

}  // namespace sessionjob

namespace packagecache {

// Looks without claiming. The returned pointer keeps the record alive even if the cache is emptied
// meanwhile; null means that the file is not cached.
std::shared_ptr<DataExportFileInfo> find(const std::u16string& file) {
    std::lock_guard<std::mutex> lock(packageCache().mutex);
    const auto found = packageCache().entries.find(file);
    return found == packageCache().entries.end() ? nullptr : found->second.info;
}

void insert(const std::u16string& file, std::shared_ptr<DataExportFileInfo> info, const void* reader) {
    // Declared before the lock and therefore destroyed after it: the previous entry, and possibly
    // its open package, goes away with the mutex already free. Swapping everything out is also
    // what keeps the cache at one file.
    std::map<std::u16string, PackageCache::Entry> dropped;
    std::lock_guard<std::mutex> lock(packageCache().mutex);
    dropped.swap(packageCache().entries);
    packageCache().entries[file] = PackageCache::Entry{std::move(info), reader};
}

// packageFile is written on Claimed alone; with NotCached and Busy the caller's pointer stays as
// it was.
Claim claim(const std::u16string& file, const void* reader, std::shared_ptr<runpak::DataExportFile>& packageFile) {
    std::lock_guard<std::mutex> lock(packageCache().mutex);
    const auto found = packageCache().entries.find(file);
    if (found == packageCache().entries.end()) return Claim::NotCached;
    PackageCache::Entry& entry = found->second;
    // The same reader may claim again; a different one is turned away until release clears the
    // entry.
    if (entry.reader && entry.reader != reader) return Claim::Busy;
    entry.reader = reader;
    packageFile = entry.info->packageFile;
    return Claim::Claimed;
}

// Does nothing for a reader without a claim, so it can be called unconditionally.
void release(const void* reader) {
    std::lock_guard<std::mutex> lock(packageCache().mutex);
    for (auto& item : packageCache().entries) {
        if (item.second.reader == reader) item.second.reader = nullptr;
    }
}

void empty() {
    std::map<std::u16string, PackageCache::Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(packageCache().mutex);
        // Swapped out under the lock and destroyed after it. A reader that claimed the package
        // still shares it through its own pointer, so it is not closed under that reader.
        dropped.swap(packageCache().entries);
    }
}

}  // namespace packagecache

// ---------------------------------------------------------------- size rules

namespace runpaksave {

std::uint64_t estimateBytes(std::uint64_t matrixElements, std::uint64_t pointsTwicePlusOne,
                            std::uint64_t signalRecordBytes, std::uint64_t signals) {
    // The added 1 counts the points once even without matrix elements. With 1 element, 100 stored
    // points (201), records of 500 bytes and 10 signals this gives 2 * 201 * 8 + 500 * 10 = 8216.
    return (matrixElements + 1) * pointsTwicePlusOne * 8 + signalRecordBytes * signals;
}

// True from 104857600 on, which is 100 * 1024 * 1024; smaller saves run without a tracker.
bool needsTracker(std::uint64_t estimate) { return estimate > 104857599ULL; }

// True from 1049624576 on, which is 1001 * 1024 * 1024. That is above the tracker's limit, so a
// save with a finalizing step also has a tracker.
bool needsFinalizingStep(std::uint64_t estimate) { return estimate > 1049624575ULL; }

void closeWithTracker(AbstractProgressTracker* tracker, std::uint64_t estimate, const std::function<void()>& close) {
    // Closing a large package takes time with no points left to count, so the display moves to the
    // second step and stops showing a fraction. Without a tracker the function just calls close.
    if (tracker && needsFinalizingStep(estimate)) {
        if (tracker->steps.size() > 1) tracker->currentStep = 1;
        tracker->determinate = false;
    }
    close();
    if (tracker) {
        // Once close has returned, the value is set to the total, so the display ends full
        // whatever was reported before.
        const std::uint64_t total = tracker->total;
        tracker->setValue(&total);
        tracker->determinate = true;
    }
}

}  // namespace runpaksave

// ---------------------------------------------------------------- Impl

RUNPAKSerializer::Impl::Impl(const std::u16string& fileName, Set::Application application_)
    : workingFileName(withRunpakExtension(fileName)),
      originalFileName(workingFileName),
      application(application_),
      packageFile(std::make_shared<runpak::DataExportFile>(false)) {}

// The package object is shared with the original, not duplicated. The probe's results are copied
// because the job's copy has to rename or remove those files. The owner, the tracker and the
// failure flag are not taken over; the save sets the owner once the copy exists.
RUNPAKSerializer::Impl::Impl(const Impl& other)
    : workingFileName(other.workingFileName),
      originalFileName(other.originalFileName),
      name(other.name),
      description(other.description),
      application(other.application),
      runList(other.runList),
      signalFilter(other.signalFilter),
      packageFile(other.packageFile),
      temporaryFile(other.temporaryFile),
      probeMadeTarget(other.probeMadeTarget) {}

// Gives back any claim on the cached package. Otherwise the entry would stay busy, or a later
// object at the same address would pass for the old reader.
RUNPAKSerializer::Impl::~Impl() { packagecache::release(this); }

// ---------------------------------------------------------------- class

RUNPAKSerializer::RUNPAKSerializer(const std::u16string& fileName, Set::Application application)
    : m_pImpl(std::make_unique<Impl>(fileName, application)) {}

RUNPAKSerializer::RUNPAKSerializer(const RUNPAKSerializer& other) : m_pImpl(std::make_unique<Impl>(*other.m_pImpl)) {}

RUNPAKSerializer::~RUNPAKSerializer() = default;

// The caller owns the result. The save job runs on such a copy, so the original can be changed or
// destroyed while the job is at work.
RUNPAKSerializer* RUNPAKSerializer::clone() const { return new RUNPAKSerializer(*this); }

void RUNPAKSerializer::setName(const std::u16string& name) { m_pImpl->name = name; }
std::u16string RUNPAKSerializer::getName() const { return m_pImpl->name; }
void RUNPAKSerializer::setDescription(const std::u16string& description) { m_pImpl->description = description; }
std::u16string RUNPAKSerializer::getDescription() const { return m_pImpl->description; }
std::string RUNPAKSerializer::getAppName() const { return Set::getStringFromApp(m_pImpl->application); }
bool RUNPAKSerializer::loadContainsCheckmarks() const { return false; }
void RUNPAKSerializer::setIsNonKIV(bool) {}
bool RUNPAKSerializer::getIsNonKIV() const { return false; }

// The flag makes no difference here: the message is raised either way.
void RUNPAKSerializer::reportSerializationError(bool, const textcatalog::BaseMsgID& msg) {
    sessionerrors::throwMessage(msg);
}

void RUNPAKSerializer::reportSerializationError(bool, const pndiag::util::diagnostics& diagnostics) {
    sessionerrors::throwDiagnostics(diagnostics);
}

void RUNPAKSerializer::reportErrorOnNonTQThread(bool, std::shared_ptr<textcatalog::BaseMsgID> msg) {
    sessionerrors::raiseOnMainThread(msg);
}

// Creates an empty package and opens it for writing. Impl::save passes the temporary file, while
// the error names the working file, which is the name the user knows.
void RUNPAKSerializer::saveView(const std::u16string& fileName) {
    std::u16string name = fileName;
    try {
        m_pImpl->packageFile->create(name, kCreator);
    } catch (const std::exception&) {
        reportSerializationError(true, KIV::kiv::SaveViewFilenameError(m_pImpl->workingFileName));
        return;
    }
    m_pImpl->packageFile->getPackageImpl()->open(opcpkg::Package::CreateMode);
}

bool RUNPAKSerializer::getSaveDataOnly() { return true; }
void RUNPAKSerializer::writeRunsAdditionalInformation(const std::vector<int>&, opcpkg::Package&) {}
// An empty name means no thumbnail, and Impl::save then has no file to delete after closing.
std::u16string RUNPAKSerializer::saveThumbnail(runpak::DataExportFile&) { return std::u16string(); }
void RUNPAKSerializer::saveApplicationData(const std::vector<int>&, runpak::DataExportFile&) {}

void RUNPAKSerializer::onCancelSave(bool) {
    emptyPackageCache();
    Impl& impl = *m_pImpl;
    // Closed first, so the package no longer writes to the file that the next step removes. Each
    // step drops its own errors, so a failure in one does not keep the others from running.
    sessionerrors::dropErrorsOf([&] { impl.packageFile->closePackage(); });
    sessionerrors::dropErrorsOf([&] {
        if (!impl.temporaryFile.empty() && fsys::exists(impl.temporaryFile)) fsys::remove(impl.temporaryFile);
    });
    // The empty file the probe made stands for nothing the user had.
    sessionerrors::dropErrorsOf([&] {
        // The size is checked again because the target may have been filled since the probe; a
        // file with content is left in place.
        if (impl.probeMadeTarget && fsys::exists(impl.workingFileName) && fsys::file_size(impl.workingFileName) == 0)
            fsys::remove(impl.workingFileName);
    });
}

void RUNPAKSerializer::onCompleteSave(bool wait) {
    emptyPackageCache();
    Impl& impl = *m_pImpl;
    // Without a temporary file there is nothing to put in the target's place.
    if (impl.temporaryFile.empty()) return;
    bool replaced = false;
    sessionerrors::dropErrorsOf([&] {
        syncToDisk(impl.temporaryFile);
        // The old file loses its last name in the rename; held open, it
        // gives its pages and blocks back when released on a thread of its
        // own, not in the rename that ends the save.
        const int old = ::open(intl::to_string(impl.workingFileName).c_str(), O_RDONLY | O_CLOEXEC);
        // Being a local declared before the rename, it lets go of the old file after the rename,
        // and also when the rename throws.
        struct Release {
            int fd;
            ~Release() { releaseInBackground(fd); }
        } release{old};
        // A rename within one folder: the target is either the old file or
        // the whole new package, never a part-written one.
        fsys::rename(impl.temporaryFile, impl.workingFileName);
        // Reached when both the sync and the rename succeeded. Otherwise the errors are dropped
        // and the save ends as a cancelled one, with the old target untouched.
        replaced = true;
    });
    if (!replaced) onCancelSave(wait);
}

std::uint64_t RUNPAKSerializer::getMemoryLimitMB() { return 100; }
opcpkg::CompressionType RUNPAKSerializer::getDefaultCompression() { return opcpkg::CompressionType(0); }
bool RUNPAKSerializer::loadView(std::shared_ptr<runpak::DataExportFile>, Set::Application&) { return false; }
void RUNPAKSerializer::preLoadRuns() {}
void RUNPAKSerializer::loadRunsAdditionalInformation(const IdMap&, const std::vector<int>&, runpak::DataExportFile&) {}
void RUNPAKSerializer::loadApplicationData(const IdMap&, const std::vector<int>&, runpak::DataExportFile&) {}
void RUNPAKSerializer::publishViewChanges() {}
void RUNPAKSerializer::onCancelLoad(bool) { emptyPackageCache(); }

void RUNPAKSerializer::onCompleteLoad(bool, std::shared_ptr<bool> containsCheckmarks) {
    emptyPackageCache();
    // Callers not interested in the answer may pass null.
    if (containsCheckmarks) *containsCheckmarks = loadContainsCheckmarks();
}

// The comparison ignores case and the given spelling is kept: "a.RUNPAK" stays, "a" becomes
// "a.runpak" and "a.json" becomes "a.json.runpak".
std::u16string RUNPAKSerializer::withRunpakExtension(const std::u16string& fileName) {
    std::u16string extension = fsys::detail::extract_extension(fileName);
    if (!extension.empty() && extension.front() == u'.') extension.erase(0, 1);
    // Lowers A to Z alone, which is enough for this comparison and does not depend on the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; });
    return extension == u"runpak" ? fileName : fileName + u".runpak";
}

// Used when the save is called with an empty list of runs; a list given there replaces this one.
void RUNPAKSerializer::setRunIDsToWrite(const std::vector<int>& runIDs) { m_pImpl->runList = runIDs; }
void RUNPAKSerializer::setSignalIDsToWrite(const std::unordered_set<int>& signalIDs) {
    m_pImpl->signalFilter = signalIDs;
}
std::u16string RUNPAKSerializer::getOriginalFileName() const { return m_pImpl->originalFileName; }
const std::shared_ptr<runpak::DataExportFile>& RUNPAKSerializer::packageFile() const { return m_pImpl->packageFile; }

namespace {

// The probe: the target must take writes (an existing one is opened for
// appending, which leaves it as it is; a missing one is created empty), and
// a unique working file is created beside it, so a folder refusing new
// files fails here and not in the job.
bool checkFileWritePermissions(RUNPAKSerializer::Impl& impl, std::u16string& failedName) {
    // Cleared first, so results of an earlier save on the same object cannot make this one remove
    // the wrong files.
    impl.probeMadeTarget = false;
    impl.temporaryFile.clear();
    failedName = impl.workingFileName;
    if (fsys::exists(impl.workingFileName)) {
        std::FILE* f = openFile(impl.workingFileName, "ab");
        if (!f) return false;
        std::fclose(f);
    } else {
        if (!createExclusively(impl.workingFileName)) return false;
        impl.probeMadeTarget = true;
    }
    std::u16string folder = fsys::detail::extract_parent(impl.workingFileName);
    // A bare file name has no parent; its working file goes to the current folder. It must share
    // the target's folder, since the final rename is meant to stay within one.
    if (folder.empty()) folder = u".";
    // For "out.runpak" the working names start with ".out.runpak.", so they are hidden in usual
    // listings and can be told apart by target.
    const std::u16string prefix = u"." + fsys::detail::extract_filename(impl.workingFileName) + u".";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::u16string candidate = fsys::tmpnam(folder, prefix, u"tmp");
        if (createExclusively(candidate)) {
            impl.temporaryFile = candidate;
            return true;
        }
        failedName = candidate;
        // Another name helps only if this one was taken. A refusing folder or a full disk would
        // fail the same way again, so the loop stops and failedName holds the name that was
        // refused.
        if (errno != EEXIST) break;
    }
    // The target was made just for the probe; a refused save must not leave an empty file behind.
    if (impl.probeMadeTarget) fsys::remove(impl.workingFileName);
    impl.probeMadeTarget = false;
    return false;
}

// For saves that end before the job's callbacks can clean up: the slot was taken in between, or
// handing over the work threw.
void removeProbeFiles(RUNPAKSerializer::Impl& impl) {
    sessionerrors::dropErrorsOf([&] {
        if (!impl.temporaryFile.empty()) fsys::remove(impl.temporaryFile);
        if (impl.probeMadeTarget) fsys::remove(impl.workingFileName);
    });
}

}  // namespace

bool RUNPAKSerializer::isJobRunning() {
    // The answer is a snapshot and may be outdated on return. Starting a job therefore needs its
    // own check under the lock.
    std::lock_guard<std::mutex> lock(jobState().mutex);
    return static_cast<bool>(jobState().activeJob);
}

// ---------------------------------------------------------------- the save job

bool RUNPAKSerializer::Impl::save(bool report, opcpkg::CompressionType compression) {
    // The hooks are called on the serializer that owns this Impl, which is the job's copy and not
    // the object the user called.
    RUNPAKSerializer& own = *owner;
    // A run listed twice is saved once, at its first place: two parts of one
    // name would break the package.
    runList = uniqueInOrder(runList);
    try {
        own.saveView(temporaryFile);
    } catch (const std::exception&) {
        own.reportSerializationError(report, KIV::kiv::SaveViewFilenameError(workingFileName));
        return false;
    }
    std::u16string file = temporaryFile;
    // saveView left the package open in create mode; it is now taken up again for changes, and the
    // parts are added in modify mode.
    packageFile->modify(file);
    opcpkg::Package& package = *packageFile->getPackageImpl();
    package.open(opcpkg::Package::ModifyMode);

    own.writeRunsAdditionalInformation(runList, package);
    writeRunsPart(package);
    writeCompressionFlagPart(package, compression);
    // Written whole: from here they go to the file while the signals are written.
    package.finishParts();
    std::uint64_t points = 0;
    const std::uint64_t estimate = createProgressTrackerForSave(points);
    const bool saveDataOnly = own.getSaveDataOnly();
    writeSignalParts(package, compression, saveDataOnly);
    writeExternalSignals(package);
    // Undoes points = 2 * stored + 1: 100 stored points gave 201, and (201 - 1) / 2 is 100 again.
    const std::uint64_t storedPoints = (points - 1) / 2;
    if (compression != opcpkg::CompressionNone && storedPoints != 0) writePointsTotalPart(package, storedPoints);
    const std::u16string thumbnail = own.saveThumbnail(*packageFile);
    own.saveApplicationData(runList, *packageFile);
    runpaksave::closeWithTracker(tracker.get(), estimate, [&] {
        package.close(false);
        // Deleted after the close, because the package may need the picture until it is written.
        if (!thumbnail.empty() && fsys::exists(thumbnail)) fsys::remove(thumbnail);
    });
    return true;
}

void RUNPAKSerializer::Impl::writeRunsPart(opcpkg::Package& package) {
    std::ostringstream table;
    Set::getRunsTableJSON(runList, table);
    writeText(*createLinkedPart(package, kRunsPart, u"+json", opcpkg::CompressionNormal, kRunsRel), table.str());
}

void RUNPAKSerializer::Impl::writeCompressionFlagPart(opcpkg::Package& package, opcpkg::CompressionType compression) {
    Poco::JSON::Object flag(0);
    flag.set("CompressionFlag", compression != opcpkg::CompressionNone);
    writeText(
        *createLinkedPart(package, kCompressionFlagPart, u"+json", opcpkg::CompressionNormal, kCompressionFlagRel),
        compactJSON(flag));
}

std::uint64_t RUNPAKSerializer::Impl::createProgressTrackerForSave(std::uint64_t& points) {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    std::size_t stored = 0, evenlySpaced = 0;
    Set::getTotalNumPointsInRuns(runList, manager, stored, evenlySpaced);
    // The added 1 keeps the tracker's total above zero for runs without points.
    points = 2 * static_cast<std::uint64_t>(stored) + 1;
    // The progress text shows the name the user chose, not the temporary file's.
    const std::u16string stem = fsys::detail::extract_stem(originalFileName);
    const AbstractProgressTracker::Steps steps{
        {textcatalog::BaseMsgID(msgid::kiv::RUNPAKWriting, {stem}).utext(), true},
        {KIV::kiv::RUNPAKFinalizing(stem).utext(), false}};
    MatrixElementCounter counter(runList);
    manager.runSafeTransaction([&] { counter.countElements(); });
    const std::uint64_t matrixElements = counter.count;
    std::uint64_t signals = 0;
    for (int run : runList) {
        // Ids of 0 and below name no run and would distort the estimate.
        if (run > 0) signals += static_cast<std::uint64_t>(Set::getNumberOfSignals(manager, Set::AllQuery, run));
    }
    const std::uint64_t estimate = runpaksave::estimateBytes(
        matrixElements, points, manager.estimateSizeOfOneRecordInBytes(strings::Signal), signals);
    // For small saves the tracker stays null, and the code that gets it must accept that.
    if (runpaksave::needsTracker(estimate))
        tracker.reset(AbstractProgressTracker::createTracker(kTrackerFactory, steps, points, false, true));
    return estimate;
}

void RUNPAKSerializer::Impl::writeSignalParts(opcpkg::Package& package, opcpkg::CompressionType compression,
                                              bool saveDataOnly) {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    // Ordered copy of the filter, in the form the signal writer takes.
    const std::set<std::int32_t> filter(signalFilter.begin(), signalFilter.end());
    const bool profiling = PNTH_KIVProfilePerformanceForRUNPAK->isOn();
    PointsOnLoad pointsOnLoad;
    std::vector<std::pair<int, Set::Application>> kept;
    // Made before the signals write their sources: writes only this
    // connection sees end reading elsewhere.
    auto readAhead = std::make_unique<ChunkReadAhead>(manager);
    manager.runSafeTransaction([&] {
        SaveMemo memo;
        for (const int id : runList) {
            boost::shared_ptr<Set> run;
            // An id naming no run is skipped, as the runs table skips it.
            if (!Set::lookupSet(id, run, manager) || !run) continue;
            // Remembers just the runs that exist, so the list written at the end has one entry per
            // signal part.
            kept.emplace_back(id, run->getApplication());
            const std::u16string name = intl::to_ustring(kSignalPartPrefix + std::to_string(id) + ".json");
            std::shared_ptr<opcpkg::Part> part =
                createLinkedPart(package, name, u"+json", opcpkg::CompressionNormal, kSignalsRel);
            // The chunk stream works on the whole package, the JSON stream on this run's part.
            // Both are locals of the loop body and are made anew for every run.
            RunpakIOStream chunks(&package);
            RunpakIOStream json(part.get());
            // Asked for before the signals are written and in the order they will be, so chunks
            // can be fetched while earlier ones are processed.
            if (readAhead->active()) readAhead->request(savedSignalIDs(*run));
            run->getSignalsJSON(json, profiling, chunks, compression, pointsOnLoad, tracker.get(), saveDataOnly,
                                filter);
            // The run's parts are complete (its streams flushed, nothing cached
            // beyond this call): they go to the file while the next run is read.
            package.finishParts();
        }
        // Its connection reads nothing more once the transaction ends.
        readAhead.reset();
    });

    Poco::JSON::Array runs;
    for (const auto& [id, application] : kept) {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(0);
        const auto found = pointsOnLoad.find(id);
        // A run for which the signal writer recorded no count is listed with 0 instead of being
        // left out.
        entry->set("MaxNumPointsOnLoadForRun", found == pointsOnLoad.end() ? 0 : found->second);
        // For this kind of run the byte count is omitted, so a reader of the part cannot rely on
        // the key being there.
        if (application != Set::QTRComparisonRun) {
            entry->set("NumBytesInRun", static_cast<Poco::Int64>(Set::getTotalNumBytesInRuns({id}, manager)));
        }
        entry->set("RunID", id);
        runs.add(entry);
    }
    // Follows the compression chosen for the save, unlike the small parts, which use the normal
    // one.
    writeText(*createLinkedPart(package, kPointsOnLoadPart, u"+bin", compression, kPointsOnLoadRel), compactJSON(runs));
}

void RUNPAKSerializer::Impl::writePointsTotalPart(opcpkg::Package& package, std::uint64_t points) {
    Poco::JSON::Object total(0);
    total.set("NumPointsInRuns", static_cast<Poco::UInt64>(points));
    writeText(*createLinkedPart(package, kPointsTotalPart, u"+json", opcpkg::CompressionNormal, kPointsTotalRel),
              compactJSON(total));
}

// Returns true when a save that was waited for failed or was cancelled. False also covers a busy
// slot, a target that cannot be written and a save still running, so it does not prove success.
bool RUNPAKSerializer::save(bool report, opcpkg::CompressionType compression, bool wait,
                            const std::vector<int>& runIDs) {
    JobState& state = jobState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A cheap early exit before any file is touched. The binding check comes later, under the
        // lock that also installs the job.
        if (state.activeJob) return false;
    }
    Impl& impl = *m_pImpl;
    // The argument wins over the list set earlier. With neither, and no signal filter, all visible
    // runs of the application are saved.
    if (!runIDs.empty()) {
        impl.runList = runIDs;
    } else if (impl.runList.empty() && impl.signalFilter.empty()) {
        // The two KIV applications are saved together: either one selects the runs of both.
        const Set::Application app =
            impl.application == Set::kiv || impl.application == Set::KIVComparison ? Set::AllKIV : impl.application;
        ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
        Set::getAllVisibleRunIDs(manager, app, impl.runList);
    }
    // The cached package may be the very file to be replaced, so it is let go before the target is
    // probed.
    emptyPackageCache();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.lastJobCancelled = false;
    }
    std::u16string failedName;
    if (!checkFileWritePermissions(impl, failedName)) {
        reportSerializationError(report,
                                 textcatalog::BaseMsgID(msgid::kiv::RUNPAKInsufficientWritePermissions, {failedName}));
        return false;
    }

    // Cloned after the probe, so that the copy knows the temporary file and whether the target was
    // created.
    std::unique_ptr<RUNPAKSerializer> copy(clone());
    RUNPAKSerializer* job = copy.get();
    // The copy constructor of Impl cannot know its new serializer, so the link is set here, before
    // the work can start.
    job->m_pImpl->owner = job;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Another thread may have started a job since the first look.
        if (state.activeJob) {
            removeProbeFiles(impl);
            return false;
        }
        state.activeJob = std::move(copy);
    }

    WorkCanceller& canceller = *WorkCanceller::getInstance();
    canceller.setCancellationCallback(function([job, wait] {
        // Errors are dropped so that finishJob is reached; otherwise the slot would stay taken and
        // later saves would be refused. finishJob comes last because it destroys the job.
        sessionerrors::dropErrorsOf([&] { job->onCancelSave(wait); });
        finishJob(true);
    }));
    // A job that failed or could not finish ends like a cancelled one: the
    // target stays as it was.
    canceller.setCompletionCallback(function([job, wait] {
        // Read into a local first, since the job no longer exists after finishJob.
        const bool failed = job->m_pImpl->jobFailed;
        sessionerrors::dropErrorsOf([&] { failed ? job->onCancelSave(wait) : job->onCompleteSave(wait); });
        finishJob(failed);
    }));
    try {
        canceller.doWork(function([job, report, compression] {
                             Impl& jobImpl = *job->m_pImpl;
                             // Assumes failure until the save has returned true, so an exception
                             // out of it leaves the flag set and the completion callback cleans
                             // up.
                             jobImpl.jobFailed = true;
                             jobImpl.jobFailed = !jobImpl.save(report, compression);
                         }),
                         wait);
    } catch (...) {
        // The work could not be handed over: the probe's files go, the slot is freed for the next
        // save, and the caller gets the exception.
        removeProbeFiles(impl);
        finishJob(true);
        throw;
    }
    // Without waiting the outcome is not known yet; it can be asked for later through the recorded
    // state.
    if (!wait) return false;
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.lastJobCancelled;
}

}  // namespace kiv

#pragma once

#include <cstdint>
#include <functional>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivstore/ObjectManager/ScopedDiskJournaling.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"

namespace kiv {

class AbstractProgressTracker;

// The size rules of a save, apart so they can be checked on their own.
namespace runpaksave {

// Bytes a save is expected to move: 8 per point of every matrix element,
// plus one Signal record per signal. Unsigned 64-bit, wrapping as the
// counts do.
KIV_EXPORT std::uint64_t estimateBytes(std::uint64_t matrixElements, std::uint64_t pointsTwicePlusOne,
                                       std::uint64_t signalRecordBytes, std::uint64_t signals);
// A tracker is made from 100 MiB on.
KIV_EXPORT bool needsTracker(std::uint64_t estimate);
// The finalizing step is shown while the package closes from 1001 MiB on.
KIV_EXPORT bool needsFinalizingStep(std::uint64_t estimate);
// Closes the package with the tracker's closing reports: the finalizing
// step (when large) while close runs, then the full total.
KIV_EXPORT void closeWithTracker(AbstractProgressTracker* tracker, std::uint64_t estimate,
                                 const std::function<void()>& close);

}  // namespace runpaksave

// What a session package links, for the file-kind queries, with the
// package file opened for reading.
struct DataExportFileInfo {
    bool isSession = false;
    bool isView = false;
    bool hasThumbnail = false;
    std::shared_ptr<runpak::DataExportFile> packageFile;
};

// The one session job of the process, shared by saving and loading.
namespace sessionjob {
// Installs the copy as the active job and clears the last-job-cancelled
// flag; false (the copy destroyed) when a job runs already.
bool install(std::unique_ptr<RUNPAKSerializer> copy);
// Ends the active job: records how it ended and destroys the copy.
void finish(bool cancelled);
// Empties the active job before it started; the flag stays.
void abandon();
bool lastJobCancelled();
}  // namespace sessionjob

// The package information cache: at most one working file's record. Its
// package file serves one reader at a time, the one that claimed it.
namespace packagecache {
std::shared_ptr<DataExportFileInfo> find(const std::u16string& file);
// Empties the cache first; reader, when not null, holds the claim.
void insert(const std::u16string& file, std::shared_ptr<DataExportFileInfo> info, const void* reader);
enum class Claim { NotCached, Claimed, Busy };
// Claimed: packageFile is the cached one. Busy: another reader holds it.
Claim claim(const std::u16string& file, const void* reader, std::shared_ptr<runpak::DataExportFile>& packageFile);
void release(const void* reader);
void empty();
}  // namespace packagecache

// The rule of a large load, apart so it can be checked on its own.
namespace runpakload {
// Disk journaling when the package has a points-on-load part and its run
// size in whole mebibytes is above the memory limit.
KIV_EXPORT bool needsDiskJournaling(std::uint64_t runSize, bool noPointsPart, std::uint64_t memoryLimitMB);
// A load tracker is made from 100 MiB of run data on.
KIV_EXPORT bool needsTracker(std::int64_t runTotal);
}  // namespace runpakload

class RUNPAKSerializer::Impl {
public:
    Impl(const std::u16string& fileName, Set::Application application);
    // The fields a job copy takes; the package file is shared.
    Impl(const Impl& other);
    Impl& operator=(const Impl&) = delete;
    // Releases its claim on the cached package file.
    ~Impl();

    // The save job, on the worker inside its transaction. False when it
    // ended without a closed package (the owner's report returned).
    bool save(bool report, opcpkg::CompressionType compression);

    // Where the package is read; stays the target, so a later load reads
    // the file the user named.
    std::u16string workingFileName;
    std::u16string originalFileName;
    std::u16string name;
    std::u16string description;
    Set::Application application;
    std::vector<int> runList;
    std::unordered_set<int> signalFilter;
    std::shared_ptr<runpak::DataExportFile> packageFile;
    RUNPAKSerializer* owner = nullptr;
    std::shared_ptr<AbstractProgressTracker> tracker;

    // The unique file beside the target that the package is written to and
    // that replaces the target only when the job completed.
    std::u16string temporaryFile;
    // The probe made the target itself (it did not exist): an unfinished
    // save removes it again.
    bool probeMadeTarget = false;
    // Set by the job wrapper when the job threw or could not finish.
    bool jobFailed = false;

private:
    std::uint64_t createProgressTrackerForSave(std::uint64_t& points);
    void writeRunsPart(opcpkg::Package& package);
    void writeCompressionFlagPart(opcpkg::Package& package, opcpkg::CompressionType compression);
    void writeSignalParts(opcpkg::Package& package, opcpkg::CompressionType compression, bool saveDataOnly);
    // False when the save must end unfinished (the owner's report returned).
    bool writeExternalSignals(bool report);
    void writePointsTotalPart(opcpkg::Package& package, std::uint64_t points);

public:
    // The files of the loaded runs' external signals, from their parts into
    // the storage folder; each signal becomes external over its file.
    void loadExternalSignals(IdMap& idMap, const std::vector<int>& newRunIDs);

    // ---- Loading ----
    // The working file's package opened for reading, through the package
    // information cache; the serializer's package file becomes that one.
    opcpkg::Package& loadPackage();
    // The cached record of the working file, or the package opened and
    // cached; for the file-kind queries, which read only its flags.
    std::shared_ptr<DataExportFileInfo> packageInfo();
    // The sum of "NumBytesInRun" of the points-on-load part. False when the
    // package cannot be opened; a part that cannot be read is reported.
    bool readRunSize(bool report, std::uint64_t& total, bool& noPointsPart);
    // The load job. Throws unless it ran to its end, so that the repository
    // transaction around it rolls back; jobFailed tells the callbacks.
    void load(bool report, bool wait, std::shared_ptr<bool> checkMarks, IdMap* idMap);
    // In the worker's job the failures caused by the package's content reach
    // the host's main thread; on the calling thread they reach the caller.
    bool reportOnMainThread = true;
    // Held from the run-size read of a large load until the job copy dies.
    std::unique_ptr<ScopedDiskJournaling> diskJournaling;

private:
    // The runs of the runs part; false when the package has none. runTotal:
    // the sample bytes the runs table records.
    bool loadRunsData(IdMap& idMap, std::vector<int>& newRunIDs, std::int64_t& runTotal);
    void createProgressTrackerForLoad(std::int64_t runTotal);
    bool readCompressionFlag();
    std::uint64_t readPointsTotal();

public:
    // The signals of every signal part, with their samples, in one
    // transaction; target run 0 places them in the runs the id map gives.
    void loadSignalData(IdMap& idMap, std::int32_t targetRun);
    // Inside a catch block: the failure being handled, when the package's
    // content caused it (or, with everyStandardError, any standard
    // exception), is reported as "InvalidRUNPAKFile" with it as the cause,
    // and the operation ends; any other failure passes on as it is.
    [[noreturn]] void reportFailure(bool report, bool everyStandardError = false);
};

}  // namespace kiv

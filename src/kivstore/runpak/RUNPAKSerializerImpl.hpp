#pragma once

#include <cstdint>
#include <functional>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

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

// How an external signal's part name is read back, apart so the rules for
// outside text can be checked on their own.
namespace runpakexternal {

// The saved signal id: the decimal integer between the prefix and the last
// "."; -1 (no signal) for any other name.
KIV_EXPORT std::int32_t signalIDOfPart(const std::u16string& partName);
// The extension the loaded file gets: the part name's, when it is made of
// letters, digits and "_" only and at most 16 long; else empty (the storage
// folder then gives ".tmp"), since it becomes part of a file name.
KIV_EXPORT std::u16string storageExtension(const std::u16string& partName);

}  // namespace runpakexternal

class RUNPAKSerializer::Impl {
public:
    Impl(const std::u16string& fileName, Set::Application application);
    // The fields a job copy takes; the package file is shared.
    Impl(const Impl& other);
    Impl& operator=(const Impl&) = delete;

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
    void writeExternalSignals(opcpkg::Package& package);
    void writePointsTotalPart(opcpkg::Package& package, std::uint64_t points);

public:
    // The files of the loaded runs' external signals, from their parts into
    // the storage folder; each signal becomes external over its file.
    void loadExternalSignals(IdMap& idMap, const std::vector<int>& newRunIDs);
    // The files loadExternalSignals wrote, until the load ends; a failed or
    // cancelled load removes them with removeLoadedExternalFiles.
    std::vector<std::u16string> writtenExternalFiles;
    // Deletes those files and forgets them; never throws.
    void removeLoadedExternalFiles() noexcept;
};

}  // namespace kiv

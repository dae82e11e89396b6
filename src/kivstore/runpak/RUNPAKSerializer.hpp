#pragma once

#include <boost/unordered_map.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <opcpkg/Package.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <textcatalog/BaseMsgID.hpp>
#include <unordered_set>
#include <vector>

#include "kivstore/Objects/Set.hpp"

namespace runpak {
class DataExportFile;
}

namespace kiv {

// The session-file serializer: saves chosen runs with their signals and
// samples into a session package on a worker job. The tool's front end
// derives from it and overrides the hooks (view, thumbnail, application
// data, error presentation). Only one save or load runs in the process.
class KIV_EXPORT RUNPAKSerializer {
public:
    using IdMap = boost::unordered_map<int, int>;

    RUNPAKSerializer(const std::u16string& fileName, Set::Application application);
    // Shares the package file; owner and tracker start empty.
    RUNPAKSerializer(const RUNPAKSerializer& other);
    RUNPAKSerializer& operator=(const RUNPAKSerializer&) = delete;

    virtual ~RUNPAKSerializer();
    virtual RUNPAKSerializer* clone() const;
    virtual void setName(const std::u16string& name);
    virtual std::u16string getName() const;
    virtual void setDescription(const std::u16string& description);
    virtual std::u16string getDescription() const;
    virtual std::string getAppName() const;
    virtual bool loadContainsCheckmarks() const;
    virtual void setIsNonKIV(bool nonKIV);
    virtual bool getIsNonKIV() const;
    // The base reports throw, ending the operation; a derived one may present
    // the error and return.
    virtual void reportSerializationError(bool report, const textcatalog::BaseMsgID& msg);
    virtual void reportSerializationError(bool report, const pndiag::util::diagnostics& diagnostics);
    // Has the error raised on the host's main thread; returns at once.
    virtual void reportErrorOnNonTQThread(bool report, std::shared_ptr<textcatalog::BaseMsgID> msg);
    // Creates the package file and opens it for making parts.
    virtual void saveView(const std::u16string& fileName);
    virtual bool getSaveDataOnly();
    virtual void writeRunsAdditionalInformation(const std::vector<int>& runIDs, opcpkg::Package& package);
    // A file the hook made for the package; it is deleted once the package is closed.
    virtual std::u16string saveThumbnail(runpak::DataExportFile& file);
    virtual void saveApplicationData(const std::vector<int>& runIDs, runpak::DataExportFile& file);
    virtual void onCancelSave(bool wait);
    virtual void onCompleteSave(bool wait);
    virtual std::uint64_t getMemoryLimitMB();
    virtual opcpkg::CompressionType getDefaultCompression();
    virtual bool loadView(std::shared_ptr<runpak::DataExportFile> file, Set::Application& application);
    virtual void preLoadRuns();
    virtual void loadRunsAdditionalInformation(const IdMap& idMap, const std::vector<int>& newRunIDs,
                                               runpak::DataExportFile& file);
    virtual void loadApplicationData(const IdMap& idMap, const std::vector<int>& newRunIDs,
                                     runpak::DataExportFile& file);
    virtual void publishViewChanges();
    virtual void onCancelLoad(bool wait);
    virtual void onCompleteLoad(bool wait, std::shared_ptr<bool> containsCheckmarks);

    // The name with ".runpak" appended unless its last extension already is
    // that, in any letter case.
    static std::u16string withRunpakExtension(const std::u16string& fileName);

    void setRunIDsToWrite(const std::vector<int>& runIDs);
    void setSignalIDsToWrite(const std::unordered_set<int>& signalIDs);
    std::u16string getOriginalFileName() const;
    // False when another job runs or the target cannot be written. Otherwise,
    // with wait, whether the save ended without replacing the target
    // (cancelled or failed); without wait, false.
    bool save(bool report, opcpkg::CompressionType compression, bool wait, const std::vector<int>& runIDs);
    // Loads the package's runs, signals and samples as new objects on a
    // worker job. 0: the file is not a readable package; 1: another job
    // runs, or, waiting, the load was cancelled or failed (nothing changed);
    // 2 otherwise. idMap, when given, receives saved id -> new id.
    int load(bool report, bool wait, std::shared_ptr<bool> checkMarks, IdMap* idMap);
    // The same load on the calling thread, in one transaction; errors reach
    // the caller.
    void loadNonKIV(IdMap& idMap);
    // Loads the package's signals into an existing run under its model;
    // false when the run does not exist.
    bool loadSignalsToRun(std::int32_t runID, const std::u16string& modelPath);
    bool isSessionFile();
    bool isViewFile();
    bool hasThumbnailPreview();
    // Whether a save or load job of any serializer is running.
    static bool isJobRunning();

    class Impl;

protected:
    // The package file the save writes, for the hooks of derived serializers.
    const std::shared_ptr<runpak::DataExportFile>& packageFile() const;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv

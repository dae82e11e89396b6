/*
 * Chooses where the data file of an external signal lives and makes the repository signal that
 * points to it. prepareStorage turns a file name and an ownership type into a StorageInfo, and the
 * creating methods hand its path and type to one shared helper that works in a transaction. A file
 * is either linked where it is or owned in the instance's temporary storage folder. Owned names
 * are only picked, not created, so the file has to be written afterwards; importFileToStorage does
 * that itself by copying. Creation reports failure as id 0, while a failed copy throws.
 */
#include "kivstore/runpak/PluggableStorageAPI.hpp"

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <fsys/fsys.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <orq/Value.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <unordered_set>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

std::u16string storageFolder() { return KIVInstance::getInstance()->getTempStorageLocation(); }

// A name in the storage folder at which nothing exists yet; nothing is
// created, so the caller writes the file.
StorageInfo reserveName(std::u16string extension) {
    // Brings the extension to the form without a dot: "" becomes ".tmp" and then "tmp", ".csv"
    // becomes "csv", and "csv" stays.
    if (extension.empty()) extension = u".tmp";
    if (extension[0] == u'.') extension.erase(0, 1);
    StorageInfo info;
    try {
        info.path = fsys::tmpnam(storageFolder(), u"", extension);
        info.type = OwnedFile;
    } catch (const fsys::FsysExceptionBase&) {
        // A failure to find a name is not passed on; the caller gets a StorageInfo at its
        // defaults.
        info = StorageInfo();
    }
    return info;
}

std::int32_t locCreateExternalSignal(ObjectManager& manager, std::int32_t runID, const std::u16string& path,
                                     const std::u16string& name, const std::u16string& blockPath,
                                     SignalStorageType type) {
    // A run id of 0 is allowed and makes a signal outside any run; a negative one is refused.
    if (type == NoExternalStorage || path.empty() || runID < 0) return 0;
    std::int32_t id = 0;
    // Creating the signal, naming it and adding it to the run share one transaction.
    manager.runSafeTransaction([&] {
        boost::shared_ptr<ExternalSignal> signal(new ExternalSignal(manager, type, path));
        signal->setBlockPath({blockPath});
        signal->setName(name.empty() ? path : name);
        boost::shared_ptr<Set> run;
        // A run that cannot be found is no error: the signal is still created, just without a run,
        // and its id is returned.
        if (runID > 0 && Set::lookupSet(runID, run, manager) && run) run->addElement(signal);
        id = signal->getID();
    });
    return id;
}

}  // namespace

std::u16string PluggableStorageAPI::getStoragePath(ObjectManager& /*manager*/) { return storageFolder(); }

std::u16string PluggableStorageAPI::getSignalStoragePath(ObjectManager& manager, std::int32_t signalID) {
    // Rows of external signals loaded before any external signal was made in
    // this process must still wrap as such.
    ExternalSignal::registerExternalSignalClass();
    std::u16string path;
    manager.runSafeTransaction([&] {
        // An unknown signal id leaves the path empty.
        const std::unique_ptr<Signal> signal = Signal::getSignalFromID(manager, signalID);
        if (!signal) return;
        orq::Value entry = orq::NoValue();
        // A file name in the metadata wins over the storage path of an external signal, which is
        // asked only when there is no such entry. Entries of other kinds give an empty path.
        switch (static_cast<orq::ValueKind>(signal->getMetaData(strings::FileName, entry))) {
            case orq::ValueKind::String:
                path = intl::to_ustring(boost::get<std::string>(entry));
                return;
            case orq::ValueKind::UString:
                path = boost::get<std::u16string>(entry);
                return;
            case orq::ValueKind::None:
                if (const auto* external = dynamic_cast<const ExternalSignal*>(signal.get())) {
                    path = external->getSignalStoragePath();
                }
                return;
            default:
                return;
        }
    });
    return path;
}

StorageInfo PluggableStorageAPI::prepareStorage(const std::u16string& fileName, const std::u16string& extension,
                                                SignalStorageType type) {
    StorageInfo info;
    if (type == LinkedFile) {
        // A linked path is taken as given, without a look at whether the file exists.
        info.path = fileName;
        info.type = LinkedFile;
    } else if (type == OwnedFile) {
        if (fileName.empty()) return reserveName(extension);
        // An owned name must not exist yet; for an existing file the StorageInfo goes back
        // unfilled.
        if (fsys::exists(fileName)) return info;
        // Only the last part of the name is used, so "/data/a.csv" becomes a.csv in the storage
        // folder.
        const std::u16string candidate = fsys::detail::concatenate_pathname(
            storageFolder(), fsys::detail::extract_filename(fsys::detail::make_native_form(fileName)));
        // If that name is taken in the storage folder, a fresh name with the given extension is
        // used and the requested one is dropped.
        if (fsys::exists(candidate)) return reserveName(extension);
        info.path = candidate;
        info.type = OwnedFile;
    }
    return info;
}

std::int32_t PluggableStorageAPI::createExternalSignal(ObjectManager& manager, std::int32_t runID,
                                                       const StorageInfo& storage, const SignalParams& params) {
    return locCreateExternalSignal(manager, runID, storage.path, params.name, params.blockPath, storage.type);
}

std::int32_t PluggableStorageAPI::createSignalForSoftLinkFile(ObjectManager& manager, std::int32_t runID,
                                                              const std::u16string& filePath,
                                                              const std::u16string& name,
                                                              const std::u16string& blockPath) {
    // Checked here because the creating helper does not look at the disk.
    if (!fsys::exists(filePath)) return 0;
    return locCreateExternalSignal(manager, runID, filePath, name, blockPath, LinkedFile);
}

std::int32_t PluggableStorageAPI::createSignalForFileStorage(ObjectManager& manager, std::int32_t runID,
                                                             const std::u16string& extension,
                                                             const std::u16string& name,
                                                             const std::u16string& blockPath) {
    const StorageInfo storage = prepareStorage(u"", extension, OwnedFile);
    return locCreateExternalSignal(manager, runID, storage.path, name, blockPath, storage.type);
}

std::int32_t PluggableStorageAPI::importFileToStorage(ObjectManager& manager, std::int32_t runID,
                                                      const std::u16string& filePath, const SignalParams& params) {
    if (!fsys::exists(filePath)) return 0;
    const std::u16string extension = fsys::detail::extract_extension(fsys::detail::make_native_form(filePath));
    const StorageInfo storage = prepareStorage(u"", extension, OwnedFile);
    const std::int32_t id =
        locCreateExternalSignal(manager, runID, storage.path, params.name, params.blockPath, storage.type);
    // Without a signal nothing is copied, so no file is left that no signal refers to.
    if (id == 0) return id;
    try {
        // The name was free when it was picked but nothing held it since, so the copy must not
        // overwrite a file that has appeared there.
        fsys::copy_file(filePath, storage.path, fsys::fail_if_exists);
    } catch (const fsys::FsysExceptionBase& e) {
        // A signal of an owned file that does not exist would outlive the
        // error; it goes first. A target made by someone else in between is
        // not ours, so the removal must keep it.
        if (std::unique_ptr<Signal> signal = Signal::getSignalFromID(manager, id)) {
            auto* external = dynamic_cast<ExternalSignal*>(signal.get());
            if (external && e.id() == msgid::fsys::TargetExists.fullID()) {
                // Clears the storage type and path first, so that the removal below no longer
                // connects the signal with that file.
                external->setSignalStorageParams(NoExternalStorage, u"");
            }
            signal->remove();
        }
        // Passes the original copy error on to the caller once the signal is gone.
        throw;
    }
    return id;
}

std::vector<std::int32_t> PluggableStorageAPI::getExternalSignalIDs(ObjectManager& manager,
                                                                    const std::vector<std::int32_t>& runIDs) {
    std::vector<std::int32_t> ids;
    if (runIDs.empty()) return ids;
    // A set makes the lookup cheap and lets a run id given twice list its signals only once.
    const std::unordered_set<std::int32_t> runs(runIDs.begin(), runIDs.end());
    manager.runSafeTransaction([&] {
        boost::ptr_vector<ObjectRef> found;
        // The query finds the external signals of all runs; the choice by run is made in memory
        // below.
        manager.findObjects(
            strings::Signal,
            {FindConstraint(strings::SignalClassName, orq::ConstValue(strings::ExternalSignal), orq::MatchEqual)},
            found);
        for (ObjectRef& signal : found) {
            if (runs.count(signal.getPropertyInt32(strings::FK_SetID)) != 0) ids.push_back(signal.getObjectID());
        }
    });
    return ids;
}

bool PluggableStorageAPI::convertSignalForExternalStorage(ObjectManager& manager, std::int32_t signalID,
                                                          const StorageInfo& storage) {
    return ExternalSignal::convertSignalToExternal(manager, signalID, storage.path, storage.type);
}

}  // namespace kiv

#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>
#include <vector>

#include "kivstore/runpak/ExternalSignal.hpp"

namespace kiv {

class ObjectManager;

// Where an external signal's file is; an empty path with type 0 means that
// nothing was prepared.
struct KIV_EXPORT StorageInfo {
    std::u16string path;
    SignalStorageType type = NoExternalStorage;
};

// What a new external signal is called.
struct KIV_EXPORT SignalParams {
    std::u16string name;
    std::u16string blockPath;
};

// Entry point for signals whose samples live in files of their own. The
// storage folder is the instance's temporary folder: its files live as long
// as the instance. Missing files, empty paths, type 0 and negative run ids
// are answered with 0, "" or an empty StorageInfo, never with an error.
class KIV_EXPORT PluggableStorageAPI {
public:
    static std::u16string getStoragePath(ObjectManager& manager);
    // The "FileName" metadata entry of any signal first, else the storage
    // path of an external signal; "" otherwise.
    static std::u16string getSignalStoragePath(ObjectManager& manager, std::int32_t signalID);
    static StorageInfo prepareStorage(const std::u16string& fileName, const std::u16string& extension,
                                      SignalStorageType type);
    // A new external signal of the run (none for run 0 or an unknown run);
    // its id, or 0.
    static std::int32_t createExternalSignal(ObjectManager& manager, std::int32_t runID, const StorageInfo& storage,
                                             const SignalParams& params);
    // A link to an existing file of the user.
    static std::int32_t createSignalForSoftLinkFile(ObjectManager& manager, std::int32_t runID,
                                                    const std::u16string& filePath, const std::u16string& name,
                                                    const std::u16string& blockPath);
    // Reserves a file name in the storage folder as the signal's storage path;
    // the caller writes the file.
    static std::int32_t createSignalForFileStorage(ObjectManager& manager, std::int32_t runID,
                                                   const std::u16string& extension, const std::u16string& name,
                                                   const std::u16string& blockPath);
    // A copy of the file in the storage folder, with its extension. A failing
    // copy raises fsys::FsysExceptionBase and leaves no signal behind.
    static std::int32_t importFileToStorage(ObjectManager& manager, std::int32_t runID, const std::u16string& filePath,
                                            const SignalParams& params);
    // The external signals of the runs, in the store's order.
    static std::vector<std::int32_t> getExternalSignalIDs(ObjectManager& manager,
                                                          const std::vector<std::int32_t>& runIDs);
    static bool convertSignalForExternalStorage(ObjectManager& manager, std::int32_t signalID,
                                                const StorageInfo& storage);
};

}  // namespace kiv

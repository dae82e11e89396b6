#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>

#include "kivstore/Objects/Signal.hpp"

namespace kiv {

class ObjectManager;
class ObjectRef;

// Where a signal's samples live, stored as StorageType of its source row.
enum SignalStorageType : std::int32_t {
    NoExternalStorage = 0,
    // A file of the repository in its storage folder, deleted with the signal.
    OwnedFile = 2,
    // A file of the user that the signal only links to.
    LinkedFile = 3,
};

// A signal whose samples live in a file of its own; the path is the root data
// source of its source row.
class KIV_EXPORT ExternalSignal : public Signal {
public:
    ExternalSignal();
    explicit ExternalSignal(ObjectManager& manager);
    explicit ExternalSignal(std::unique_ptr<ObjectRef> row);
    ExternalSignal(ObjectManager& manager, SignalStorageType type, const std::u16string& path);

    // Makes lookups of "ExternalSignal" rows yield this class; the first call
    // of the process registers, later ones do nothing.
    static void registerExternalSignalClass();

    SignalStorageType getSignalStorageType() const;
    std::u16string getSignalStoragePath() const;
    void setSignalStorageParams(SignalStorageType type, const std::u16string& path);
    // Marks an existing signal as external; the caller has put the file in
    // place. False for type 0 or an unknown id.
    static bool convertSignalToExternal(ObjectManager& manager, std::int32_t signalID, const std::u16string& path,
                                        SignalStorageType type);

    void onRemove(bool withRun) override;
    SignalDataRange getDataRange() override;

private:
    void markAsExternal();
};

}  // namespace kiv

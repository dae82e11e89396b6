#include "kivstore/runpak/ExternalSignal.hpp"

#include <boost/shared_ptr.hpp>
#include <cmath>
#include <fsys/fsys.hpp>
#include <mutex>
#include <utility>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

using signaldetail::valueRead;

// Path and type come from the source row, which a session file can carry:
// only a file that really lies in this instance's storage folder is ours to
// delete, so a crafted row never removes a file of the user.
bool liesInStorageFolder(const std::u16string& path) {
    const std::u16string folder = fsys::canonical(KIVInstance::getInstance()->getTempStorageLocation());
    const std::u16string file = fsys::canonical(path);
    return file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0 &&
           file[folder.size()] == u'/';
}

}  // namespace

ExternalSignal::ExternalSignal() : Signal() { markAsExternal(); }

ExternalSignal::ExternalSignal(ObjectManager& manager) : Signal(manager) { markAsExternal(); }

ExternalSignal::ExternalSignal(std::unique_ptr<ObjectRef> row) : Signal(std::move(row)) { markAsExternal(); }

ExternalSignal::ExternalSignal(ObjectManager& manager, SignalStorageType type, const std::u16string& path)
    : Signal(manager) {
    markAsExternal();
    setSignalStorageParams(type, path);
}

void ExternalSignal::markAsExternal() {
    registerExternalSignalClass();
    // A wrapped row found through the registry carries the name already;
    // lookups then stay free of writes.
    ObjectRef& row = *getImplObjectRef();
    if (row.getPropertyStdString(strings::SignalClassName) != strings::ExternalSignal) {
        setClassNameProperty(strings::ExternalSignal);
    }
}

void ExternalSignal::registerExternalSignalClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSignalCreator(
            strings::ExternalSignal,
            [](ObjectManager& manager) { return boost::shared_ptr<Signal>(new ExternalSignal(manager)); },
            [](std::unique_ptr<ObjectRef> row) -> std::unique_ptr<Signal> {
                if (!row) return nullptr;
                return std::make_unique<ExternalSignal>(std::move(row));
            });
    });
}

SignalStorageType ExternalSignal::getSignalStorageType() const {
    bool found = false;
    const std::unique_ptr<ObjectRef> source =
        getImplObjectManager()->findObject(getSignalSourceID(), strings::SignalSource, found);
    if (!found || !source) return NoExternalStorage;
    return static_cast<SignalStorageType>(source->getPropertyInt32(strings::StorageType));
}

std::u16string ExternalSignal::getSignalStoragePath() const { return getRootDataSource(); }

void ExternalSignal::setSignalStorageParams(SignalStorageType type, const std::u16string& path) {
    setRootDataSource(path);
    bool found = false;
    const std::unique_ptr<ObjectRef> source =
        getImplObjectManager()->findObject(getSignalSourceID(), strings::SignalSource, found);
    if (found && source) source->setPropertyInt32(strings::StorageType, type);
}

bool ExternalSignal::convertSignalToExternal(ObjectManager& manager, std::int32_t signalID, const std::u16string& path,
                                             SignalStorageType type) {
    if (type == NoExternalStorage) return false;
    bool converted = false;
    manager.runSafeTransaction([&] {
        bool found = false;
        std::unique_ptr<ObjectRef> row = manager.findObject(signalID, strings::Signal, found);
        if (!found || !row) return;
        ExternalSignal external(std::move(row));
        external.setSignalStorageParams(type, path);
        converted = true;
    });
    return converted;
}

void ExternalSignal::onRemove(bool /*withRun*/) {
    // A linked file belongs to the user and is never touched.
    if (getSignalStorageType() != OwnedFile) return;
    const std::u16string path = getSignalStoragePath();
    try {
        if (path.empty() || !fsys::exists(path) || !liesInStorageFolder(path)) return;
        fsys::remove(path);
    } catch (const fsys::FsysExceptionBase&) {
        // A file that cannot go never stops the signal's removal.
    }
}

SignalDataRange ExternalSignal::getDataRange() {
    // The pairs start at (0, 0), so a run starting after 0 still gives a
    // time range from 0.
    SignalDataRange range;
    range.timeRange = {0.0, 0.0};
    range.valueRange = {0.0, 0.0};
    getImplObjectManager()->runSafeTransaction([&] {
        ObjectRef& row = *getImplObjectRef();
        if (valueRead<std::int32_t>(row, strings::MinMaxDirectReadOkay) == 1) {
            range.valueRange.first = valueRead<double>(row, strings::MinValue);
            range.valueRange.second = valueRead<double>(row, strings::MaxValue);
            range.flag = true;
        }
        if (const std::unique_ptr<Set> run = getRun()) {
            range.flag = true;
            const double start = run->getStartTime();
            if (start < range.timeRange.first) range.timeRange.first = start;
            const double stop = run->getStopTime();
            if (!std::isinf(stop) && stop > range.timeRange.second) range.timeRange.second = stop;
        }
    });
    return range;
}

}  // namespace kiv

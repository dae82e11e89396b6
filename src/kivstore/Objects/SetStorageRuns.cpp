// The run work the storage manager's disk-space watch and moves do.

#include <boost/shared_ptr.hpp>
#include <memory>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/Objects/Set.hpp"

namespace kiv {

namespace {

class SetStorageRuns : public StorageRuns {
public:
    std::vector<std::int32_t> visibleRunIDs(ObjectManager& manager) override {
        std::vector<int> ids;
        Set::getAllVisibleRunIDs(manager, Set::kiv, ids);
        return std::vector<std::int32_t>(ids.begin(), ids.end());
    }

    bool findRun(ObjectManager& manager, std::int32_t id, bool& streaming, std::u16string& displayName) override {
        boost::shared_ptr<Set> run;
        if (!Set::lookupSet(id, run, manager) || !run) return false;
        streaming = run->isActivelyStreaming();
        displayName = run->getRunDisplayName();
        return true;
    }

    void removeRunsMarkedForDelete(ObjectManager& manager) override { Set::removeRunsMarkedForDelete(manager); }

    void updateRunIDCache() override { Set::updateRunIDCache(); }

    void deleteRun(ObjectManager& manager, std::int32_t id) override {
        boost::shared_ptr<Set> run;
        if (!Set::lookupSet(id, run, manager) || !run) return;
        // Out of the tool's applications first, so its removal sends the
        // host no notice of its own.
        run->setApplication(Set::InvalidApp, false);
        run->remove();
    }
};

const bool kInstalled = [] {
    StorageRuns::install(std::make_unique<SetStorageRuns>());
    return true;
}();

}  // namespace

}  // namespace kiv

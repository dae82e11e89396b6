#pragma once

#include <cstdint>
#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <map>
#include <memory>
#include <pnfeature/Registry.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "support/RepositoryEnv.hpp"

namespace kivtest {

// Runs by id (ascending) with their streaming state, in place of the run
// folder's. Deleting the freeingAfter-th run frees the disk: the low-space
// hook then reports 2 bytes available.
class ScriptedRuns : public kiv::StorageRuns {
public:
    std::map<std::int32_t, bool> runs;
    std::size_t freeingAfter = 0;
    std::vector<std::int32_t> deleted;
    int marksRemoved = 0;

    std::vector<std::int32_t> visibleRunIDs(kiv::ObjectManager&) override {
        std::vector<std::int32_t> ids;
        for (const auto& r : runs) ids.push_back(r.first);
        return ids;
    }
    bool findRun(kiv::ObjectManager&, std::int32_t id, bool& streaming, std::u16string& name) override {
        const auto it = runs.find(id);
        if (it == runs.end()) return false;
        streaming = it->second;
        name = u"run " + intl::to_ustring(std::to_string(id));
        return true;
    }
    void removeRunsMarkedForDelete(kiv::ObjectManager&) override { ++marksRemoved; }
    void updateRunIDCache() override {}
    void deleteRun(kiv::ObjectManager&, std::int32_t id) override {
        runs.erase(id);
        deleted.push_back(id);
        if (deleted.size() == freeingAfter) pnfeature::setValue("KIVLowDiskSpace", 2);
    }
};

// The instance's main and view repositories in the test's folder, scripted
// runs, and a host that records the notices of deleted runs.
class StorageTest : public RepositoryEnv {
protected:
    static constexpr const char* kAutoDeleted = "Pelorin.kiv.onRunsAutoDeleted";

    void SetUp() override {
        RepositoryEnv::SetUp();
        host_.returnsNothing(kAutoDeleted);
        auto scripted = std::make_unique<ScriptedRuns>();
        runs_ = scripted.get();
        real_ = kiv::StorageRuns::install(std::move(scripted));
        main();
        view();
    }
    void TearDown() override {
        kiv::StorageRuns::install(std::move(real_));
        pnfeature::setValue("KIVLowDiskSpace", 0);
        RepositoryEnv::TearDown();
    }

    static kiv::CustomnStorageMgr& storage() { return kiv::KIVInstance::getInstance()->getStorageMgr(); }
    static kiv::ObjectManager& main() {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }
    static kiv::ObjectManager& view() { return *kiv::KIVInstance::getInstance()->getViewObjectManager(); }

    // The run ids of every notice, one list per notice.
    std::vector<std::vector<std::int32_t>> notices() const {
        std::vector<std::vector<std::int32_t>> all;
        for (const auto& call : host_.callsTo(kAutoDeleted)) {
            const auto* ids = static_cast<const std::int32_t*>(hxGetData(call.arg(0)));
            all.emplace_back(ids, ids + hxGetNumberOfElements(call.arg(0)));
        }
        return all;
    }

    hostfn::RecordingInterpreter host_;
    ScriptedRuns* runs_ = nullptr;

private:
    std::unique_ptr<kiv::StorageRuns> real_;
};

}  // namespace kivtest

// New runs from the runs table of a session file.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"
#include "kivstore/runpak/ObjRefJSONReaders.hpp"

namespace kiv {

std::int64_t Set::loadRunsFromJSON(std::istream& in, boost::unordered_map<int, int>& idMap, std::vector<int>& newRunIDs,
                                   Application application) {
    ObjRefArrayJSON table;
    table.load(in);
    ObjectManager& manager = runstore::mainManager();
    std::int64_t totalBytes = 0;
    manager.runSafeTransaction([&] {
        idMap.clear();
        // Stored id -> element; a repeated id keeps only its last entry.
        std::map<std::int32_t, std::uint64_t> byStoredID;
        for (std::uint64_t i = 0; i < table.size(); ++i) {
            const Poco::JSON::Object::Ptr entry = table.getJSONObject(i);
            if (entry.isNull()) throw Poco::NullPointerException();
            byStoredID[entry->get("id").convert<std::int32_t>()] = i;
        }
        // Links are resolved against runs only: the id map also holds the
        // nested objects, whose stored ids must not stand for a run.
        std::map<std::int32_t, int> runIDs;
        std::vector<std::pair<boost::shared_ptr<Set>, std::uint64_t>> created;
        for (const auto& stored : byStoredID) {
            const std::uint64_t i = stored.second;
            boost::shared_ptr<Set> run =
                createSetFromClassName(manager, table.getPropertyString(i, strings::RunClassName));
            newRunIDs.push_back(run->getID());
            runIDs[stored.first] = run->getID();
            ObjRefJSON runObject(&run->run());
            table.loadObjectSettings(runObject, i, strings::DataSet, idMap);
            // A loaded run is a new run of this session, never one a purge
            // of the saving session's leftovers would delete.
            for (const std::string* flag : {&strings::MarkedForDelete, &strings::PriorOverwrittenRun}) {
                if (run->run().getPropertyInt32(*flag) != 0) run->run().setPropertyInt32(*flag, 0);
            }
            if (application == ondulon) run->run().setPropertyInt32(strings::Application, ondulon);
            for (const std::string* key : {&strings::TestHarnessData, &strings::TestUnitDataID}) {
                if (!table.isProperty(i, *key)) continue;
                std::unique_ptr<ObjectRef> testData = manager.createObject(strings::TestHarnessData, false);
                ObjRefJSON testDataObject(testData.get());
                table.loadSubObjectSettings(testDataObject, i, *key, strings::TestHarnessData, idMap);
                const std::string& reference =
                    key == &strings::TestHarnessData ? strings::TestHarnessDataID : strings::TestUnitDataID;
                run->run().setPropertyObject(reference, *testData);
            }
            if (table.isProperty(i, strings::OutputMetaData)) {
                ObjRefJSON metaDataObject(&run->metaData());
                table.loadSubObjectSettings(metaDataObject, i, strings::OutputMetaData, strings::OutputMetaData, idMap);
            }
            created.emplace_back(run, i);
        }
        // Every run exists now, so a link to a run later in the table holds.
        for (const auto& item : created) {
            const Set& run = *item.first;
            if (table.getPropertyInt32(item.second, strings::BaselineSetID) == 0) continue;
            const auto baseline = runIDs.find(table.getPropertyInt32(item.second, strings::BaselineSetID));
            if (baseline != runIDs.end()) run.setBaselineSetID(baseline->second);
            const auto compareTo = runIDs.find(table.getPropertyInt32(item.second, strings::CompareToSetID));
            if (compareTo != runIDs.end()) run.setCompareToSetID(compareTo->second);
        }
        std::vector<int> createdIDs;
        for (const auto& item : created) createdIDs.push_back(item.first->getID());
        totalBytes = static_cast<std::int64_t>(getTotalNumBytesInRuns(createdIDs, manager));
        // The samples load afterwards and are counted anew as they append.
        for (const auto& item : created) {
            ObjectRef& row = item.first->run();
            row.setPropertyInt64(strings::TotalNumBytesWritten, 0);
            row.setPropertyInt32(strings::SignalHashesAreCached, 0);
        }
    });
    return totalBytes;
}

}  // namespace kiv

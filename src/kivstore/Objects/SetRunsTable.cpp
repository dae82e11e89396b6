// The runs table of a session file: one JSON object per run.
#include <boost/unordered_set.hpp>
#include <memory>
#include <ostream>
#include <utility>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"

namespace kiv {

namespace {

// The list position and the streaming state belong to the saving session: a
// loaded run gets its own.
const boost::unordered_set<std::string>& runsTableExclusions() {
    static const boost::unordered_set<std::string> excluded{strings::IsActivelyStreaming,
                                                            strings::IsActivelyStreamingCustomApp, strings::OrderIndex};
    return excluded;
}

}  // namespace

void Set::getRunsTableJSON(ObjRefArrayJSON& table) const {
    const boost::unordered_set<std::string>& excluded = runsTableExclusions();
    ObjRefJSON object(&run());
    object.addBuiltinProperties(strings::DataSet, excluded);
    // (key, reference): the unit's test data is kept under the reference's own name.
    const std::pair<const std::string*, const std::string*> testDataKeys[] = {
        {&strings::TestHarnessData, &strings::TestHarnessDataID}, {&strings::TestUnitDataID, &strings::TestUnitDataID}};
    for (const auto& keys : testDataKeys) {
        std::unique_ptr<ObjectRef> testData;
        run().getPropertyObject(*keys.second, testData, strings::TestHarnessData);
        if (!testData) continue;
        ObjRefJSON nested(testData.get());
        nested.addBuiltinProperties(strings::TestHarnessData, excluded);
        object.addProperty(*keys.first, nested);
    }
    ObjRefJSON metaDataObject(&metaData());
    metaDataObject.addBuiltinProperties(strings::OutputMetaData, excluded);
    object.addProperty(strings::OutputMetaData, metaDataObject);
    const std::int32_t baseline = getBaselineSetID();
    if (baseline != 0) {
        object.addProperty(strings::BaselineSetID, baseline);
        object.addProperty(strings::CompareToSetID, std::int32_t(getCompareToSetID()));
    }
    table.add(object);
}

void Set::getRunsTableJSON(const std::vector<int>& runIDs, std::ostream& out) {
    ObjRefArrayJSON table;
    ObjectManager& manager = runstore::mainManager();
    manager.runSafeTransaction([&] {
        table.clear();
        for (const int runID : runIDs) {
            boost::shared_ptr<Set> run;
            // A run removed since the list was made has nothing to save.
            if (lookupSet(runID, run, manager)) run->getRunsTableJSON(table);
        }
    });
    table.getString(out);
}

}  // namespace kiv

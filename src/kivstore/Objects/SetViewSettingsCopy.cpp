// Copying view settings between runs: the signal-level copy that the
// run-level forms drive, and the visible runs of an instance.
#include <unordered_map>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/NotAvailable.hpp"

namespace kiv {

using runstore::equal;
using runstore::Refs;

void Set::copyViewSettingsToSignals(Refs&, std::vector<int>&, std::vector<int>&, std::vector<int>&, std::vector<int>&,
                                    std::vector<int>&, std::vector<int>&, std::vector<std::pair<int, int>>&, bool, bool,
                                    bool, bool, bool, bool, Set*, bool) {
    raiseNotAvailable("Set::copyViewSettingsToSignals");
}

void Set::copyViewSettingsToSignals(Refs& targetSignals, std::vector<int>& matched, std::vector<int>& unmatched,
                                    std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                                    std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                                    bool movePlots, bool expandBeforeMatching, Set* target, bool firstKeyOnly) {
    copyViewSettingsToSignals(targetSignals, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs,
                              movePlots, true, true, true, expandBeforeMatching, false, target, firstKeyOnly);
}

void Set::getVisibleKIVRuns(std::unordered_map<int, boost::shared_ptr<Set>>& runs, ObjectManager& manager) {
    Refs found;
    manager.findObjects(strings::DataSet,
                        {equal(strings::Visible, std::int32_t(0)), equal(strings::MarkedForDelete, std::int32_t(0)),
                         equal(strings::InstanceID, runstore::instanceOf(manager))},
                        found);
    while (!found.empty()) {
        std::unique_ptr<ObjectRef> run(found.pop_back().release());
        const int id = run->getObjectID();
        runs[id] = boost::shared_ptr<Set>(new Set(std::move(run)));
    }
}

}  // namespace kiv

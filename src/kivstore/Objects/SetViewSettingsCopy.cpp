// Copying view settings between runs: the signal-level copy that the
// run-level forms drive, and the visible runs of an instance.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/AlignCacheMap.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/pn_register/features.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kiv {

using runstore::equal;
using runstore::Refs;

namespace {

void insertAtFront(std::vector<int>& list, int id) { list.insert(list.begin(), id); }

// The matrix step for a target signal S of several channels and its source
// M: a kept-unexpanded target matrix is expanded when its source is
// expanded and shows a channel (or when asked to regardless); a target
// expanded where its source is kept unexpanded is only reported.
void alignExpansion(Signal& target, Signal& source, bool expandUnplotted, std::vector<int>& expanded,
                    std::vector<int>& expandedOnlyHere) {
    const bool targetKept = target.getShouldLazyExpandSignal() == Signal::COLLAPSED;
    const bool sourceKept = source.getShouldLazyExpandSignal() == Signal::COLLAPSED;
    if (targetKept && !sourceKept) {
        if (!expandUnplotted && !source.isAnotherMatrixLeafChecked()) return;
        // A matrix whose rows are gone has nothing to expand.
        const boost::shared_ptr<Signal> matrix = target.getMatrixParent();
        if (matrix && SignalCreationUtil::expandMatrixSignal(*matrix, true, nullptr)) {
            expanded.push_back(matrix->getID());
        }
    } else if (sourceKept && !targetKept) {
        const boost::shared_ptr<Signal> matrix = target.getMatrixParent();
        if (matrix) expandedOnlyHere.push_back(matrix->getID());
    }
}

}  // namespace

void Set::copyViewSettingsToSignals(Refs& targetSignals, std::vector<int>& matched, std::vector<int>& unmatched,
                                    std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                                    std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                                    bool movePlots, bool copyLineStyle, bool copyLineWidth, bool copyColor,
                                    bool expandBeforeMatching, bool expandUnplottedMatrices, Set* target,
                                    bool firstKeyOnly) {
    requireNonNull({target});
    const int sourceID = getID();
    // Built afresh on every call, so a second pass sees the channel leaves
    // the first one made.
    const std::unique_ptr<AlignCacheMap> cache = getAlignedCacheMap(sourceID, target->getID());
    for (std::vector<int>* list : {&matched, &unmatched, &plotted, &unplotted}) {
        list->reserve(list->size() + targetSignals.size());
    }
    // The handles are taken over in their order; the given list is left empty.
    std::vector<std::unique_ptr<ObjectRef>> handles(targetSignals.size());
    for (std::size_t i = handles.size(); i-- > 0;) handles[i].reset(targetSignals.pop_back().release());
    // A list of matrices given on entry means this is the pass over their
    // new leaves: nothing more is expanded.
    const bool matrixStep = PNFEAT_KIVManualMatrixExpansion->isOn() && expanded.empty();
    std::unordered_set<int> taken;

    for (std::unique_ptr<ObjectRef>& handle : handles) {
        const boost::shared_ptr<Signal> s(Signal::getSignalFromObjRef(std::move(handle)));
        const boost::shared_ptr<Signal> m = s->findMatchingSignal(sourceID, expandBeforeMatching, *cache, firstKeyOnly);
        if (matrixStep && m && s->getTotalChannels() > 1) {
            alignExpansion(*s, *m, expandUnplottedMatrices, expanded, expandedOnlyHere);
        }

        const int targetID = s->getID();
        if (!m || !taken.insert(m->getID()).second) {
            insertAtFront(unmatched, targetID);
            continue;
        }
        pairs.emplace_back(m->getID(), targetID);
        insertAtFront(matched, targetID);
        if (copyColor) s->setColor(m->getColor());
        if (copyLineStyle) {
            const Signal::LineStyle style = m->getLineStyle();
            s->setLineStyle(&style);
        }
        if (copyLineWidth) s->setLineWidth(m->getLineWidth());
        if (!movePlots) continue;
        const std::vector<std::uint8_t> plots = m->getChecked();
        if (plots.empty()) continue;
        s->setChecked(plots);
        m->setChecked({});
        insertAtFront(plotted, targetID);
        insertAtFront(unplotted, m->getID());
    }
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

// The display settings of a signal row: line, marker, interpolation, the plot
// mask and visibility in the inspector.
#include <string>
#include <unordered_set>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/pn_register/features.hpp"

namespace kiv {

using signaldetail::lowerCased;
using signaldetail::valueRead;

void Signal::SignalImpl::setLineStyle(const LineStyle* style) {
    requireNonNull({style});
    // Kept in a field because the property call is given its address, as for the other settings
    // written with bulk support.
    m_lineStyle = static_cast<std::int32_t>(*style);
    row().setPropertyWithBulkSupport(strings::LineStyle, &m_lineStyle);
}

Signal::LineStyle Signal::SignalImpl::getLineStyle() const {
    return static_cast<LineStyle>(valueRead<std::int32_t>(row(), strings::LineStyle));
}

void Signal::SignalImpl::setLineWidth(int width) { row().setPropertyInt32(strings::LineWidth, width); }

int Signal::SignalImpl::getLineWidth() const { return row().getPropertyInt32(strings::LineWidth); }

void Signal::SignalImpl::setMarker(Marker marker) {
    row().setPropertyInt32(strings::Marker, static_cast<std::int32_t>(marker));
}

Signal::Marker Signal::SignalImpl::getMarker() const {
    return static_cast<Marker>(valueRead<std::int32_t>(row(), strings::Marker));
}

// Stored in lower case, so "Linear" becomes "linear" and the exact comparison in
// getPlotAsInterpMethod does not depend on how the caller spelled it.
void Signal::SignalImpl::setInterpMethod(const std::string& method) {
    m_interpMethod = lowerCased(method);
    row().setPropertyWithBulkSupport(strings::InterpSetting, &m_interpMethod);
}

std::string Signal::SignalImpl::getInterpMethod() const {
    return valueRead<std::string>(row(), strings::InterpSetting);
}

// Answers the method to draw with, which may differ from the stored one; the stored setting is not
// changed.
std::string Signal::SignalImpl::getPlotAsInterpMethod() const {
    const std::string stored = getInterpMethod();
    // Already held, so the data type need not be read.
    if (stored == strings::ZOH) return stored;
    // Values without an order between them can only be held.
    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::string classification = getDataTypeClassification(type.get());
    if (classification == "string" || classification == "enumeration" || classification == "boolean") {
        return strings::ZOH;
    }
    return stored;
}

// Packs plot numbers into one 64-bit mask, plot 1 in bit 0: {1, 3} gives 5. Duplicates set the
// same bit again, and an empty list gives 0, which means shown nowhere. The mask replaces the
// earlier one and is stored before the worker is considered.
void Signal::SignalImpl::setChecked(const std::vector<std::uint8_t>& plots) {
    std::uint64_t mask = 0;
    for (const std::uint8_t p : plots) {
        // Zero is handled apart because 0 - 1 would turn into bit 63. It shares bit 0 with plot 1,
        // and the remainder keeps the shift below 64, so plot 65 lands on bit 0 again.
        const unsigned bit = p == 0 ? 0u : static_cast<unsigned>(p - 1) % 64u;
        mask |= std::uint64_t(1) << bit;
    }
    // The store takes a signed value; with plot 64 checked it is negative, yet the bits are
    // unchanged.
    m_checkedMask = static_cast<std::int64_t>(mask);
    row().setPropertyWithBulkSupport(strings::Checked, &m_checkedMask);

    if (row().getPropertyInt32(strings::WorkerSignalID) == 0 || !isRunStreamingOnWorker()) return;
    // The worker sends a signal's data only while some plot shows it.
    const bool shown = mask != 0;
    // Only a change between shown and not shown sends a request; moving a signal from one plot to
    // another does not.
    if (shown == getIsActivelyStreamingFromWorker()) return;
    row().setPropertyInt32(strings::WorkerIsStreaming, shown ? 1 : 0);
    KIVInstance::getInstance()->requestSignalDataFromWorker(getID(), shown);
}

// The order decides: a variable-size signal answers "vardims" even when it is collapsed.
std::string Signal::SignalImpl::getDefaultVisualType() const {
    if (getDimMode() == VARIABLE_SIZE_DIMS) return "vardims";
    if (getShouldLazyExpandSignal() == COLLAPSED) return "array";
    return "std";
}

bool Signal::SignalImpl::isVisibleInKIV() const {
    // The tests on the signal's own row come first, so the parent set is fetched only for signals
    // that pass them.
    if (getHideInKIV()) return false;
    const std::u16string mode = row().getPropertyUString(strings::TmMode);
    if (mode == u"resampled" || mode == u"domainSignal" || mode == u"preprocessBackup") return false;
    const boost::shared_ptr<Set> run = getParentSet();
    if (!run || run->getObjectReference()->getPropertyInt32(strings::Visible) != 0) return false;
    const Set::Application app = run->getApplication();
    return app == Set::kiv || app == Set::KIVComparison;
}

bool Signal::SignalImpl::getHideInKIV() const { return row().getPropertyInt32(strings::HideInKIV) != 0; }

// The value is passed on as it is, so showing a signal again also shows its descendants, whatever
// they were set to before.
void Signal::SignalImpl::setHideInKIV(const int* hide) {
    requireNonNull({hide});
    row().setPropertyWithBulkSupport(strings::HideInKIV, hide);
    if (getHasChildren()) hideChildrenInKIV(*hide);
}

namespace {

// Works on the rows found through their parent id, without building signals. Each level is
// gathered completely before its rows are changed, and a row is written before its own children.
void hideDescendants(ObjectManager& manager, int parentID, std::int32_t hide, std::unordered_set<int>& visited) {
    boost::ptr_vector<ObjectRef> children;
    signaldetail::appendSignalRows(manager, {signaldetail::equalInt32(strings::FK_Parent, parentID)}, children);
    // The rows arrive in ascending object id, so this takes the newest ids first.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        // A parent link back into the walk would never end it.
        if (!visited.insert(child->getObjectID()).second) continue;
        child->setPropertyInt32(strings::HideInKIV, hide);
        hideDescendants(manager, child->getObjectID(), hide, visited);
    }
}

}  // namespace

void Signal::SignalImpl::hideChildrenInKIV(std::int32_t hide) const {
    // Starts with this signal's own id, so a loop in the parent links cannot bring the walk back
    // to it; its own flag is the caller's business.
    std::unordered_set<int> visited = {getID()};
    hideDescendants(manager(), getID(), hide, visited);
}

// A collapsed matrix is hidden when manual expansion is on. Otherwise a real signal stays, and a
// complex one is hidden only if none of its children has children: a complex scalar with two plain
// parts is hidden, a complex matrix whose elements have parts is not.
bool Signal::SignalImpl::hideWhenGroupingByDataHierarchy() const {
    if (PNFEAT_KIVManualMatrixExpansion->isOn() && getShouldLazyExpandSignal() == COLLAPSED) return true;
    if (getComplexity() == REAL_SIGNAL) return false;
    boost::ptr_vector<ObjectRef> children;
    getChildren(children);
    for (ObjectRef& child : children) {
        if (child.getPropertyInt32(strings::HasChildren) != 0) return false;
    }
    // Also reached when there are no children at all.
    return true;
}

}  // namespace kiv

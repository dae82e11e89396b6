// Source types, comparison tolerances, the names of comparison signals and
// the record of the comparison signal an instance plots.

#include <array>
#include <cstdint>
#include <memory>
#include <pnsv/pnsvStringOrID.hpp>
#include <set>
#include <string>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::valueRead;

namespace {

using Refs = boost::ptr_vector<ObjectRef>;

// Indexed by the SourceType value; a constant table, so the first calls of
// two threads need no once-flag.
const std::array<const char*, 16> kSourceTypeTexts = {
    "logged",
    "visualized",
    "imported",
    "comparison",
    "tolerance",
    "baseline",
    "compare_to",
    "difference",
    "tolLower",
    "tolUpper",
    "diffTolUpper",
    "diffTolLower",
    "comparedToMinusBaseline",
    "pass",
    "failureRegion",
    "placeHolder",
};
// "placeHolder" is written but never read back from text.
constexpr std::size_t kReadableSourceTypes = 15;

// Bulk updates take addresses and read them at the commit, so this value needs static storage.
const std::int32_t kOverrideOn = 1;

// The instance's records, ascending id.
void findPlottedRecords(ObjectManager& manager, Refs& out) {
    const std::int64_t instanceID = static_cast<std::int64_t>(manager.getInstanceID());
    manager.findObjects(strings::PlottedComparisonSignal,
                        {FindConstraint(strings::InstanceID, orq::ConstValue(instanceID), orq::MatchEqual)}, out);
}

// Looks the id up afresh instead of relying on the ObjectRef, which may outlast its row. The class
// and handle outputs are not used.
bool recordExists(ObjectManager& manager, ObjectRef& record) {
    orq::ClassHandle cls;
    orq::ObjectHandle handle;
    return manager.getObjectRef(strings::PlottedComparisonSignal, cls, record.getObjectID(), handle);
}

// The records may have been removed since they were found (by the reader or
// by an earlier step): each goes at most once.
void removeRemaining(ObjectManager& manager, Refs& records) {
    for (ObjectRef& record : records) {
        if (recordExists(manager, record)) record.removeObject();
    }
}

// The plots a child of a comparison signal is drawn on: the compared signals and their tolerance
// bounds on 1, the difference signals on 2. Types that fall to the default, such as tolerance or
// failureRegion, get an empty list, which unchecks them.
std::vector<std::uint8_t> plotsOfChild(Signal::SourceType type) {
    switch (type) {
        case Signal::baseline:
        case Signal::compare_to:
        case Signal::tolLower:
        case Signal::tolUpper:
            return {1};
        case Signal::diffTolUpper:
        case Signal::diffTolLower:
        case Signal::comparedToMinusBaseline:
        case Signal::pass:
            return {2};
        default:
            return {};
    }
}

// Each child must still be a visible signal; false at the first that is not.
template <class Apply>
bool forEachVisibleChild(Signal& signal, ObjectManager& manager, Apply apply) {
    Refs children;
    signal.getChildren(children);
    for (ObjectRef& childRow : children) {
        boost::shared_ptr<Signal> child;
        // The walk stops here without undoing anything: children visited earlier keep what apply
        // did to them.
        if (!Signal::lookupVisibleSignal(childRow.getObjectID(), child, manager)) return false;
        apply(*child);
    }
    return true;
}

}  // namespace

// ---- Comparison signals and tolerances ----

std::string Signal::getSourceTypeFromEnum(SourceType type) {
    // Values outside the table give an empty string, for example -1 or 16, while 15 still gives
    // "placeHolder".
    const std::int32_t value = static_cast<std::int32_t>(type);
    if (value < 0 || static_cast<std::size_t>(value) >= kSourceTypeTexts.size()) return std::string();
    return kSourceTypeTexts[static_cast<std::size_t>(value)];
}

// The match is exact, including case. Unknown text and "placeHolder" both come back as logged, so
// a caller cannot tell them from a real "logged".
Signal::SourceType Signal::getEnumFromSourceType(const std::string& text) {
    for (std::size_t i = 0; i < kReadableSourceTypes; ++i) {
        if (text == kSourceTypeTexts[i]) return static_cast<SourceType>(i);
    }
    return logged;
}

// Depends on the enum order, which the text table mirrors: difference to failureRegion is the run
// 7 to 14. Tolerance is 4 and needs its own test, because baseline (5) and compare_to (6) lie
// between and must not match. A new type placed inside the run would count as a meta signal.
bool Signal::isComparisonMetaSignal(const SourceType& type) {
    return type == tolerance || (type >= difference && type <= failureRegion);
}

// The comparison type itself is not included, nor is placeHolder; only the signals that belong to
// a comparison are.
bool Signal::isComparisonSignal(const SourceType& type) {
    return type == baseline || type == compare_to || isComparisonMetaSignal(type);
}

// These methods forward to SignalImpl, which reads and writes the database row. The tolerance
// setters can be const because they change the row and no member of Signal.
void Signal::setSourceType(const SourceType* type) { m_pImpl->setSourceType(type); }
double Signal::getAbsTol() const { return m_pImpl->getAbsTol(); }
double Signal::getRelTol() const { return m_pImpl->getRelTol(); }
double Signal::getTimeTol() const { return m_pImpl->getTimeTol(); }
double Signal::getBackwardTimeTol() const { return m_pImpl->getBackwardTimeTol(); }
double Signal::getForwardTimeTol() const { return m_pImpl->getForwardTimeTol(); }
bool Signal::getOverrideGlobalTol() const { return m_pImpl->getOverrideGlobalTol(); }
bool Signal::getIsWithinTol() const { return m_pImpl->getIsWithinTol(); }
void Signal::setAbsTol(double value) const { m_pImpl->setAbsTol(value); }
void Signal::setRelTol(double value) const { m_pImpl->setRelTol(value); }
void Signal::setTimeTol(double value) const { m_pImpl->setTimeTol(value); }
void Signal::setBackwardTimeTol(double value) const { m_pImpl->setBackwardTimeTol(value); }
void Signal::setForwardTimeTol(double value) const { m_pImpl->setForwardTimeTol(value); }
void Signal::setOverrideGlobalTol(bool value) const { m_pImpl->setOverrideGlobalTol(value); }
void Signal::setIsWithinTol(bool value) const { m_pImpl->setIsWithinTol(value); }

void Signal::updateNameToIncludeSourceRun(const boost::shared_ptr<Signal>& source) {
    m_pImpl->updateNameToIncludeSourceRun(source);
}

std::unique_ptr<Signal> Signal::findCopiedSignal() const { return m_pImpl->findCopiedSignal(); }

// Returns a message id, not text, so the name is not fixed to a language here. Types without a
// name of their own, including tolerance and difference, give an empty value.
pnsvStringOrID Signal::getCompMetaSigName(const SourceType& type) {
    switch (type) {
        case tolLower:
            return textcatalog::BaseMsgID(msgid::kvr::TolLowerSignalName);
        case tolUpper:
            return textcatalog::BaseMsgID(msgid::kvr::TolUpperSignalName);
        case diffTolUpper:
            return textcatalog::BaseMsgID(msgid::kvr::DiffTolUpperSignalName);
        case diffTolLower:
            return textcatalog::BaseMsgID(msgid::kvr::DiffTolLowerSignalName);
        case comparedToMinusBaseline:
            return textcatalog::BaseMsgID(msgid::kvr::CompMinusBaseSignalName);
        case pass:
            return textcatalog::BaseMsgID(msgid::kvr::PassSignalName);
        case failureRegion:
            return textcatalog::BaseMsgID(msgid::kvr::FailureRegionSignalName);
        default:
            return pnsvStringOrID();
    }
}

// The strings fill the holes of the message. Only comparedToMinusBaseline uses second, and puts it
// ahead of first; pass and failureRegion use neither.
pnsvStringOrID Signal::getCompMetaSigTooltip(const SourceType& type, const std::u16string& first,
                                             const std::u16string& second) {
    using textcatalog::BaseMsgID;
    switch (type) {
        case tolLower:
            return BaseMsgID(msgid::kvr::TolLowerSignalTooltip, {first});
        case tolUpper:
            return BaseMsgID(msgid::kvr::TolUpperSignalTooltip, {first});
        // The signed bounds reuse the plain bounds' names, as text.
        case diffTolUpper:
            return BaseMsgID(msgid::kvr::SignedDiffSignalTooltip,
                             {pnsvGetMessageFromMessageIDAsUString(BaseMsgID(msgid::kvr::TolUpperSignalName)), first});
        case diffTolLower:
            return BaseMsgID(msgid::kvr::SignedDiffSignalTooltip,
                             {pnsvGetMessageFromMessageIDAsUString(BaseMsgID(msgid::kvr::TolLowerSignalName)), first});
        case comparedToMinusBaseline:
            return BaseMsgID(msgid::kvr::CompMinusBaseSignalTooltip, {second, first});
        case pass:
            return BaseMsgID(msgid::kvr::PassSignalTooltip);
        case failureRegion:
            return BaseMsgID(msgid::kvr::FailureRegionTooltip);
        default:
            return pnsvStringOrID();
    }
}

// Reading also tidies up. The first record whose signal is still visible wins, and the stale ones
// before it and the surplus ones after it are removed. With records A (signal gone), B and C (both
// valid), B's signal is returned and only B remains. If no record qualifies, all are removed and
// out keeps its old value.
void Signal::getPlottedComparisonSignal(boost::shared_ptr<Signal>& out, ObjectManager& manager) {
    Refs records;
    findPlottedRecords(manager, records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        boost::shared_ptr<Signal> found;
        if (!lookupVisibleSignal(records[i].getPropertyInt32(strings::FK_SignalID), found, manager)) {
            records[i].removeObject();
            continue;
        }
        out = found;
        for (std::size_t j = i + 1; j < records.size(); ++j) records[j].removeObject();
        return;
    }
}

// Plots the given comparison signal for this instance, or clears whatever is plotted now. Records
// are changed along with the checked plots of the signal and its children. A false result means
// the records found at the start have been removed, even if the request was to plot a different
// signal.
bool Signal::setPlottedComparisonSignal(int signalID, bool plot, ObjectManager& manager) {
    Refs records;
    findPlottedRecords(manager, records);
    auto fail = [&] {
        removeRemaining(manager, records);
        return false;
    };

    // When clearing, signalID is ignored; the signal comes from the instance's record.
    if (!plot) {
        boost::shared_ptr<Signal> current;
        // This call may remove rows that the records list still refers to, which is why the
        // cleanup below checks that each one exists.
        getPlottedComparisonSignal(current, manager);
        // Clearing when nothing is plotted counts as a failure.
        if (!current) return fail();
        if (!forEachVisibleChild(*current, manager, [](Signal& child) { child.setChecked({}); })) return fail();
        current->setChecked({});
        removeRemaining(manager, records);
        return true;
    }

    boost::shared_ptr<Signal> signal;
    // The lookup must come first, since signal is only dereferenced once it has succeeded.
    if (!lookupVisibleSignal(signalID, signal, manager) || signal->getSourceType() != comparison) return fail();
    // The instance ends up with a single record: a new one if there was none, otherwise the first
    // is pointed at the new signal and the rest are removed.
    if (records.empty()) {
        std::unique_ptr<ObjectRef> record = manager.createObject(strings::PlottedComparisonSignal, false);
        record->setPropertyInt32(strings::FK_SignalID, signalID);
        record->setPropertyInt64(strings::InstanceID, static_cast<std::int64_t>(manager.getInstanceID()));
    } else {
        records.front().setPropertyInt32(strings::FK_SignalID, signalID);
        for (std::size_t i = 1; i < records.size(); ++i) records[i].removeObject();
    }
    // A record made above is not in the list, so a failing child leaves it.
    if (!forEachVisibleChild(*signal, manager,
                             [](Signal& child) { child.setChecked(plotsOfChild(child.getSourceType())); })) {
        return fail();
    }
    // A comparison signal occupies both plots. It is checked last, so this is reached only when
    // every child was visible.
    signal->setChecked({1, 2});
    return true;
}

void Signal::SignalImpl::setSourceType(const SourceType* type) {
    // Must run before the dereference on the next line.
    requireNonNull({type});
    // The value goes into a member because the property call takes its address, and within an open
    // bulk update it is read only at the commit, after this method has returned.
    m_sourceType = static_cast<std::int32_t>(*type);
    row().setPropertyWithBulkSupport(strings::SourceType, &m_sourceType);
}

double Signal::SignalImpl::getAbsTol() const { return valueRead<double>(row(), strings::Abs); }
double Signal::SignalImpl::getRelTol() const { return valueRead<double>(row(), strings::Rel); }
double Signal::SignalImpl::getTimeTol() const { return row().getPropertyReal64(strings::TimeTol); }
double Signal::SignalImpl::getBackwardTimeTol() const { return row().getPropertyReal64(strings::BackwardTimeTol); }
double Signal::SignalImpl::getForwardTimeTol() const { return row().getPropertyReal64(strings::ForwardTimeTol); }

bool Signal::SignalImpl::getOverrideGlobalTol() const {
    // Flags are stored as integers; the setters write 1 or 0, but any value other than 0 reads as
    // true.
    return valueRead<std::int32_t>(row(), strings::OverrideGlobalTol) != 0;
}

bool Signal::SignalImpl::getIsWithinTol() const { return valueRead<std::int32_t>(row(), strings::IsWithinTol) != 0; }

namespace {

using ToleranceSetter = void (Signal::*)(double) const;

// All values reach the row in one update; value lives until the commit reads
// it. The imaginary part is never such a real part, so the call stops there.
void setTolerances(const Signal::SignalImpl& signal, const std::vector<const std::string*>& properties,
                   const double& value, ToleranceSetter again) {
    ObjectRef& row = signal.row();
    row.beginBulkPropertyUpdate();
    for (const std::string* property : properties) row.setPropertyWithBulkSupport(*property, &value);
    // Setting any tolerance also turns the override flag on, in the same commit, so the value and
    // the flag cannot be stored apart.
    row.setPropertyWithBulkSupport(strings::OverrideGlobalTol, &kOverrideOn);
    row.commitBulkPropertyUpdate();
    if (!signal.needsUpdateOfComplexChangeOnTolChange()) return;
    // Goes through the public setter, so the imaginary signal runs this function for its own row.
    // Calling setAbsTol(0.5) on the real part writes Abs 0.5 and the flag there, then does the
    // same on the imaginary part, where the check above ends it. A missing imaginary signal is
    // skipped.
    if (boost::shared_ptr<Signal> imag = signal.getComplexChannelForRealChannel()) ((*imag).*again)(value);
}

}  // namespace

void Signal::SignalImpl::setAbsTol(double value) const {
    setTolerances(*this, {&strings::Abs}, value, &Signal::setAbsTol);
}

void Signal::SignalImpl::setRelTol(double value) const {
    setTolerances(*this, {&strings::Rel}, value, &Signal::setRelTol);
}

// Sets the symmetric value and both directions together, while the two setters below change just
// their own direction. After setTimeTol(0.2) and setForwardTimeTol(0.5), TimeTol and
// BackwardTimeTol are 0.2 and ForwardTimeTol is 0.5. In the opposite order, the forward value
// would be overwritten with 0.2.
void Signal::SignalImpl::setTimeTol(double value) const {
    setTolerances(*this, {&strings::TimeTol, &strings::BackwardTimeTol, &strings::ForwardTimeTol}, value,
                  &Signal::setTimeTol);
}

void Signal::SignalImpl::setBackwardTimeTol(double value) const {
    setTolerances(*this, {&strings::BackwardTimeTol}, value, &Signal::setBackwardTimeTol);
}

void Signal::SignalImpl::setForwardTimeTol(double value) const {
    setTolerances(*this, {&strings::ForwardTimeTol}, value, &Signal::setForwardTimeTol);
}

// Turning the flag off leaves the stored tolerance values in place. The imaginary part is kept in
// step with the real part, as for the tolerances.
void Signal::SignalImpl::setOverrideGlobalTol(bool value) const {
    row().setPropertyInt32(strings::OverrideGlobalTol, value ? 1 : 0);
    if (!needsUpdateOfComplexChangeOnTolChange()) return;
    if (boost::shared_ptr<Signal> imag = getComplexChannelForRealChannel()) imag->setOverrideGlobalTol(value);
}

// Unlike the tolerances, this is written to this signal's row only and is not passed on to the
// imaginary part.
void Signal::SignalImpl::setIsWithinTol(bool value) const {
    row().setPropertyInt32(strings::IsWithinTol, value ? 1 : 0);
}

bool Signal::SignalImpl::needsUpdateOfComplexChangeOnTolChange() const { return isRealPartOfCompositeComplex(true); }

// False only for the real part of a composite complex signal of an ordinary type. For other types
// the answer is true without looking at the complex structure.
bool Signal::SignalImpl::nameNeedsComplexDesignation(const SourceType& type) const {
    const bool ordinary = type == logged || type == visualized || type == imported;
    return !(ordinary && isRealPartOfCompositeComplex(true));
}

void Signal::SignalImpl::updateNameToIncludeSourceRun(const boost::shared_ptr<Signal>& source) {
    requireNonNull({source.get()});
    std::unique_ptr<Set> run = source->getRun();
    // Without a run, or with a run that has no display name, the current name is left as it is.
    if (!run) return;
    const std::u16string runName = run->getRunDisplayName();
    if (runName.empty()) return;
    // The text is built from the source's name, not from this signal's own, so repeating the call
    // with the same separate source does not add the run name twice.
    setName(pnsvGetMessageFromMessageIDAsUString(
        textcatalog::BaseMsgID(msgid::kvr::ComparisonSourceSignalName, {source->getName(), runName})));
}

// Searches backwards along the copy link, for signals whose SourceSignal is this row. With several
// copies the last one found is returned, with none a null pointer.
std::unique_ptr<Signal> Signal::SignalImpl::findCopiedSignal() const {
    Refs copies;
    manager().findObjects(strings::Signal, {}, copies, {ObjectConstraint(strings::SourceSignal, &row())});
    if (copies.empty()) return nullptr;
    // The list is destroyed on return, so the new Signal is built from copyHandle's result and not
    // from the list's element.
    return std::make_unique<Signal>(copyHandle(copies.back()));
}

}  // namespace kiv

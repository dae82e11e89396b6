// The SignalSource row of a signal, its element lists (block path, PNID
// path) and the texts derived from them.

#include <array>
#include <cstdio>
#include <map>
#include <utility>

#include <intl/convert.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/Objects/SignalMessageIDs.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/Objects/SignalNameRules.hpp"
#include "kivstore/core/NotAvailable.hpp"

namespace kiv {

using signaldetail::valueRead;

namespace {

// The same text names two things: the class of the element rows and, within such a row, the
// property that holds the element's text. getBlockPathOrPNID reads and setBlockPathOrPNID writes
// with it in both roles. Any value other than PNID_PATH selects the block path.
const std::string& elementClass(Signal::SignalImpl::BlockPathOrPNID which) {
    return which == Signal::SignalImpl::PNID_PATH ? strings::PNID : strings::BlockPath;
}

// The element rows of one list of a source, in object-id order.
void findElementRows(ObjectManager& manager, Signal::SignalImpl::BlockPathOrPNID which, ObjectRef& source,
                     boost::ptr_vector<ObjectRef>& out) {
    // The reference to the source is the sole filter, so rows of other sources stay out while
    // their position within the list plays no part here. The constraint holds the address of
    // source, which must stay alive through the search.
    const std::vector<ObjectConstraint> ofSource = {ObjectConstraint(strings::SignalSourceID, &source)};
    manager.findObjects(elementClass(which), std::vector<FindConstraint>(), out, ofSource);
}

// All rows are gathered before the first one is removed, so the search never runs over a table
// that is changing. The source row itself is left alone.
void deleteElementRows(ObjectManager& manager, Signal::SignalImpl::BlockPathOrPNID which, ObjectRef& source) {
    boost::ptr_vector<ObjectRef> rows;
    findElementRows(manager, which, source, rows);
    for (ObjectRef& element : rows) element.removeObject();
}

}  // namespace

// ---- The SignalSource row ----

bool Signal::SignalImpl::existSignalSource(std::unique_ptr<ObjectRef>& out) const {
    // The reference read leaves its output alone when it names nothing, so
    // it reads into a fresh handle.
    std::unique_ptr<ObjectRef> found;
    row().getPropertyObject(strings::SignalSourceID, found, strings::SignalSource);
    if (!found) return false;
    // The caller's handle is replaced only on success; after a failed lookup it keeps what it
    // held.
    out = std::move(found);
    return true;
}

// Fills the cached handle on first use, even from const methods. With no source row the handle
// stays null and the next call looks again, so callers must still test it.
void Signal::SignalImpl::validateSignalSource() const {
    if (!m_signalSource) existSignalSource(m_signalSource);
}

// The lookup comes before the creation, so a row the signal already refers to is adopted instead
// of being replaced by an empty one.
void Signal::SignalImpl::createSignalSourceIfNeeded() {
    if (!m_signalSource && !existSignalSource(m_signalSource)) createSignalSource();
}

// Only the cached handle is tested, not the stored reference. With an empty cache the signal is
// pointed at a new row even if it had one, which is why createSignalSourceIfNeeded looks first and
// resetSignalSourceWithCopy can rely on getting a fresh row.
void Signal::SignalImpl::createSignalSource() {
    if (m_signalSource) return;
    m_signalSource = manager().createObject(strings::SignalSource, false);
    row().setPropertyObject(strings::SignalSourceID, *m_signalSource);
}

// An id of 0 means that the signal has no source row.
int Signal::SignalImpl::getSignalSourceID() const {
    validateSignalSource();
    return m_signalSource ? m_signalSource->getObjectID() : 0;
}

void Signal::SignalImpl::setSignalSourceID(int id) {
    validateSignalSource();
    // Setting the id already in use must end here: going on would remove the very row that is
    // about to be assigned, if no other signal shares it.
    if (m_signalSource && m_signalSource->getObjectID() == id) return;
    // The new source is found before the old one goes: an id that names no
    // source must not leave the signal pointing at a deleted row.
    bool found = false;
    std::unique_ptr<ObjectRef> target = manager().findObject(id, strings::SignalSource, found);
    // An unknown id leaves the signal as it was, and the caller is not told.
    if (!found || !target) return;
    // The old row goes at once unless another signal refers to it. In that case the cached handle
    // survives the call, and the next line replaces it either way.
    removeSignalSource(false, false);
    m_signalSource = std::move(target);
    row().setPropertyObject(strings::SignalSourceID, *m_signalSource);
}

// This signal needs a source row, because the text and port reads raise PropertyNotSet without
// one. The logged, original and propagated names are not among the values carried over.
void Signal::SignalImpl::copySignalSourceTo(SignalImpl* target) const {
    target->setPNID(getPNID());
    target->setBlockPath(getBlockPath());
    // Asks for the signal's own text, so a real part does not hand on the data source of its
    // parent.
    target->setDataSource(getDataSource(true));
    const std::array<const std::string*, 6> names = {&strings::TimeSource,     &strings::RootSource,
                                                     &strings::RootDataSource, &strings::HierarchyReference,
                                                     &strings::Model,          &strings::Name};
    // The texts are read into an array first because the bulk writes below take their addresses; a
    // temporary would be gone before the commit.
    std::array<std::u16string, 6> texts;
    for (std::size_t i = 0; i < names.size(); ++i) getSignalSourceProperty(*names[i], texts[i]);
    int port = 0;
    getSignalSourceProperty(strings::PortIndex, port);
    // One write of the target's source row; the values outlive it.
    target->createSignalSourceIfNeeded();
    ObjectRef& source = *target->m_signalSource;
    source.beginBulkPropertyUpdate();
    for (std::size_t i = 0; i < names.size(); ++i) source.setPropertyWithBulkSupport(*names[i], &texts[i]);
    const std::int32_t portIndex = port;
    source.setPropertyWithBulkSupport(strings::PortIndex, &portIndex);
    source.commitBulkPropertyUpdate();
}

// The source of from is read after this signal has been pointed at its new row, so from must be a
// different signal. It may share the old row, since that row and its reference to it are not
// touched.
void Signal::SignalImpl::resetSignalSourceWithCopy(SignalImpl& from) {
    // A new row of its own; the old one stays for the signals still using it.
    m_signalSource.reset();
    // Works only because the handle was dropped just above; with a cached handle the call would
    // return and the copy would overwrite the shared row.
    createSignalSource();
    from.copySignalSourceTo(this);
}

// With withRun set, the check for other users of the row is skipped. With both flags false the row
// is removed at once, otherwise it is marked for bulk deletion. For example, if signals 5 and 9
// share a source, removing it for signal 5 with both flags false finds signal 9 and changes
// nothing.
void Signal::SignalImpl::removeSignalSource(bool withRun, bool inBulk) {
    std::unique_ptr<ObjectRef> lookedUp;
    // The pointer leads into either lookedUp or m_signalSource, so both must stay untouched until
    // the last use of source; the reset at the end comes after that.
    ObjectRef* source = sourceRow(lookedUp);
    if (!source) return;
    ObjectManager& om = manager();
    if (!withRun) {
        boost::ptr_vector<ObjectRef> sharers;
        const std::vector<ObjectConstraint> ofSource = {ObjectConstraint(strings::SignalSourceID, source)};
        om.findObjects(strings::Signal, std::vector<FindConstraint>(), sharers, ofSource);
        const int own = getID();
        bool shared = false;
        for (ObjectRef& sharer : sharers) {
            // The search also returns this signal, whose row still refers to the source; counting
            // it would make each source look shared.
            if (sharer.getObjectID() == own) continue;
            // In a bulk removal a sharer already marked goes too.
            orq::ObjectHandle handle = sharer.getObjRef();
            if (inBulk && om.getIsMarkedForBulkDelete(handle)) continue;
            shared = true;
            break;
        }
        // The row, its element lists and the cached handle all stay in place for the remaining
        // users.
        if (shared) return;
    }
    // Elements are found through their reference to the source, so they go before it. They are
    // removed directly even when the source row is only marked for bulk deletion.
    deleteElementRows(om, BLOCK_PATH, *source);
    deleteElementRows(om, PNID_PATH, *source);
    if (!withRun && !inBulk) {
        source->removeObject();
    } else {
        orq::ObjectHandle handle = source->getObjRef();
        om.addObjectForBulkDeletion(handle);
    }
    // Later setters must make a new row rather than write to the removed one.
    m_signalSource.reset();
}

// A setter never fails for want of a source row, as it makes one. If the row is shared, the new
// value shows up in the other signals that refer to it too.
void Signal::SignalImpl::setSignalSourceProperty(const std::string& name, const std::u16string& value) {
    createSignalSourceIfNeeded();
    m_signalSource->setPropertyUString(name, value);
}

void Signal::SignalImpl::setSignalSourceProperty(const std::string& name, const int& value) {
    createSignalSourceIfNeeded();
    m_signalSource->setPropertyInt32(name, value);
}

void Signal::SignalImpl::setSignalSourceProperty(const std::string& name, const orq::BlobView& value) {
    createSignalSourceIfNeeded();
    m_signalSource->setPropertyConstBlob(name, value);
}

void Signal::SignalImpl::getSignalSourceProperty(const std::string& name, std::u16string& out) const {
    validateSignalSource();
    // The raise must not return, since the next line uses the handle. A missing source row is
    // therefore an error here, unlike in getBlockPathOrPNID, which gives an empty list.
    if (!m_signalSource) raiseThroughFailureRoutine(kivstore::kvr::PropertyNotSet(name));
    out = m_signalSource->getPropertyUString(name);
}

void Signal::SignalImpl::getSignalSourceProperty(const std::string& name, int& out) const {
    validateSignalSource();
    if (!m_signalSource) raiseThroughFailureRoutine(kivstore::kvr::PropertyNotSet(name));
    out = valueRead<std::int32_t>(*m_signalSource, name);
}

void Signal::SignalImpl::getSignalSourceBlobProperty(const std::string& name, std::vector<char>& out) const {
    validateSignalSource();
    if (!m_signalSource) raiseThroughFailureRoutine(kivstore::kvr::PropertyNotSet(name));
    m_signalSource->getPropertyBlob(name, out);
}

// Finds the row without filling the cache, unlike validateSignalSource. The result is owned by
// m_signalSource or by holder and is valid only as long as that owner keeps it; it is null when
// there is no source.
ObjectRef* Signal::SignalImpl::sourceRow(std::unique_ptr<ObjectRef>& holder) const {
    if (m_signalSource) return m_signalSource.get();
    return existSignalSource(holder) ? holder.get() : nullptr;
}

std::u16string Signal::SignalImpl::sourceText(const std::string& name) const {
    std::u16string text;
    getSignalSourceProperty(name, text);
    return text;
}

// ---- Names ----

void Signal::SignalImpl::setName(const std::u16string& name) { setSignalSourceProperty(strings::Name, name); }

// Raises PropertyNotSet when the signal has no source row, as do the other getters that go through
// sourceText.
std::u16string Signal::SignalImpl::getSignalName() const { return sourceText(strings::Name); }

void Signal::SignalImpl::setLoggedName(const std::u16string& name) {
    setSignalSourceProperty(strings::LoggedName, name);
}

std::u16string Signal::SignalImpl::getLoggedName() const { return sourceText(strings::LoggedName); }

std::u16string Signal::SignalImpl::getOrigSignalName() const { return sourceText(strings::OriginalSignalName); }

void Signal::SignalImpl::setPropagatedName(const std::u16string& name) {
    setSignalSourceProperty(strings::PropagatedName, name);
}

std::u16string Signal::SignalImpl::getPropagatedName() const { return sourceText(strings::PropagatedName); }

void Signal::SignalImpl::setModel(const std::u16string& model) { setSignalSourceProperty(strings::Model, model); }

std::u16string Signal::SignalImpl::getModel() const { return sourceText(strings::Model); }

void Signal::SignalImpl::setTimeSource(const std::u16string& source) {
    setSignalSourceProperty(strings::TimeSource, source);
}

std::u16string Signal::SignalImpl::getTimeSource() const { return sourceText(strings::TimeSource); }

void Signal::SignalImpl::setRootSource(const std::u16string& source) {
    setSignalSourceProperty(strings::RootSource, source);
}

std::u16string Signal::SignalImpl::getRootSource() const { return sourceText(strings::RootSource); }

void Signal::SignalImpl::setRootDataSource(const std::u16string& source) {
    setSignalSourceProperty(strings::RootDataSource, source);
}

std::u16string Signal::SignalImpl::getRootDataSource() const { return sourceText(strings::RootDataSource); }

void Signal::SignalImpl::setHierarchyReference(const std::u16string& reference) {
    setSignalSourceProperty(strings::HierarchyReference, reference);
}

std::u16string Signal::SignalImpl::getHierarchyReference() const { return sourceText(strings::HierarchyReference); }

void Signal::SignalImpl::setPortIndex(int index) { setSignalSourceProperty(strings::PortIndex, index); }

int Signal::SignalImpl::getPortIndex() const {
    int port = 0;
    getSignalSourceProperty(strings::PortIndex, port);
    return port;
}

std::u16string Signal::SignalImpl::getDisplayPortIndex() const {
    const int port = getPortIndex();
    // Zero and negative indexes have no display form and give an empty text; an index of 3 gives
    // "3".
    if (port <= 0) return std::u16string();
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", port);
    return intl::to_ustring(std::string(digits));
}

void Signal::SignalImpl::setExportNames(const std::u16string& loggedName, const std::u16string& originalSignalName,
                                        const std::u16string& propagatedName) {
    createSignalSourceIfNeeded();
    ObjectRef& source = *m_signalSource;
    // The three texts are written in one update; the arguments outlive it.
    source.beginBulkPropertyUpdate();
    source.setPropertyWithBulkSupport(strings::LoggedName, &loggedName);
    source.setPropertyWithBulkSupport(strings::OriginalSignalName, &originalSignalName);
    source.setPropertyWithBulkSupport(strings::PropagatedName, &propagatedName);
    source.commitBulkPropertyUpdate();
}

// The data source is kept in the signal's own row, not in the source row, so signals that share a
// source can still differ in it.
void Signal::SignalImpl::setDataSource(const std::u16string& source) {
    row().setPropertyUString(strings::DataSource, source);
}

std::u16string Signal::SignalImpl::getDataSource(bool ownOnly) const {
    // The real part of a composite complex signal shows its parent's data source. The parent is
    // asked with ownOnly set, so the search climbs one level and stops.
    if (!ownOnly && isRealPartOfCompositeComplex(true)) {
        bool found = false;
        boost::shared_ptr<Signal> parent = getParent(found);
        // The pointer decides, not found; without a parent the signal falls back to its own text.
        if (parent) return parent->getImpl()->getDataSource(true);
    }
    return row().getPropertyUString(strings::DataSource);
}

void Signal::SignalImpl::setDescription(const std::u16string& description) const {
    row().setPropertyUString(strings::Description, description);
}

std::u16string Signal::SignalImpl::getDescription() const { return row().getPropertyUString(strings::Description); }

void Signal::SignalImpl::setCustomLegendTooltip(const std::u16string& tooltip) const {
    row().setPropertyUString(strings::CustomLegendTooltip, tooltip);
}

std::u16string Signal::SignalImpl::getCustomLegendTooltip() const {
    return row().getPropertyUString(strings::CustomLegendTooltip);
}

void Signal::SignalImpl::setBlockSubPath(const std::u16string* subPath) {
    requireNonNull({subPath});
    // The caller's address is passed on, so during a bulk update the text has to stay alive until
    // the commit.
    row().setPropertyWithBulkSupport(strings::BlockSubPath, subPath);
}

std::u16string Signal::SignalImpl::getBlockSubPath() const { return row().getPropertyUString(strings::BlockSubPath); }

void Signal::SignalImpl::setIsHiddenBlock(const bool& hidden) const {
    row().setPropertyInt32(strings::IsHiddenBlock, hidden ? 1 : 0);
}

// Any stored hierarchy reference answers yes. The read behind it raises when the signal has no
// source row.
bool Signal::SignalImpl::ignoreParentsWhenGroupingByDataHierarhcy() const {
    return !getHierarchyReference().empty();
}

// ---- Element lists ----

std::vector<std::u16string> Signal::SignalImpl::getBlockPathOrPNID(BlockPathOrPNID which) const {
    std::unique_ptr<ObjectRef> lookedUp;
    ObjectRef* source = sourceRow(lookedUp);
    if (!source) return {};
    boost::ptr_vector<ObjectRef> rows;
    findElementRows(manager(), which, *source, rows);
    // Ordered by position; of two rows at one position the later one wins.
    std::map<std::int32_t, std::u16string> byIndex;
    for (ObjectRef& element : rows) {
        // Positions only set the order and gaps close up: rows at positions 0, 2 and 5 give a list
        // of three elements.
        byIndex[element.getPropertyInt32(strings::OrderingIndex)] = element.getPropertyUString(elementClass(which));
    }
    std::vector<std::u16string> elements;
    elements.reserve(byIndex.size());
    for (auto& entry : byIndex) elements.push_back(std::move(entry.second));
    return elements;
}

void Signal::SignalImpl::setBlockPathOrPNID(BlockPathOrPNID which, const std::vector<std::u16string>& elements) {
    createSignalSourceIfNeeded();
    ObjectManager& om = manager();
    // The old rows go first, or a shorter list would keep the old tail: replacing three elements
    // by one would leave those at positions 1 and 2.
    deleteElementRows(om, which, *m_signalSource);
    const orq::ObjectHandle source = m_signalSource->getObjRef();
    const std::string& cls = elementClass(which);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::int32_t index = static_cast<std::int32_t>(i);
        // The specs hold the addresses of source, elements[i] and index, which must live until
        // createObject returns. They are built anew on each pass because index is a new variable
        // each time.
        const std::vector<PropertySpec> values = {
            PropertySpec(strings::SignalSourceID, &source, PropObjectRef),
            PropertySpec(cls, &elements[i], PropUString),
            PropertySpec(strings::OrderingIndex, &index, PropInt32),
        };
        om.createObject(cls, values, false);
    }
}

std::vector<std::u16string> Signal::SignalImpl::getBlockPath() const { return getBlockPathOrPNID(BLOCK_PATH); }

void Signal::SignalImpl::setBlockPath(const std::vector<std::u16string>& elements) {
    setBlockPathOrPNID(BLOCK_PATH, elements);
}

std::vector<std::u16string> Signal::SignalImpl::getPNID() const { return getBlockPathOrPNID(PNID_PATH); }

void Signal::SignalImpl::setPNID(const std::vector<std::u16string>& elements) {
    setBlockPathOrPNID(PNID_PATH, elements);
}

std::u16string Signal::SignalImpl::getDisplayBlockPath() const {
    std::vector<std::u16string> path = getBlockPath();
    // The last element is dropped for a hidden block, so a path of one element is then shown as
    // empty.
    if (!path.empty() && getIsHiddenBlock()) path.pop_back();
    if (path.empty()) return std::u16string();
    std::u16string shown = path.front();
    for (std::size_t i = 1; i < path.size(); ++i) {
        // The part of each later element before its first slash is cut off. For "top/Sub" followed
        // by "Sub/Inner/Gain", the slash is at 3, "/Inner/Gain" is appended and the result is
        // "top/Sub/Inner/Gain". An element without a slash is appended whole.
        const std::size_t slash = path[i].find(u'/');
        shown += slash == std::u16string::npos ? path[i] : path[i].substr(slash);
    }
    return shown;
}

// Takes the last element even for a hidden block, unlike getDisplayBlockPath. An empty path hands
// an empty text to the name rule.
std::u16string Signal::SignalImpl::getBlockName() const {
    const std::vector<std::u16string> path = getBlockPath();
    return namerules::blockNameOf(path.empty() ? std::u16string() : path.back());
}

std::u16string Signal::SignalImpl::getName(bool withComplexDesignation) const {
    std::u16string name;
    // The reads that make up the name run inside one transaction, which fills the local text by
    // reference before it is returned.
    manager().runSafeTransaction([&] { getNameTransaction(name, withComplexDesignation); });
    return name;
}

}  // namespace kiv

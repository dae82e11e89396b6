// Parent and child links, siblings, data holders and the source data
// hierarchy of a signal.

#include <cstring>
#include <utility>

#include <orq/ClassHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using signaldetail::appendSignalRows;
using signaldetail::equalInt32;
using signaldetail::plainSignal;
using signaldetail::valueRead;

// Links signal rows into a tree through FK_Parent and tells which signal's row the samples hang
// from. A parent carries a HasChildren flag beside the links, so attaching a signal sets the flag
// and removeFromMyParent clears it once a query finds no child left. Children and siblings are
// found by querying for a parent id rather than from a stored list. Leaves of a composite name
// their data holder by id, and 0 there means the signal holds its own samples. The remaining
// accessors keep per-signal source details, among them a blob of text pairs.
void Signal::SignalImpl::setParent(const boost::shared_ptr<Signal>& parent) {
    if (!parent) {
        // No parent to name: the signal becomes a root.
        setParentID(0);
        return;
    }
    row().setPropertyInt32(strings::FK_Parent, parent->getID());
    parent->getImpl()->setHasChildren(true);
}

// Writes the link alone and leaves the HasChildren flag of both the old and the new parent as it
// was; setParent and removeFromMyParent are the calls that touch that flag.
void Signal::SignalImpl::setParentID(int id) { row().setPropertyInt32(strings::FK_Parent, id); }

void Signal::SignalImpl::setHasChildren(bool hasChildren) {
    row().setPropertyInt32(strings::HasChildren, hasChildren ? 1 : 0);
}

bool Signal::SignalImpl::getHasChildren() const { return row().getPropertyInt32(strings::HasChildren) != 0; }

// Returns an empty pointer with found set to false both when the link is 0 and when the linked row
// cannot be looked up, so a caller may test either one.
boost::shared_ptr<Signal> Signal::SignalImpl::getParent(bool& found) const {
    const std::int32_t parentID = valueRead<std::int32_t>(row(), strings::FK_Parent);
    found = false;
    if (parentID == 0) return boost::shared_ptr<Signal>();
    std::unique_ptr<ObjectRef> parentRow = manager().findObject(parentID, strings::Signal, found);
    // The lookup must both report success and hand over a row; found is reset so that it cannot
    // stay true beside an empty result.
    if (!found || !parentRow) {
        found = false;
        return boost::shared_ptr<Signal>();
    }
    return plainSignal(std::move(parentRow));
}

// A signal whose parent id no longer leads to a row also counts as a root, because the test is
// whether getParent finds something, not whether the link is 0.
bool Signal::SignalImpl::isRootSignal() const {
    bool found = false;
    getParent(found);
    return !found;
}

void Signal::SignalImpl::getChildren(boost::ptr_vector<ObjectRef>& out) const {
    appendSignalRows(manager(), {equalInt32(strings::FK_Parent, getID())}, out);
}

void Signal::SignalImpl::getChildren(boost::ptr_vector<ObjectRef>& out, const SourceType& type) const {
    appendSignalRows(manager(),
                     {equalInt32(strings::FK_Parent, getID()),
                      equalInt32(strings::SourceType, static_cast<std::int32_t>(type))},
                     out);
}

void Signal::SignalImpl::getSiblings(boost::ptr_vector<ObjectRef>& out) const {
    // The HasChildren flag tells a part from the complex signal that owns it: both are
    // COMPLEX_SIGNAL, but the owner has children and takes the ordinary path below.
    if (getComplexity() == COMPLEX_SIGNAL && !getHasChildren()) {
        // A complex part: its sibling is the other part of its parent.
        bool found = false;
        boost::shared_ptr<Signal> parent = getParent(found);
        if (!parent) return;
        boost::ptr_vector<ObjectRef> parts;
        parent->getChildren(parts);
        if (parts.empty()) return;
        // Starts at the last part and steps back if that is this signal. With parts 11 and 12,
        // signal 11 gets 12 at once, while signal 12 matches itself and gets 11.
        std::size_t other = parts.size() - 1;
        if (parts[other].getObjectID() == getID()) {
            // With this part alone there is no other part to step back to.
            if (other == 0) return;
            --other;
        }
        // The parts list owns its rows and dies with this call, so the caller is given a copied
        // handle.
        out.push_back(signaldetail::copyHandle(parts[other]).release());
        if (parent->getTotalChannels() < 2) return;

        // A part of a channel of a complex matrix: the parts of every other
        // channel follow, channels from the last, imaginary part first.
        boost::ptr_vector<ObjectRef> channels;
        // The parent is a complex signal with children, so this call takes the ordinary path and
        // lists the other channels without the parent itself.
        parent->getSiblings(channels);
        for (std::size_t i = channels.size(); i-- > 0;) {
            boost::shared_ptr<Signal> channel = plainSignal(signaldetail::copyHandle(channels[i]));
            boost::ptr_vector<ObjectRef> channelParts;
            channel->getChildren(channelParts);
            const std::size_t n = channelParts.size();
            // Counts back from the end of the list; the test against n keeps the index from
            // wrapping below zero when a channel has fewer than two parts.
            for (std::size_t k = 0; k < 2 && k < n; ++k) {
                out.push_back(signaldetail::copyHandle(channelParts[n - 1 - k]).release());
            }
        }
        return;
    }
    // The stored id is used directly, so the siblings come from one query without opening the
    // parent row. A root has no siblings, even though other roots share its 0.
    const std::int32_t parentID = valueRead<std::int32_t>(row(), strings::FK_Parent);
    if (parentID == 0) return;
    boost::ptr_vector<ObjectRef> children;
    appendSignalRows(manager(), {equalInt32(strings::FK_Parent, parentID)}, children);
    const int own = getID();
    while (!children.empty()) {
        // Releasing from the front keeps the query order and moves ownership out of the list; the
        // signal's own row is not passed on and is deleted at the end of its turn.
        boost::ptr_vector<ObjectRef>::auto_type child = children.release(children.begin());
        if (child->getObjectID() != own) out.push_back(child.release());
    }
}

// The parent is fetched before the link is cleared, since getParent reads that link. The children
// are queried afterwards, so this signal no longer counts and the last one to leave clears the
// flag.
void Signal::SignalImpl::removeFromMyParent() {
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    if (!parent) return;
    row().setPropertyInt32(strings::FK_Parent, 0);
    boost::ptr_vector<ObjectRef> left;
    parent->getChildren(left);
    if (left.empty()) parent->setHasChildren(false);
}

void Signal::SignalImpl::setParentSetID(const int* runID) {
    requireNonNull({runID});
    row().setPropertyWithBulkSupport(strings::FK_SetID, runID);
}

// Reads the stored holder id with a query limited to this one row. The count tells a missing
// result from a stored value, and both no result and a stored 0 come back as 0.
int Signal::SignalImpl::getHierarchicalSignalRootID() const {
    ObjectManager& om = manager();
    const orq::ClassHandle cls = om.findClass(strings::Signal);
    std::unique_ptr<orq::Query> query = om.createObjectQuery();
    std::int32_t count = 0;
    std::int32_t holder = 0;
    query->addObjectConstraint(cls, row().getObjRef());
    query->addResultCount(&count);
    query->addResultProperty(cls.findProperty(strings::IdOfSignalWhoHasMyData), &holder, 0);
    orq::Query::Cursor cursor = query->execute();
    cursor.getNextResult();
    return count == 0 ? 0 : holder;
}

// Passing true turns "no holder" into the signal's own id, so a caller can compare the result with
// getID() to learn whether the samples are its own.
int Signal::SignalImpl::getIdOfSignalWhoHasMyData(bool ownIdIfNone) const {
    const int holder = getHierarchicalSignalRootID();
    if (holder != 0) return holder;
    return ownIdIfNone ? getID() : 0;
}

void Signal::SignalImpl::setLeafInfoForCompositeSignal(const int* observedElemSize, const int* compositeDataSize,
                                                       const int* byteOffset, const int* holderID) {
    // A null pointer leaves its property as it is.
    ObjectRef& r = row();
    if (observedElemSize) r.setPropertyWithBulkSupport(strings::ObservedElemSize, observedElemSize);
    if (compositeDataSize) r.setPropertyWithBulkSupport(strings::CompositeDataSize, compositeDataSize);
    if (byteOffset) r.setPropertyWithBulkSupport(strings::CompositeSigByteOffset, byteOffset);
    if (holderID) r.setPropertyWithBulkSupport(strings::IdOfSignalWhoHasMyData, holderID);
}

// A leaf covers only some bytes of its composite element: 8 observed bytes out of 24 give true, 8
// out of 8 give false.
bool Signal::SignalImpl::isInHierarchy() const {
    return valueRead<std::int32_t>(row(), strings::ObservedElemSize) !=
           valueRead<std::int32_t>(row(), strings::CompositeDataSize);
}

void Signal::SignalImpl::setDeinterleavedCacheState(CachedState state) {
    row().setPropertyInt32(strings::DeinterleavedCacheState, static_cast<std::int32_t>(state));
}

Signal::CachedState Signal::SignalImpl::getDeinterleavedCacheState() const {
    return static_cast<CachedState>(row().getPropertyInt32(strings::DeinterleavedCacheState));
}

// Appends to out without clearing it. The blob is a run of zero-terminated UTF-16 texts taken two
// at a time.
void Signal::SignalImpl::getSourceSignalDataHierarchy(
    std::vector<std::pair<std::u16string, std::u16string>>& out) const {
    std::vector<char> bytes;
    getSignalSourceBlobProperty(strings::SourceSignalDataHierarchy, bytes);
    // The division drops an odd byte at the end, and the copy into char16_t storage avoids reading
    // the byte buffer through a misaligned pointer.
    std::vector<char16_t> units(bytes.size() / sizeof(char16_t));
    if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));

    // Each text ends at its terminator or at the end of the blob, so a
    // truncated last text is taken as far as it goes.
    std::size_t pos = 0;
    auto nextText = [&units, &pos] {
        std::u16string text;
        while (pos < units.size() && units[pos] != 0) text.push_back(units[pos++]);
        // Steps over the terminator. Without this the position would stay on the zero and the loop
        // below would never end.
        if (pos < units.size()) ++pos;
        return text;
    };
    // An odd number of texts gives a last pair with an empty second half: a, b, c becomes (a, b)
    // and (c, empty).
    while (pos < units.size()) {
        std::u16string first = nextText();
        std::u16string second = nextText();
        out.emplace_back(std::move(first), std::move(second));
    }
}

void Signal::SignalImpl::setLeafBusSignal(const std::u16string* path) {
    requireNonNull({path});
    row().setPropertyWithBulkSupport(strings::LeafBusSignal, path);
}

std::u16string Signal::SignalImpl::getLeafBusSignal() const {
    return row().getPropertyUString(strings::LeafBusSignal);
}

// An empty pointer means that no source signal is linked; otherwise the returned Signal takes over
// the fetched row handle.
boost::shared_ptr<Signal> Signal::SignalImpl::getSourceSignal() const {
    std::unique_ptr<ObjectRef> source;
    row().getPropertyObject(strings::SourceSignal, source, strings::Signal);
    if (!source) return boost::shared_ptr<Signal>();
    return plainSignal(std::move(source));
}

}  // namespace kiv

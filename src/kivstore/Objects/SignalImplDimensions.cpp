// Dimensions, for-each marks, channels and the matrix leaves of a signal.

#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include <boost/functional/hash.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::plainSignal;
using signaldetail::valueRead;

namespace {

// Takes the throw through one shared routine, so both range checks in this file report the same
// message id, and never returns, which lets callers go on without a branch.
[[noreturn]] void raiseInvalidDimensions() {
    raiseThroughFailureRoutine(msgid::kvr::InvalidDimensions);
}

// Dimensions are stored as int32 and multiplied as int64 into channel
// counts: refuse what either would silently change.
void checkDimensions(const std::vector<int>& dims) {
    // The product starts at 1, so an empty list passes. With {65536, 65536, 65536} it reaches 2^48
    // and is accepted; a fourth 65536 would make 2^64, which no int64 holds, and raises. The check
    // runs front to back, so a zero only spares the factors that follow it.
    std::int64_t channels = 1;
    for (const int d : dims) {
        if (d < 0) raiseInvalidDimensions();
        if (__builtin_mul_overflow(channels, static_cast<std::int64_t>(d), &channels)) raiseInvalidDimensions();
    }
}

std::vector<std::int32_t> narrowed(const std::vector<std::uint64_t>& values) {
    std::vector<std::int32_t> out;
    out.reserve(values.size());
    for (const std::uint64_t v : values) out.push_back(static_cast<std::int32_t>(v));
    return out;
}

// The hash of a text: the running combination of its code units from 0.
std::size_t textHash(const std::u16string& text) {
    std::size_t seed = 0;
    for (const char16_t unit : text) boost::hash_combine(seed, static_cast<std::uint16_t>(unit));
    return seed;
}

}  // namespace

// Narrows caller dimensions to int, all or nothing: one bad entry raises and no partial list is
// returned.
std::vector<int> Signal::castDimsVec(const std::vector<std::uint64_t>& dims) {
    std::vector<int> out;
    out.reserve(dims.size());
    for (const std::uint64_t d : dims) {
        // Compared while still 64 bits wide, because after the cast 2^32 + 2 would look like a
        // valid 2. The largest value accepted is 2147483647.
        if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) raiseInvalidDimensions();
        out.push_back(static_cast<int>(d));
    }
    checkDimensions(out);
    return out;
}

// Stores the values as packed int32 in native byte order, the layout readVectorBlob expects. The
// view holds a bare pointer into the buffer, so the buffer must not be resized or destroyed while
// the view is in use; callers pass a pair of fields of this object for that reason.
void Signal::SignalImpl::writeVectorBlob(const std::string& property, const std::vector<std::int32_t>& values,
                                         std::vector<std::int32_t>& buffer, orq::BlobView& view) {
    buffer = values;
    // The size is in bytes, not elements: {2, 3} gives 8. It is taken after the copy above, since
    // that assignment may move the buffer.
    view = orq::BlobView{static_cast<std::uint32_t>(buffer.size() * sizeof(std::int32_t)), buffer.data()};
    row().setPropertyWithBulkSupport(property, &view);
}

// Reverses writeVectorBlob and setChannel. An empty blob gives an empty vector, and bytes short of
// a whole int32 at the end are ignored, so 10 bytes give two values.
std::vector<std::uint64_t> Signal::SignalImpl::readVectorBlob(const std::string& property) const {
    std::vector<char> bytes;
    row().getPropertyBlob(property, bytes);
    const std::size_t n = bytes.size() / sizeof(std::int32_t);
    std::vector<std::uint64_t> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t v = 0;
        // Copied byte by byte because a char buffer may not be read through an int32 pointer.
        std::memcpy(&v, bytes.data() + i * sizeof(std::int32_t), sizeof v);
        // Widened with its sign first, so a stored -1 comes back as 2^64 - 1 and not as
        // 4294967295.
        values.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    }
    return values;
}

void Signal::SignalImpl::setDimMode(const dimsMode* mode) {
    requireNonNull({mode});
    // The enumerator is copied into an int32 field because the property call takes an address, and
    // the field outlives this call where a local would not.
    m_dimMode = static_cast<std::int32_t>(*mode);
    row().setPropertyWithBulkSupport(strings::DimensionMode, &m_dimMode);
}

dimsMode Signal::SignalImpl::getDimMode() const {
    // The stored number is cast without a check against the enumerators; a value of another kind
    // ends in boost::bad_get.
    return static_cast<dimsMode>(valueRead<std::int32_t>(row(), strings::DimensionMode));
}

void Signal::SignalImpl::setSampleTimeContinuity(const sampleTimeContinuity* continuity) {
    requireNonNull({continuity});
    m_sampleTimeContinuity = static_cast<std::int32_t>(*continuity);
    row().setPropertyWithBulkSupport(strings::SampleTimeContinuity, &m_sampleTimeContinuity);
}

sampleTimeContinuity Signal::SignalImpl::getSampleTimeContinuity() const {
    return static_cast<sampleTimeContinuity>(valueRead<std::int32_t>(row(), strings::SampleTimeContinuity));
}

void Signal::SignalImpl::setDimensions(const std::vector<int>& dims) {
    // An empty list means "leave the stored dimensions alone", so this method cannot clear them.
    // markSignalAsChannel relies on it when the parent has none.
    if (dims.empty()) return;
    checkDimensions(dims);
    writeVectorBlob(strings::Dimensions, std::vector<std::int32_t>(dims.begin(), dims.end()), m_dimsBuffer,
                    m_dimsBlob);
}

void Signal::SignalImpl::setDimensions(const std::vector<std::uint64_t>& dims) {
    if (dims.empty()) return;
    // The range check has to come before the narrowing, so the 64-bit list goes through
    // castDimsVec and then joins the int overload.
    setDimensions(Signal::castDimsVec(dims));
}

std::vector<std::uint64_t> Signal::SignalImpl::getDimensions() const { return readVectorBlob(strings::Dimensions); }

void Signal::SignalImpl::setIsForEachSignal(const ForEachType& type) {
    row().setPropertyInt32(strings::IsForEach, static_cast<std::int32_t>(type));
}

Signal::ForEachType Signal::SignalImpl::getIsForEachSignal() const {
    return static_cast<ForEachType>(row().getPropertyInt32(strings::IsForEach));
}

void Signal::SignalImpl::setForEachIteration(const std::vector<std::uint64_t>& iteration) {
    if (iteration.empty()) return;
    writeVectorBlob(strings::ForEachIteration, narrowed(iteration), m_forEachBuffer, m_forEachBlob);
}

std::vector<std::uint64_t> Signal::SignalImpl::getForEachIteration() const {
    return readVectorBlob(strings::ForEachIteration);
}

// Unlike the dimension and for-each setters, an empty list is written here, as a blob of size 0.
// removeChannel depends on that to erase the index.
void Signal::SignalImpl::setChannel(const std::vector<std::uint64_t>& channel) {
    const std::vector<std::int32_t> values = narrowed(channel);
    // This view points into a local vector, so it is good only until the method returns.
    const orq::BlobView view{static_cast<std::uint32_t>(values.size() * sizeof(std::int32_t)),
                             values.empty() ? nullptr : values.data()};
    row().setPropertyConstBlob(strings::Channel, view);
}

void Signal::SignalImpl::removeChannel() { setChannel(std::vector<std::uint64_t>()); }

std::vector<std::uint64_t> Signal::SignalImpl::getChannel(bool fromParentForComplexPart) const {
    std::vector<std::uint64_t> channel = readVectorBlob(strings::Channel);
    // The parent is asked only when the row has no index of its own; a real signal with an empty
    // channel answers empty.
    if (fromParentForComplexPart && channel.empty() && getComplexity() == COMPLEX_SIGNAL) {
        // A complex part answers the channel of the leaf it belongs to.
        bool found = false;
        boost::shared_ptr<Signal> parent = getParent(found);
        // Passing false stops the search after one level, so a parent without a channel gives an
        // empty answer instead of climbing further.
        if (parent) return parent->getImpl()->getChannel(false);
    }
    return channel;
}

// Data flows both ways between leaf and matrix: the leaf's data type goes up to the parent, and
// the parent's dimensions come down to the leaf. Without a parent only the channel is written.
void Signal::SignalImpl::markSignalAsChannel(const std::vector<std::uint64_t>& channel) {
    setChannel(channel);
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    if (!parent) return;
    std::unique_ptr<ObjectRef> dataType = getDataType();
    if (dataType) parent->setDataType(*dataType);
    setDimensions(parent->getDimensions());
}

// Joins the indices from the signal outwards: own {2} under a parent with {1, 3} gives {2, 1, 3}.
// Levels without a channel add nothing, so the result does not tell which level an index came
// from.
std::vector<std::uint64_t> Signal::SignalImpl::getChannelIncludingParents() const {
    std::vector<std::uint64_t> channels = getChannel(false);
    std::unordered_set<int> visited = {getID()};
    bool found = false;
    boost::shared_ptr<Signal> ancestor = getParent(found);
    // A parent link that leads back to a visited row ends the walk.
    while (ancestor && visited.insert(ancestor->getID()).second) {
        const std::vector<std::uint64_t> own = ancestor->getImpl()->getChannel(false);
        channels.insert(channels.end(), own.begin(), own.end());
        ancestor = ancestor->getImpl()->getParent(found);
    }
    return channels;
}

// Dimensions {2, 3} give 6, none at all give 1, and a zero dimension gives 0. The product stays in
// range for dimensions that passed checkDimensions.
std::uint64_t Signal::SignalImpl::getTotalChannels() const {
    std::uint64_t channels = 1;
    for (const std::uint64_t d : getDimensions()) channels *= d;
    return channels;
}

// Counts the channels held in each stored sample of this row. A de-interleaved cache, on the row
// or on its matrix, means one channel per sample; otherwise all of them lie together, so {2, 3}
// gives 6. Zero channels also answer 1.
std::uint64_t Signal::SignalImpl::getTotalChannelsStored() const {
    const std::uint64_t n = getTotalChannels();
    if (n < 2 || getDeinterleavedCacheState() != CACHE_NONE) return 1;
    // A row with children is settled by its own cache state, tested above; only a childless row
    // has to ask its matrix.
    if (getHasChildren()) return n;
    boost::shared_ptr<Signal> matrix = getMatrixParent();
    if (matrix && matrix->getDeinterleavedCacheState() != CACHE_NONE) return 1;
    return n;
}

// Equal inputs must be mixed in the same order and with the same types, or equal signals would get
// different hashes. The sequence is port, channel indices, imaginary flag, leaf bus text.
std::size_t Signal::SignalImpl::getPortAndChannelHash(int portIndex, bool topLevel) const {
    std::size_t h = 0;
    boost::hash_combine(h, static_cast<std::int64_t>(portIndex));
    if (topLevel) {
        // The top level mixes what a real signal with no channel and an empty leaf bus text would
        // mix, so both hash alike, and no property is read.
        boost::hash_combine(h, false);
        boost::hash_combine(h, textHash(std::u16string()));
        return h;
    }
    const std::vector<std::uint64_t> channel = getChannel(false);
    // A channel of only ones is left out, so {1}, {1, 1} and an empty channel produce the same
    // hash.
    if (!allElementsEqualToValue(channel, 1)) {
        for (const std::uint64_t c : channel) boost::hash_combine(h, c);
    }
    boost::hash_combine(h, valueRead<std::int32_t>(row(), strings::IsImagPartOfComplex) != 0);
    boost::hash_combine(h, textHash(getLeafBusSignal()));
    return h;
}

// True for an empty list, which getPortAndChannelHash uses to skip signals without a channel.
bool Signal::SignalImpl::allElementsEqualToValue(const std::vector<std::uint64_t>& values, std::uint64_t value) {
    for (const std::uint64_t v : values) {
        if (v != value) return false;
    }
    return true;
}

// Climbs at most two levels: from a complex part to its container, then from a channel to its
// matrix. The real part of one element of a complex matrix takes both steps; a plain scalar takes
// none and answers itself.
boost::shared_ptr<Signal> Signal::SignalImpl::getMatrixParent() const {
    boost::shared_ptr<Signal> s;
    if (!Signal::lookupSignal(getID(), s, manager())) return s;
    bool found = false;
    // A missing parent ends the walk at the last signal found.
    if (s->getComplexity() == COMPLEX_SIGNAL && !getHasChildren()) {
        boost::shared_ptr<Signal> parent = s->getParent(found);
        if (!parent) return s;
        s = parent;
    }
    // Tests the signal reached so far, not this row, because for a complex part the channel sits
    // on the container.
    if (!s->getChannel(false).empty()) {
        boost::shared_ptr<Signal> parent = s->getParent(found);
        if (parent) s = parent;
    }
    return s;
}

// Follows the front child at each level until a row has no children. A signal without children is
// its own first leaf.
boost::shared_ptr<Signal> Signal::SignalImpl::getFirstMatrixLeaf() const {
    boost::shared_ptr<Signal> current;
    Signal::lookupSignal(getID(), current, manager());
    std::unordered_set<int> visited = {getID()};
    while (current) {
        boost::ptr_vector<ObjectRef> children;
        current->getChildren(children);
        if (children.empty()) return current;
        const int first = children.front().getObjectID();
        boost::shared_ptr<Signal> child;
        // A child that cannot be looked up, or a link back up the tree,
        // leaves the deepest signal reached.
        if (!visited.insert(first).second || !Signal::lookupSignal(first, child, manager())) return current;
        current = child;
    }
    return current;
}

// The search restarts at the matrix, so siblings of this signal are covered as well as its own
// subtree.
bool Signal::SignalImpl::isAnotherMatrixLeafChecked() const {
    boost::shared_ptr<Signal> matrix = getMatrixParent();
    return matrix && matrix->getImpl()->isAnyLeafChecked();
}

namespace {

// Depth first, stopping at the first hit. Inner rows count too, not just leaves. The visited set
// is shared by the whole recursion, so each row is examined once and a parent loop ends.
bool anyLeafChecked(Signal& signal, std::unordered_set<int>& visited) {
    if (!visited.insert(signal.getID()).second) return false;
    if (!signal.getChecked().empty()) return true;
    boost::ptr_vector<ObjectRef> children;
    signal.getChildren(children);
    // The test comes before the decrement, so three children are taken as 2, 1, 0 and an empty
    // list is skipped without the unsigned index wrapping.
    for (std::size_t i = children.size(); i-- > 0;) {
        // The vector owns its handles and the signal wants to own one too, hence the copy.
        boost::shared_ptr<Signal> child = plainSignal(copyHandle(children[i]));
        if (anyLeafChecked(*child, visited)) return true;
    }
    return false;
}

// Writes the row itself before looking at applyToChildren, so the flag decides only about the rows
// below.
void setLazyExpandTree(Signal::SignalImpl& signal, Signal::LazyExpansionState state, bool applyToChildren,
                       bool markManualCollapse, std::unordered_set<int>& visited) {
    if (!visited.insert(signal.getID()).second) return;
    signal.row().setPropertyInt32(strings::LazyExpand, static_cast<std::int32_t>(state));
    // The mark is only ever set here; a false argument leaves an earlier mark in place, and
    // setWasManuallyCollapsed(false) is the way to clear it.
    if (markManualCollapse) signal.row().setPropertyInt32(strings::ManualCollapse, 1);
    if (!applyToChildren) return;
    boost::ptr_vector<ObjectRef> children;
    signal.getChildren(children);
    for (std::size_t i = children.size(); i-- > 0;) {
        boost::shared_ptr<Signal> child = plainSignal(copyHandle(children[i]));
        setLazyExpandTree(*child->getImpl(), state, true, markManualCollapse, visited);
    }
}

}  // namespace

bool Signal::SignalImpl::isAnyLeafChecked() const {
    std::unordered_set<int> visited;
    // The recursion needs a Signal, and an implementation object has none to hand over, so it
    // wraps a second handle on the same row.
    boost::shared_ptr<Signal> self = plainSignal(copyHandle(row()));
    return anyLeafChecked(*self, visited);
}

void Signal::SignalImpl::setShouldLazyExpandSignal(LazyExpansionState state, bool applyToChildren,
                                                   bool markManualCollapse) {
    std::unordered_set<int> visited;
    setLazyExpandTree(*this, state, applyToChildren, markManualCollapse, visited);
}

Signal::LazyExpansionState Signal::SignalImpl::getShouldLazyExpandSignal() const {
    return static_cast<LazyExpansionState>(row().getPropertyInt32(strings::LazyExpand));
}

void Signal::SignalImpl::setWasManuallyCollapsed(bool collapsed) {
    row().setPropertyInt32(strings::ManualCollapse, collapsed ? 1 : 0);
}

bool Signal::SignalImpl::getWasManuallyCollapsed() const {
    return row().getPropertyInt32(strings::ManualCollapse) != 0;
}

}  // namespace kiv

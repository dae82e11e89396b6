// Alignment of signals across runs: the lookup hashes on every Signal row,
// their refresh per run, and the identity lookups built on them.

#include <boost/container_hash/hash.hpp>
#include <cstddef>
#include <cstdint>
#include <intl/convert.hpp>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/AlignCacheMap.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kiv {

using signaldetail::appendSignalRows;
using signaldetail::copyHandle;
using signaldetail::equalInt32;
using signaldetail::plainSignal;

namespace {

using Hash = std::uint64_t;
using Refs = boost::ptr_vector<ObjectRef>;
using Texts = std::vector<std::u16string>;

// combine passes each hash through std::size_t because boost::hash_combine takes its seed as that
// type. With a 32-bit size_t the upper half would be cut off at each step.
static_assert(std::numeric_limits<std::size_t>::digits == 64, "lookup hashes are 64-bit values");

// The result depends on the order of the arguments and of successive calls, so the writer of a
// hash column and the query against it must mix the same parts in the same order. A change here
// also leaves runs already flagged as cached with hashes that no longer match, because the refresh
// skips them.
Hash combine(Hash h, Hash k) {
    std::size_t seed = h;
    boost::hash_combine(seed, k);
    return seed;
}

// Mixes one UTF-16 code unit at a time, starting from 0. An empty text therefore hashes to 0, the
// value the refresh also uses for a missing identity.
Hash textHash(const std::u16string& text) {
    Hash h = 0;
    for (const char16_t unit : text) h = combine(h, static_cast<Hash>(unit));
    return h;
}

// Hashing each text before mixing it in keeps the element boundaries: {"ab"} and {"a", "b"} take
// different steps. An empty list gives 0, but a list of one empty text still runs combine(0, 0),
// which is why updateAlignmentLookupHash tests for that list by itself.
Hash listHash(const Texts& texts) {
    Hash h = 0;
    for (const std::u16string& t : texts) h = combine(h, textHash(t));
    return h;
}

// The repository compares the stored double only; the unsigned conversion
// keeps values of 2^63 and above positive.
double stored(Hash h) { return static_cast<double>(h); }

// The constant goes through the same conversion to double as the stored column, so both sides
// round alike. A double keeps 53 significant bits: 2^53 + 1 is stored as 2^53, so those two hashes
// compare equal. A hit is thus a candidate and not proof of identity.
FindConstraint equalHash(const std::string& property, Hash h) {
    return FindConstraint(property, orq::ConstValue(stored(h)), orq::MatchEqual);
}

// The condition of a field's lookup; false when the values allow none, so
// that no query runs.
bool identityCondition(Signal::AlignmentField field, const Texts& values, Hash portAndChannel,
                       std::vector<FindConstraint>& conditions) {
    // Each hash below is built as combine(identity, portAndChannel), the same order in which
    // updateAlignmentLookupHashForChildSignal writes the columns. Swapping the arguments on one
    // side alone would make the lookup find nothing.
    switch (field) {
        case Signal::BlockPath:
            if (values.empty()) return false;
            conditions.push_back(equalHash(strings::BlockPathHash, combine(listHash(values), portAndChannel)));
            return true;
        // One non-empty text is enough: {"", "12"} is searched, while {"", ""} and an empty list
        // are refused. The hash still covers the whole list, empty texts included.
        case Signal::PNID: {
            bool anyText = false;
            for (const std::u16string& v : values) anyText = anyText || !v.empty();
            if (!anyText) return false;
            conditions.push_back(equalHash(strings::PNIDHash, combine(listHash(values), portAndChannel)));
            return true;
        }
        case Signal::Name:
            if (values.empty() || values.front().empty()) return false;
            conditions.push_back(equalHash(strings::NameHash, combine(textHash(values.front()), portAndChannel)));
            return true;
        // The data source has no hash column here, so its text is compared directly and
        // portAndChannel plays no part. Rows of different ports or channels can come back from
        // this query.
        case Signal::DataSource:
            if (values.empty() || values.front().empty()) return false;
            conditions.push_back(FindConstraint(strings::DataSource, orq::ConstValue(values.front()), orq::MatchEqual));
            return true;
    }
    // Reached only by a field value that none of the cases covers; it then counts as having no
    // condition.
    return false;
}

// The candidate rows of one field, ascending id; a run id of 0 searches
// every run.
void identityQuery(ObjectManager& manager, int runID, Signal::AlignmentField field, const Texts& values,
                   Hash portAndChannel, Refs& out) {
    std::vector<FindConstraint> conditions;
    if (runID != 0) conditions.push_back(equalInt32(strings::FK_SetID, runID));
    // When the values allow no condition, out stays as the caller passed it. The callers that read
    // values.front() in their loops rely on this: an empty list yields no rows, so the loop body
    // is not entered.
    if (!identityCondition(field, values, portAndChannel, conditions)) return;
    appendSignalRows(manager, conditions, out);
}

// The first child by the hierarchy's order; null when the row has none.
boost::shared_ptr<Signal> firstChild(Signal& parent, ObjectManager& manager) {
    // Only the first row is tried. If its lookup fails, the result is null as well, and later
    // children are not considered.
    Refs children;
    parent.getChildren(children);
    boost::shared_ptr<Signal> child;
    if (children.empty() || !Signal::lookupSignal(children.front().getObjectID(), child, manager)) {
        return boost::shared_ptr<Signal>();
    }
    return child;
}

}  // namespace

// ---- Hashes ----

std::uint64_t Signal::SignalImpl::getHashCode(std::uint64_t seed, std::uint64_t blockPathHash, bool isImagPart,
                                              const std::string& leafBusName) {
    // With seed = combine(0, port) this equals the hash that findSignalByAlignment builds for a
    // block path: port, imaginary flag and leaf bus name are mixed first, then the block path hash
    // takes that tail. The two must change together.
    const Hash tail = combine(combine(seed, isImagPart ? 1 : 0), textHash(intl::to_ustring(leafBusName)));
    return combine(blockPathHash, tail);
}

// validateSignalSource has to run before m_signalSource is tested, here and in the next two
// methods. An empty result makes the refresh store a name hash of 0 and makes a lookup by name run
// no query.
std::u16string Signal::SignalImpl::alignmentSignalName() const {
    validateSignalSource();
    return m_signalSource ? getSignalName() : std::u16string();
}

// Without a signal source the port is 0, which Signal::findMatchingSignal also takes as its sign
// to ask for this value.
int Signal::SignalImpl::alignmentPortIndex() const {
    validateSignalSource();
    return m_signalSource ? getPortIndex() : 0;
}

// An empty reference has a meaning for the matching code: a candidate without one is compared by
// block path and sub path instead.
std::u16string Signal::SignalImpl::alignmentHierarchyReference() const {
    validateSignalSource();
    return m_signalSource ? getHierarchyReference() : std::u16string();
}

// Starts the refresh for one signal from its own values. Without a signal source it returns before
// touching the row or its children, so their stored hashes stay as they are.
void Signal::SignalImpl::updateAlignmentLookupHash(bool topLevel) {
    validateSignalSource();
    if (!m_signalSource) return;
    const Texts blockPath = getBlockPath();
    Hash b = 0;
    Hash s = 0;
    // A path of one empty text names no block: such a signal aligns by name.
    if (!(blockPath.empty() || (blockPath.size() == 1 && blockPath.front().empty()))) {
        // The PNID hash is taken only together with a real block path. If there is none, both stay
        // 0, and the call below then lets each child work out its own identity.
        b = listHash(blockPath);
        s = listHash(getPNID());
    }
    updateAlignmentLookupHashForChildSignal(b, s, getPortIndex(), topLevel);
}

void Signal::SignalImpl::updateAlignmentLookupHashForChildSignal(const std::uint64_t& blockPathHash,
                                                                 const std::uint64_t& pnidHash, int portIndex,
                                                                 bool topLevel) {
    // Children are written before the parent's own row, and the recursion reaches every level
    // below. The order between rows does not matter for the values, since what a child inherits
    // comes in as arguments and is not read back from the parent's row.
    if (getHasChildren()) {
        Refs children;
        getChildren(children);
        for (ObjectRef& row : children) {
            boost::shared_ptr<Signal> child = plainSignal(copyHandle(row));
            // Leaves inherit the parent's identity; below a parent without a
            // block path each child hashes its own.
            if (blockPathHash != 0) {
                // The parent's port goes down along with the two hashes, so a leaf is found under
                // the port of the signal it belongs to. The channel part is still computed from
                // the child itself in the nested call.
                child->getImpl()->updateAlignmentLookupHashForChildSignal(blockPathHash, pnidHash, portIndex, false);
            } else {
                child->getImpl()->updateAlignmentLookupHash(false);
            }
        }
    }
    // The topLevel flag must agree with what a search passes: findMatchingSignal hands over
    // !hasParent, so top rows are refreshed with true and children with false.
    const Hash p = getPortAndChannelHash(portIndex, topLevel);
    // A plain 0 marks a missing identity and is stored without mixing in p. Otherwise all signals
    // without a block path but with the same port and channel would share one non-zero hash.
    row().setPropertyReal64(strings::BlockPathHash, stored(blockPathHash != 0 ? combine(blockPathHash, p) : 0));
    // Needs both hashes: a signal without a block path gets a PNID hash of 0 even if a PNID hash
    // was passed in.
    row().setPropertyReal64(strings::PNIDHash, stored(blockPathHash != 0 && pnidHash != 0 ? combine(pnidHash, p) : 0));
    const std::u16string name = alignmentSignalName();
    // The name is the row's own, also for a child that inherited its block path. A parent and its
    // leaves can therefore be found under different names but the same path.
    row().setPropertyReal64(strings::NameHash, stored(name.empty() ? 0 : combine(textHash(name), p)));
}

// Brings the hash columns of one run up to date at most once while its flag stays set. Lookups
// call it before they query, so the first one after a change pays for the whole run. An unknown
// run is left alone without an error.
void Signal::SignalImpl::updateHashesInRunIfNeeded(int runID, ObjectManager& manager) {
    boost::shared_ptr<Set> run;
    if (!Set::lookupSet(runID, run, manager) || !run) return;
    if (run->areSignalHashesCached()) return;
    Refs top;
    // Only the top signals are fetched, since updateAlignmentLookupHash walks down to their
    // children. Fetching the children here too would hash them as top-level signals.
    Set::getAllSignals(&manager, Set::TopQuery, runID, top);
    for (ObjectRef& row : top) plainSignal(copyHandle(row))->getImpl()->updateAlignmentLookupHash(true);
    // The flag is set last. If hashing throws part way, the run stays unflagged and the next
    // lookup starts over.
    run->setSignalHashesCached(true);
}

// For a run whose hashes are not cached there is nothing to do, as the next lookup computes them
// anyway. Otherwise the flag must be cleared first, or the refresh would return at its flag check.
// The refresh then covers all top signals of the run, not just this one.
void Signal::updateLookupHashesAfterExpansion() {
    boost::shared_ptr<Set> run = m_pImpl->getParentSet();
    if (!run || !run->areSignalHashesCached()) return;
    run->setSignalHashesCached(false);
    SignalImpl::updateHashesInRunIfNeeded(run->getID(), m_pImpl->manager());
}

// ---- Lookups within one run ----

void Signal::findSignalByAlignment(ObjectManager& manager, int runID, AlignmentField field, const Texts& values,
                                   int portIndex, bool isImagPart, const std::string& leafBusName,
                                   boost::ptr_vector<ObjectRef>& found) {
    SignalImpl::updateHashesInRunIfNeeded(runID, manager);
    // The port is widened with its sign, so -1 becomes 2^64 - 1 before mixing. The parts follow
    // the order port, imaginary flag, leaf bus name; no channel is mixed in, in contrast to the
    // search over several runs.
    const Hash p =
        combine(combine(combine(0, static_cast<Hash>(static_cast<std::int64_t>(portIndex))), isImagPart ? 1 : 0),
                textHash(intl::to_ustring(leafBusName)));
    // The rows are handed out as the query returns them, with no comparison of the real values. A
    // caller that needs an exact match must check them itself.
    identityQuery(manager, runID, field, values, p, found);
}

boost::shared_ptr<Signal> Signal::SignalImpl::findMatchingSignal(int runID, AlignmentField field, const Texts& values,
                                                                 int portIndex) {
    // The parent itself is not used; the call serves to learn whether one exists, which decides
    // the topLevel flag of the hash.
    bool hasParent = false;
    getParent(hasParent);
    const Hash p = getPortAndChannelHash(portIndex, !hasParent);
    updateHashesInRunIfNeeded(runID, manager());
    Refs rows;
    identityQuery(manager(), runID, field, values, p, rows);
    if (rows.empty()) return boost::shared_ptr<Signal>();

    // This signal's values are read once, before the loop, because every candidate is compared
    // with the same set.
    const int ownID = getID();
    const bool imag = getIsImagPartOfComplex();
    const std::vector<std::uint64_t> channel = getChannelIncludingParents();
    const std::u16string leafBus = getLeafBusSignal();
    const std::u16string subPath = getBlockSubPath();
    const std::string domain = getDomainType();
    const std::u16string reference = alignmentHierarchyReference();

    // Highest id first: of two passing candidates the newer one wins.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        boost::shared_ptr<Signal> candidate = plainSignal(copyHandle(*it));
        SignalImpl& k = *candidate->getImpl();
        // Parents carry hashes of their own and share their path with their leaves, so they do
        // turn up here and must be skipped. The signal itself turns up when runID is its own run.
        if (k.getID() == ownID || k.getHasChildren()) continue;
        if (k.getChannelIncludingParents() != channel || k.getIsImagPartOfComplex() != imag) continue;
        if (k.getLeafBusSignal() != leafBus || k.getDomainType() != domain) continue;
        bool passes = false;
        switch (field) {
            case BlockPath: {
                // The candidate's reference decides the test. If it is empty, block path and sub
                // path must both agree. If it is set, say "A/B", this signal's reference must be
                // "A/B" too and the names must be equal, while the paths are not compared beyond
                // the hash.
                const std::u16string ref = k.alignmentHierarchyReference();
                passes = ref.empty() ? k.getBlockPath() == values && k.getBlockSubPath() == subPath
                                     : ref == reference && k.getName(false) == getName(false);
                break;
            }
            case PNID:
                passes = k.getPNID() == values && k.getBlockSubPath() == subPath;
                break;
            case Name: {
                const std::u16string ref = k.alignmentHierarchyReference();
                // values.front() is valid here because identityCondition refuses an empty list for
                // this field, which leaves no rows to loop over. A candidate with a reference must
                // also share it; one without passes on its name alone.
                passes = k.alignmentSignalName() == values.front() && (ref.empty() || ref == reference);
                break;
            }
            case DataSource:
                passes = k.getDataSource(true) == values.front();
                break;
        }
        if (passes) return candidate;
    }
    return boost::shared_ptr<Signal>();
}

boost::shared_ptr<Signal> Signal::SignalImpl::findMatchingSignal(int runID, const Texts& blockPath,
                                                                 const Texts& pnidPath, const std::u16string& name,
                                                                 int portIndex, bool expandMatrices) {
    if (expandMatrices) {
        // Matrix channels must exist as leaves on both sides to be compared.
        SignalCreationUtil::expandMatrices(manager(), runID, ForceExpansionMode(0));
        SignalCreationUtil::expandMatrices(manager(), getParentSetID(), ForceExpansionMode(0));
    }
    // The order is the priority: the name is tried only if block path and PNID found nothing, and
    // the data source comes last. A newer signal with the same name therefore cannot displace an
    // older one with the same block path.
    const std::pair<AlignmentField, Texts> lookups[] = {
        {BlockPath, blockPath}, {PNID, pnidPath}, {Name, Texts{name}}, {DataSource, Texts{getDataSource(true)}}};
    for (const auto& lookup : lookups) {
        boost::shared_ptr<Signal> match = findMatchingSignal(runID, lookup.first, lookup.second, portIndex);
        if (match) return match;
    }
    return boost::shared_ptr<Signal>();
}

boost::shared_ptr<Signal> Signal::findMatchingSignal(int runID, const Texts* blockPath, const Texts* pnidPath,
                                                     const std::u16string* name, int portIndex, bool expandMatrices) {
    // Port 0 stands for "use my own": called with 0 on a signal at port 2, the search runs for
    // port 2. In the same way a null pointer for path, PNID or name is replaced by this signal's
    // value.
    const int port = portIndex == 0 ? m_pImpl->alignmentPortIndex() : portIndex;
    return m_pImpl->findMatchingSignal(runID, blockPath ? *blockPath : m_pImpl->getBlockPath(),
                                       pnidPath ? *pnidPath : m_pImpl->getPNID(),
                                       name ? *name : m_pImpl->alignmentSignalName(), port, expandMatrices);
}

void Signal::updateSignalParamsForOverwriteRun(int runID, int& matchedSignalID, bool& matchedWasChecked) {
    // Both outputs are reset first, so without a match the caller sees 0 and false, and this
    // signal keeps its own look.
    matchedSignalID = 0;
    matchedWasChecked = false;
    boost::shared_ptr<Signal> match =
        m_pImpl->findMatchingSignal(runID, m_pImpl->getBlockPath(), m_pImpl->getPNID(), m_pImpl->alignmentSignalName(),
                                    m_pImpl->alignmentPortIndex(), false);
    if (!match) return;
    matchedSignalID = match->getID();
    const std::vector<std::uint8_t> checked = match->getChecked();
    // True when the match's checked list has at least one entry, whatever the entries are.
    matchedWasChecked = !checked.empty();
    const RGBColor color = match->getColor();
    const LineStyle style = match->getLineStyle();
    const int width = match->getLineWidth();
    // All values were read from the match beforehand, so between begin and commit there are only
    // writes to this signal, applied as one bulk update.
    beginBulkPropertyUpdate();
    setChecked(checked);
    setColor(color);
    setLineStyle(&style);
    setLineWidth(width);
    commitBulkPropertyUpdate();
}

// ---- Search over several runs ----

boost::shared_ptr<Signal> Signal::SignalImpl::findAlignedSignal(
    ObjectManager& manager, const std::u16string& name, const std::u16string& leafBusName,
    const std::vector<std::uint64_t>& channel, bool isImagPart, const Texts& blockPath, const Texts& pnidPath,
    int portIndex, const std::unordered_set<int>& runIDs, std::unordered_set<int>& alignedSignalIDs,
    bool descendIntoParents) {
    Hash p = combine(0, static_cast<Hash>(static_cast<std::int64_t>(portIndex)));
    // A channel made up of ones adds nothing to the hash: {1, 1} gives the same p as a signal
    // without channels, while {1, 2} mixes in both 1 and 2. The order port, channel, imaginary
    // flag, leaf bus name has to agree with the stored hashes.
    if (!allElementsEqualToValue(channel, 1)) {
        for (const std::uint64_t c : channel) p = combine(p, c);
    }
    p = combine(combine(p, isImagPart ? 1 : 0), textHash(leafBusName));
    // The first field with a hit ends the search. The data source is not tried here, unlike in
    // findMatchingSignal.
    for (const AlignmentField field : {BlockPath, PNID, Name}) {
        boost::shared_ptr<Signal> found =
            findAlignedSignal(manager, field, p, name, leafBusName, channel, isImagPart, blockPath, pnidPath, portIndex,
                              runIDs, alignedSignalIDs, descendIntoParents);
        if (found) return found;
    }
    return boost::shared_ptr<Signal>();
}

boost::shared_ptr<Signal> Signal::SignalImpl::findAlignedSignal(
    ObjectManager& manager, const AlignmentField& field, std::uint64_t portAndChannelHash, const std::u16string& name,
    const std::u16string& leafBusName, const std::vector<std::uint64_t>& channel, bool isImagPart,
    const Texts& blockPath, const Texts& pnidPath, int /*portIndex*/, const std::unordered_set<int>& runIDs,
    std::unordered_set<int>& alignedSignalIDs, bool descendIntoParents) {
    // The last branch creates a temporary, so the whole expression yields a new list rather than a
    // reference to an argument. Binding it to a const reference keeps it alive until the function
    // ends.
    const Texts& values = field == BlockPath ? blockPath : field == PNID ? pnidPath : Texts{name};
    Refs rows;
    // Run 0 searches all runs in one query, and the filter by runIDs follows further down. Nothing
    // here refreshes hashes, so the runs must have been prepared before, as
    // getAllVisibleRunsAndPrepareForAlignment does.
    identityQuery(manager, 0, field, values, portAndChannelHash, rows);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        boost::shared_ptr<Signal> k = plainSignal(copyHandle(*it));
        if (alignedSignalIDs.count(k->getID()) != 0) continue;
        // Channel, imaginary flag and leaf bus name are tested on the row that was found, before
        // any step down to a child.
        if (k->getChannel(true) != channel || k->getIsImagPartOfComplex() != isImagPart) continue;
        if (k->getLeafBusSignal() != leafBusName) continue;
        // This step down does not depend on descendIntoParents. If the child has children again,
        // the next block applies to it, so a search can go down two levels at most.
        if (k->getComplexity() == 1 && !k->getDimensions().empty() && k->getHasChildren()) {
            k = firstChild(*k, manager);
            if (!k) continue;
        }
        if (k->getHasChildren()) {
            if (!descendIntoParents) continue;
            k = firstChild(*k, manager);
            // A parent flag without a child row is no leaf to align with.
            if (!k || k->getHasChildren()) continue;
        }
        // The aligned set is checked again because k may now be a child whose id was not tested
        // above. The run is checked on the final signal as well.
        if (alignedSignalIDs.count(k->getID()) != 0 || runIDs.count(k->getImpl()->getParentSetID()) == 0) continue;
        bool passes = false;
        switch (field) {
            case PNID:
                passes = k->getPNID() == pnidPath;
                break;
            case BlockPath:
                passes = k->getBlockPath() == blockPath;
                break;
            default:
                passes = k->getImpl()->alignmentSignalName() == name;
                break;
        }
        if (!passes) continue;
        // Recording the id keeps a later search with the same set from returning this signal
        // again. If rows 7 and 9 both pass, the first call gives 9 and the second gives 7.
        alignedSignalIDs.insert(k->getID());
        return k;
    }
    return boost::shared_ptr<Signal>();
}

boost::shared_ptr<Signal> Signal::findAlignedSignal(ObjectManager& manager, const std::u16string& name,
                                                    const std::u16string& leafBusName,
                                                    const std::vector<std::uint64_t>& channel, bool isImagPart,
                                                    const Texts& blockPath, const Texts& pnidPath, int portIndex,
                                                    const std::unordered_set<int>& runIDs,
                                                    std::unordered_set<int>& alignedSignalIDs,
                                                    bool descendIntoParents) {
    boost::shared_ptr<Signal> found;
    // The search runs inside the transaction and leaves its result in found, which is captured by
    // reference; it stays null when nothing aligns.
    manager.runSafeTransaction([&] {
        found = SignalImpl::findAlignedSignal(manager, name, leafBusName, channel, isImagPart, blockPath, pnidPath,
                                              portIndex, runIDs, alignedSignalIDs, descendIntoParents);
    });
    return found;
}

void Signal::SignalImpl::getAllVisibleRunsAndPrepareForAlignment(ObjectManager& manager,
                                                                 std::unordered_set<int>& runIDs) {
    Refs runs;
    Set::getAllVisibleRuns(manager, Set::kiv, runs, 0);
    for (ObjectRef& run : runs) {
        const int id = run.getObjectID();
        // Refreshing each run here is what lets the search over several runs query without
        // checking flags. The ids are added to runIDs, and entries already in the set remain.
        updateHashesInRunIfNeeded(id, manager);
        runIDs.insert(id);
    }
}

void Signal::getAllVisibleRunsAndPrepareForAlignment(ObjectManager& manager, std::unordered_set<int>& runIDs) {
    manager.runSafeTransaction([&] { SignalImpl::getAllVisibleRunsAndPrepareForAlignment(manager, runIDs); });
}

// ---- Raw lookup by block-path hash ----

void Signal::SignalImpl::helperGetAllSignalsByProperties(ObjectManager& manager, int runID, const Texts& blockPath,
                                                         std::uint64_t portIndex, bool isImagPart,
                                                         const std::string& leafBusName,
                                                         const std::vector<FindConstraint>& conditions,
                                                         boost::ptr_vector<ObjectRef>& out) {
    // The port arrives unsigned and is mixed as it is. For ports from 0 upwards this gives the
    // same hash as the signed widening in findSignalByAlignment.
    const Hash h = getHashCode(combine(0, portIndex), listHash(blockPath), isImagPart, leafBusName);
    updateHashesInRunIfNeeded(runID, manager);
    std::vector<FindConstraint> all;
    // Room for the caller's conditions plus two more, the run and the hash.
    all.reserve(conditions.size() + 2);
    all.push_back(equalInt32(strings::FK_SetID, runID));
    all.insert(all.end(), conditions.begin(), conditions.end());
    all.push_back(equalHash(strings::BlockPathHash, h));
    appendSignalRows(manager, all, out);
}

void Signal::getAllSignalsByProperties(ObjectManager& manager, int runID, const Texts& blockPath,
                                       std::uint64_t portIndex, bool isImagPart, const std::string& leafBusName,
                                       const std::vector<FindConstraint>& conditions,
                                       boost::ptr_vector<ObjectRef>& out) {
    manager.runSafeTransaction([&] {
        SignalImpl::helperGetAllSignalsByProperties(manager, runID, blockPath, portIndex, isImagPart, leafBusName,
                                                    conditions, out);
    });
}

// ---- Alignment identity cache ----

void Signal::SignalImpl::helperGetSignalByProperties(ObjectManager& manager, int runID, const Texts& blockPath,
                                                     std::uint64_t portIndex, bool isImagPart,
                                                     const std::string& leafBusName,
                                                     const std::vector<FindConstraint>& conditions,
                                                     std::unique_ptr<Signal>& out) {
    // Cleared first, so a signal left in out by an earlier call cannot pass for a result when no
    // row matches.
    out.reset();
    Refs rows;
    helperGetAllSignalsByProperties(manager, runID, blockPath, portIndex, isImagPart, leafBusName, conditions, rows);
    const std::u16string leafBus = intl::to_ustring(leafBusName);
    // Highest id first; the hash only narrows the search, so every identity
    // value is compared.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // The signal gets a copied handle because rows is destroyed on return, while the signal
        // may be handed to the caller.
        auto k = std::make_unique<Signal>(copyHandle(*it));
        SignalImpl& impl = *k->getImpl();
        if (impl.getBlockPath() != blockPath) continue;
        // The cast brings the unsigned port back to the signed range of the stored one: a caller's
        // -1 arrives as 2^64 - 1 and becomes -1 again.
        if (impl.alignmentPortIndex() != static_cast<std::int32_t>(portIndex)) continue;
        if (impl.getIsImagPartOfComplex() != isImagPart || impl.getLeafBusSignal() != leafBus) continue;
        out = std::move(k);
        return;
    }
}

void Signal::SignalImpl::getSignalByProperties(ObjectManager& manager, int runID, const Texts& blockPath,
                                               std::uint64_t portIndex, bool isImagPart,
                                               const std::string& leafBusName,
                                               const std::vector<FindConstraint>& conditions,
                                               std::unique_ptr<Signal>& out) {
    manager.runSafeTransaction([&] {
        helperGetSignalByProperties(manager, runID, blockPath, portIndex, isImagPart, leafBusName, conditions, out);
    });
}

std::unique_ptr<Signal> Signal::getSignalByProperties(ObjectManager& manager, int runID, const Texts& blockPath,
                                                      std::uint64_t portIndex, bool isImagPart,
                                                      const std::string& leafBusName,
                                                      const std::vector<FindConstraint>& conditions) {
    std::unique_ptr<Signal> out;
    SignalImpl::getSignalByProperties(manager, runID, blockPath, portIndex, isImagPart, leafBusName, conditions, out);
    return out;
}

// Follows the same rules as the findMatchingSignal overload for one field, but compares snapshot
// records instead of reading each candidate's properties. cache.second holds the searching side
// and cache.first the candidates, both keyed by signal id. A change to the matching rules has to
// be made in both methods.
boost::shared_ptr<Signal> Signal::SignalImpl::findMatchingSignalUsingCache(int runID, AlignmentField field,
                                                                           const Texts& values, int portIndex,
                                                                           AlignCacheMap& cache) {
    bool hasParent = false;
    getParent(hasParent);
    const Hash p = getPortAndChannelHash(portIndex, !hasParent);
    updateHashesInRunIfNeeded(runID, manager());
    Refs rows;
    identityQuery(manager(), runID, field, values, p, rows);
    // A signal without its own record cannot be compared, so it matches nothing.
    const auto own = cache.second.find(getID());
    if (own == cache.second.end()) return boost::shared_ptr<Signal>();
    const SignalIdentityRecord& r = own->second;

    // Highest id first; a row the snapshot does not know is skipped.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const auto found = cache.first.find(it->getObjectID());
        if (found == cache.first.end()) continue;
        const SignalIdentityRecord& q = found->second;
        if (q.signalID == r.signalID || q.hasChildren) continue;
        if (q.channelWithParent != r.channelWithParent || q.isImagPart != r.isImagPart) continue;
        if (q.leafBusSignal != r.leafBusSignal || q.domainType != r.domainType) continue;
        bool passes = false;
        switch (field) {
            case BlockPath:
                passes = q.hierarchyReference.empty() ? q.blockPath == values && q.blockSubPath == r.blockSubPath
                                                      : q.hierarchyReference == r.hierarchyReference &&
                                                            q.displayName == r.displayName;
                break;
            case PNID:
                passes = q.pnidPath == values && q.blockSubPath == r.blockSubPath;
                break;
            case Name:
                passes = q.name == values.front() &&
                         (q.hierarchyReference.empty() || q.hierarchyReference == r.hierarchyReference);
                break;
            case DataSource:
                passes = q.dataSource == values.front();
                break;
        }
        // A Signal object is built only for the row that passed; rejected rows cost no more than
        // the record lookup and its comparisons.
        if (passes) return plainSignal(copyHandle(*it));
    }
    return boost::shared_ptr<Signal>();
}

boost::shared_ptr<Signal> Signal::findMatchingSignal(int runID, bool expandMatrices, AlignCacheMap& cache,
                                                     bool blockPathAndPNIDOnly) {
    // Checked before the expansion, so an unknown signal returns null without causing any work on
    // either run.
    const auto own = cache.second.find(getID());
    if (own == cache.second.end()) return boost::shared_ptr<Signal>();
    const SignalIdentityRecord& r = own->second;
    if (expandMatrices) {
        SignalCreationUtil::expandMatrices(m_pImpl->manager(), runID, ForceExpansionMode(0));
        SignalCreationUtil::expandMatrices(m_pImpl->manager(), r.runID, ForceExpansionMode(0));
    }
    std::vector<std::pair<AlignmentField, Texts>> lookups = {{BlockPath, r.blockPath}, {PNID, r.pnidPath}};
    // With blockPathAndPNIDOnly set, signals that share no more than a name or a data source do
    // not match. Otherwise the four fields are tried in the same order as in the search without a
    // cache.
    if (!blockPathAndPNIDOnly) {
        lookups.emplace_back(Name, Texts{r.name});
        lookups.emplace_back(DataSource, Texts{r.dataSource});
    }
    for (const auto& lookup : lookups) {
        // Port and values come from the record. Unlike in the overload without a cache, a port of
        // 0 is used as it stands and not replaced.
        boost::shared_ptr<Signal> match =
            m_pImpl->findMatchingSignalUsingCache(runID, lookup.first, lookup.second, r.portIndex, cache);
        if (match) return match;
    }
    return boost::shared_ptr<Signal>();
}

}  // namespace kiv

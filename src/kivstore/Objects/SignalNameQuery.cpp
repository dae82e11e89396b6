/*
 * Builds the shown name of a signal from its own row, its source row, its block path and, for
 * parts of complex values, the shown name of its parent. An id is resolved by loading its record
 * into a cache, resolving the signal it depends on, and only then composing the text. Callers
 * either build a query object for themselves or hold one across calls through a numeric handle.
 * Handles live in a process-wide registry and stay there until they are ended, so each start needs
 * a matching end.
 */
#include "kivstore/Objects/SignalNameQuery.hpp"

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <orq/Query.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalElementQuery.hpp"
#include "kivstore/Objects/SignalIdentityRecord.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalNameRules.hpp"
#include "kivstore/core/IdGenerator.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using namespace namerules;

// The prepared signal query keeps pointers to member fields and writes its results into them, so
// an object must not move after construction. One set of fields serves all lookups, which is why
// load copies them out into a record.
class SignalNameQuery::Impl {
public:
    explicit Impl(ObjectManager& manager) : m_manager(manager) {
        m_signals = manager.requireClass(strings::Signal);
        const orq::ClassHandle sources = manager.requireClass(strings::SignalSource);
        auto sig = [&](const std::string& name) { return ObjectManager::requireProperty(m_signals, name); };
        auto src = [&](const std::string& name) { return ObjectManager::requireProperty(sources, name); };
        m_signalQuery = manager.createObjectQuery();
        orq::Query& q = *m_signalQuery;
        // Position 0 is the signal, selected by whatever m_handle holds when the query runs;
        // position 1 is the source row its SignalSourceID points to. Result properties with a
        // trailing 1 come from that source row.
        q.addObjectConstraint(m_signals, &m_handle, 0);
        q.addSubObjectConstraint(sig(strings::SignalSourceID), sources, 0, 1);
        q.addResultProperty(sig(strings::FK_Parent), &m_row.parentID);
        q.addResultProperty(sig(strings::HasChildren), &m_hasChildren);
        q.addResultProperty(sig(strings::IsImagPartOfComplex), &m_isImag);
        q.addResultProperty(sig(strings::LeafBusSignal), &m_row.leafBusSignal);
        q.addResultProperty(sig(strings::DataSource), &m_row.dataSource);
        q.addResultProperty(sig(strings::SourceType), &m_row.sourceType);
        q.addResultProperty(sig(strings::FK_SetID), &m_row.runID);
        q.addResultProperty(sig(strings::IsForEach), &m_row.isForEach);
        q.addResultProperty(sig(strings::Complexity), &m_row.complexity);
        // The channel is a blob of variable length, so it needs a raw buffer and a separate byte
        // count.
        q.addResultProperty(sig(strings::Channel), sizeof m_channel, m_channel, &m_channelBytes);
        q.addResultProperty(sig(strings::SourceSignal), &m_row.sourceSignal);
        q.addResultProperty(sig(strings::TmMode), &m_row.tmMode);
        q.addResultProperty(sig(strings::LazyExpand), &m_row.lazyExpand);
        q.addResultObject(sources, &m_sourceHandle, 1);
        q.addResultProperty(src(strings::HierarchyReference), &m_row.hierarchyReference, 1);
        q.addResultProperty(src(strings::Name), &m_row.name, 1);
        q.addResultProperty(src(strings::LoggedName), &m_row.loggedName, 1);
        q.addResultProperty(src(strings::PortIndex), &m_row.portIndex, 1);

        m_blockPathQuery = std::make_unique<SignalElementQuery>(manager, strings::BlockPath);
    }

    std::u16string getName(int id, bool complexDesignation) {
        // Both flags must be set before resolving starts, since buildName reads them for the
        // parents it reaches as well as for this id.
        m_singleSignal = true;
        m_complexDesignation = complexDesignation;
        return nameOf(id);
    }

    std::u16string nameOf(int id) {
        resolve(id);
        // An id that could not be loaded never got a record, which gives the empty name.
        auto found = m_records.find(id);
        return found == m_records.end() ? std::u16string() : found->second.displayName;
    }

private:
    // Returns the cached record or reads it from the store; null for an id that is not positive or
    // has no matching rows. The pointer stays valid while further records are added, because an
    // unordered_map does not move its elements.
    SignalIdentityRecord* load(int id) {
        auto cached = m_records.find(id);
        if (cached != m_records.end()) return &cached->second;
        if (id <= 0) return nullptr;
        m_handle = m_manager.getObjectRef(id, m_signals);
        // The bound fields may still hold an earlier signal's values, so the row and the channel
        // length start afresh.
        m_row = SignalIdentityRecord();
        m_channelBytes = 0;
        orq::Query::Cursor rows = m_signalQuery->execute();
        if (!rows.getNextResult()) return nullptr;
        // The record is created only after a row was found, so a failed lookup leaves no empty
        // entry in the cache.
        SignalIdentityRecord& record = m_records[id];
        record = m_row;
        record.signalID = id;
        record.hasChildren = m_hasChildren > 0;
        record.isImagPart = m_isImag > 0;
        record.signalSourceID = m_sourceHandle.getID();
        record.channel = channelOfBytes(m_channel, static_cast<std::size_t>(m_channelBytes));
        // The block path hangs on the source row, so its query needs the source id just read.
        record.blockPath = m_blockPathQuery->elementsOf(record.signalSourceID);
        return &record;
    }

    // Remembers the answer for each run, also when the run cannot be found, which counts as false;
    // many signals of one run then cost one lookup.
    bool runSupportsCompositeComplex(int runID) {
        auto cached = m_runs.find(runID);
        if (cached != m_runs.end()) return cached->second;
        boost::shared_ptr<Set> run;
        const bool supports = Set::lookupVisibleSet(runID, run, m_manager) && run && run->getSupportsCompositeComplex();
        m_runs[runID] = supports;
        return supports;
    }

    // Works depth first: the signal this one depends on gets its name before buildName runs here,
    // because the child's text may contain the parent's.
    void resolve(int id) {
        // A link cycle, which stored data never holds, ends at the id met again.
        if (!m_resolving.insert(id).second) return;
        // Takes the id out of the set on every way out, exceptions included; otherwise a later
        // request for it would be mistaken for a cycle.
        struct Done {
            std::unordered_set<int>& set;
            int id;
            ~Done() { set.erase(id); }
        } done{m_resolving, id};
        SignalIdentityRecord* record = load(id);
        if (!record) return;
        // A complex comparison signal borrows the parent of the signal it was made from. If signal
        // 30 has source 10 and 10 has parent 5, then 30 is named under 5, and resolving 10 has
        // already put 5 in the cache when it could be loaded.
        if (record->sourceType == Signal::comparison && record->complexity != 0 && record->sourceSignal >= 1) {
            const int source = record->sourceSignal;
            resolve(source);
            auto sourceRecord = m_records.find(source);
            // Records keep their place in the map while it grows.
            record->parentID = sourceRecord == m_records.end() ? 0 : sourceRecord->second.parentID;
        } else if (record->parentID > 0) {
            resolve(record->parentID);
        }
        buildName(*record, runSupportsCompositeComplex(record->runID));
    }

    // Composes the name in a fixed order: base text, block prefix, then at most one of channel
    // dimensions, parent dimensions or complex part. It expects the parent's record to be
    // finished. A name already built is kept.
    void buildName(SignalIdentityRecord& r, bool compositeComplex) {
        if (!r.displayName.empty()) return;
        if (isComparisonSourceType(r.sourceType)) {
            r.displayName = r.name;
            return;
        }
        std::u16string name = r.leafBusSignal.empty() ? r.name : r.leafBusSignal;
        // A signal with children shows only its last component here: "a.b.c" becomes "c".
        if (r.hasChildren && r.sourceType != Signal::comparison && r.tmMode == u"none") name = afterLastDot(name);
        // An iteration without a logged name gets the block text in front: path element
        // "top/Gain", port 1 and name "x" give "Gain:1x".
        if (r.isForEach == Signal::FOR_EACH_ITERATION && r.loggedName.empty()) {
            name = blockText(r.blockPath, r.portIndex) + name;
        } else if (name.empty()) {
            name = blockText(r.blockPath, r.portIndex);
        }
        r.displayName = name;
        // A signal with its own channel ends here, as in "x(2,3)" for channel [2, 3], and gets no
        // complex part text.
        if (!r.channel.empty() && r.isForEach != Signal::FOR_EACH_PARENT && r.lazyExpand != Signal::COLLAPSED) {
            r.displayName += dimsText(r.channel);
            return;
        }
        auto parentEntry = m_records.find(r.parentID);
        if (r.parentID <= 0 || parentEntry == m_records.end()) return;
        const SignalIdentityRecord& p = parentEntry->second;
        const bool designation = m_singleSignal && m_complexDesignation;
        // These signals stand for the whole complex value, so they take at most the parent's
        // dimensions and no real or imaginary text. Asking for the designation skips this branch.
        if (!designation &&
            (r.sourceType == Signal::placeHolder || (r.complexity != 0 && !r.isImagPart && compositeComplex &&
                                                     !r.hasChildren && r.sourceType <= Signal::imported))) {
            if (p.complexity == 1 && p.lazyExpand != Signal::COLLAPSED && !p.channel.empty()) {
                r.displayName += dimsText(p.channel);
            }
            return;
        }
        // The last component gives way to the catalogue text: "bus.x" keeps "bus." and a name
        // without a dot is replaced whole.
        if (p.complexity == 1)
            r.displayName = upToLastDot(r.displayName) + complexPartText(r.isImagPart, p.displayName);
    }

    ObjectManager& m_manager;
    orq::ClassHandle m_signals;
    std::unique_ptr<orq::Query> m_signalQuery;
    std::unique_ptr<SignalElementQuery> m_blockPathQuery;
    // Bound to the queries.
    orq::ObjectHandle m_handle;
    orq::ObjectHandle m_sourceHandle;
    SignalIdentityRecord m_row;
    std::int32_t m_hasChildren = 0;
    std::int32_t m_isImag = 0;
    std::int32_t m_channel[1000] = {};
    std::uint32_t m_channelBytes = 0;

    std::unordered_map<int, SignalIdentityRecord> m_records;
    std::unordered_map<int, bool> m_runs;
    std::unordered_set<int> m_resolving;
    bool m_singleSignal = false;
    bool m_complexDesignation = false;
};

SignalNameQuery::SignalNameQuery(ObjectManager& manager) : m_pImpl(std::make_unique<Impl>(manager)) {}

SignalNameQuery::~SignalNameQuery() = default;

std::u16string SignalNameQuery::getName(int signalID, bool complexDesignation) {
    return m_pImpl->getName(signalID, complexDesignation);
}

// ---- Batch names ----

namespace {

// Handles of the query objects other modules hold across calls. The map is
// locked (cheap) so that two threads' handles never corrupt it; each query
// object itself stays on its manager's thread.
std::mutex& registryMutex() {
    // A function-local static is built on first use, and its initialisation is thread-safe, so
    // callers do not depend on start-up order.
    static std::mutex m;
    return m;
}
std::unordered_map<long, std::shared_ptr<SignalNameQuery>>& registry() {
    static std::unordered_map<long, std::shared_ptr<SignalNameQuery>> r;
    return r;
}

}  // namespace

long Signal::nameQueryStart(ObjectManager& manager) {
    const long handle = static_cast<long>(IdGenerator::generateIntegerUUID());
    // Preparing the queries touches the store, so it is done before the lock is taken.
    auto query = std::make_shared<SignalNameQuery>(manager);
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[handle] = std::move(query);
    return handle;
}

std::u16string Signal::nameQuery(long handle, int signalID) {
    std::shared_ptr<SignalNameQuery> query;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto found = registry().find(handle);
        if (found == registry().end()) return std::u16string();
        // The copied pointer keeps the query object alive after the lock is released, even if the
        // handle is ended meanwhile.
        query = found->second;
    }
    // A query object made by nameQueryStart never asks for the designation.
    return query->getName(signalID, false);
}

void Signal::nameQueryEnd(long handle) {
    // The query object dies after the lock is released: its statements are
    // finalised outside the registry's lock.
    std::shared_ptr<SignalNameQuery> query;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto found = registry().find(handle);
        if (found == registry().end()) return;
        query = std::move(found->second);
        registry().erase(found);
    }
}

// Prepares a query object for a single name and discards it; for many signals a handle from
// nameQueryStart reuses the queries and the records.
void Signal::SignalImpl::getNameTransaction(std::u16string& out, bool complexDesignation) const {
    SignalNameQuery query(manager());
    out = query.getName(getID(), complexDesignation);
}

}  // namespace kiv

// The identity cache of whole runs: every signal's identity read with one
// prepared query per run, so that aligning all signals of one run with
// another reads records in memory instead of rows.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <orq/Query.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/AlignCacheBuilder.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalElementQuery.hpp"
#include "kivstore/Objects/SignalNameRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using namespace namerules;

namespace {

// The cache's form of the shown name. It reads the parent's record, so the
// parent's parts are there only when its row came earlier in the query.
void buildDisplayName(SignalIdentityRecord& x, const SignalIdentityMap& run, bool compositeComplex) {
    x.displayName.clear();
    // Comparison results show their stored name unchanged, with no block, channel or complex part
    // added.
    if (isComparisonSourceType(x.sourceType)) {
        x.displayName = x.name;
        return;
    }
    // The name is chosen in steps: the leaf bus name wins over the source's name, and a signal
    // with children then keeps only what follows the last dot, so "a.b" becomes "b".
    std::u16string name = x.leafBusSignal.empty() ? x.name : x.leafBusSignal;
    if (x.hasChildren && x.sourceType != Signal::comparison) name = afterLastDot(name);
    // An iteration without a logged name gets the block text in front even when it has a name. For
    // other signals the block text only stands in for an empty name.
    if (x.isForEach == Signal::FOR_EACH_ITERATION && x.loggedName.empty()) {
        name = blockText(x.blockPath, x.portIndex) + name;
    } else if (name.empty()) {
        name = blockText(x.blockPath, x.portIndex);
    }
    x.displayName = name;
    // A signal with its own channel ends here, so the text of a complex parent is not added to it.
    if (!x.channel.empty() && x.isForEach != Signal::FOR_EACH_PARENT) {
        x.displayName += dimsText(x.channel);
        return;
    }
    const auto parent = run.find(x.parentID);
    // A parent that is not in the map yet adds nothing, and the second test keeps a row that names
    // itself as parent from using its own half-built record.
    if (parent == run.end() || parent->first == x.signalID) return;
    const SignalIdentityRecord& p = parent->second;
    // In a run that supports composite complex, the real leaf stands for the whole complex signal.
    // It therefore takes its complex parent's dimensions and no real-part suffix.
    if (x.complexity != 0 && !x.isImagPart && compositeComplex && !x.hasChildren && x.sourceType <= Signal::imported) {
        if (p.complexity == 1 && !p.channel.empty()) x.displayName += dimsText(p.channel);
        return;
    }
    // Other children of a complex parent have the text after the last dot replaced by a part text
    // built from the parent's shown name, which is why that name must be finished first.
    if (p.complexity == 1) x.displayName = upToLastDot(x.displayName) + complexPartText(x.isImagPart, p.displayName);
}

}  // namespace

// Reads each run through queries whose results land in the members below, then copies every row
// into a map per run. Because the queries keep the addresses of those members, one instance can
// serve several runs by changing the run id and filling again.
class AlignCacheBuilder::Impl {
public:
    explicit Impl(int runID) : m_runID(runID) {}

    // The main query is bound to the address of m_runID, so this is enough to point its next
    // execution at another run.
    void setRunID(int runID) { m_runID = runID; }

    void createQuery() {
        ObjectManager& manager = runstore::mainManager();
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        const orq::ClassHandle sources = manager.requireClass(strings::SignalSource);
        auto sig = [&](const std::string& name) { return ObjectManager::requireProperty(signals, name); };
        auto src = [&](const std::string& name) { return ObjectManager::requireProperty(sources, name); };
        m_query = manager.createObjectQuery();
        orq::Query& q = *m_query;
        q.addResultObject(signals, &m_signal);
        q.addResultProperty(sig(strings::FK_Parent), &m_row.parentID);
        q.addResultProperty(sig(strings::HasChildren), &m_hasChildren);
        q.addResultProperty(sig(strings::IsImagPartOfComplex), &m_isImag);
        q.addResultProperty(sig(strings::LeafBusSignal), &m_row.leafBusSignal);
        q.addResultProperty(sig(strings::DataSource), &m_row.dataSource);
        q.addResultProperty(sig(strings::SourceType), &m_row.sourceType);
        q.addResultProperty(sig(strings::IsForEach), &m_row.isForEach);
        q.addResultProperty(sig(strings::Complexity), &m_row.complexity);
        q.addResultProperty(sig(strings::BlockSubPath), &m_row.blockSubPath);
        q.addResultProperty(sig(strings::DomainType), &m_row.domainType);
        q.addResultProperty(sig(strings::Channel), sizeof m_channel, m_channel, &m_channelBytes);
        // The source joins optionally: a signal without one still aligns by
        // its data source.
        q.addResultObject(sources, &m_source, 1);
        q.addResultProperty(src(strings::HierarchyReference), &m_row.hierarchyReference, 1);
        q.addResultProperty(src(strings::Name), &m_row.name, 1);
        q.addResultProperty(src(strings::LoggedName), &m_row.loggedName, 1);
        q.addResultProperty(src(strings::PortIndex), &m_row.portIndex, 1);
        q.addConstraint(sig(strings::FK_SetID), orq::MatchEqual, &m_runID, 0);
        q.addLeftJoin(sig(strings::SignalSourceID), sources, 0, 1, 1);
        m_blockPaths = std::make_unique<SignalElementQuery>(manager, strings::BlockPath);
        m_pnids = std::make_unique<SignalElementQuery>(manager, strings::PNID);
    }

    void fillCache() {
        // Calling createQuery first is optional, as the query is made here when it is missing.
        if (!m_query) createQuery();
        ObjectManager& manager = runstore::mainManager();
        boost::shared_ptr<Set> run;
        // Returning before the map entry is made is what leaves isFilled false for a run that
        // cannot be looked up. A run that is found but has no signals still gets an entry and
        // counts as filled.
        if (!Set::lookupVisibleSet(m_runID, run, manager) || !run) return;
        const bool compositeComplex = run->getSupportsCompositeComplex();
        SignalIdentityMap& records = m_runs[m_runID];
        records.clear();
        orq::Query::Cursor rows = m_query->execute();
        while (rows.getNextResult()) {
            const int id = m_signal.getID();
            SignalIdentityRecord& r = records[id];
            // m_row only receives the columns bound to it, so the id, the flags, the channel and
            // the paths are set one by one afterwards.
            r = m_row;
            r.signalID = id;
            r.runID = m_runID;
            r.hasChildren = m_hasChildren > 0;
            r.isImagPart = m_isImag > 0;
            r.signalSourceID = m_source.getID();
            r.channel = channelOfBytes(m_channel, m_channelBytes);
            r.channelWithParent = r.channel;
            // The signal's own channel comes first, followed by its parent's: {2} under a parent
            // with {3} gives {2, 3}. Only a parent read earlier in this loop is found.
            const auto parent = records.find(r.parentID);
            if (parent != records.end() && parent->first != id) {
                r.channelWithParent.insert(r.channelWithParent.end(), parent->second.channel.begin(),
                                           parent->second.channel.end());
            }
            // An id of 0 means the signal has no source row, and both path lists then stay empty.
            if (r.signalSourceID != 0) {
                r.blockPath = m_blockPaths->elementsOf(r.signalSourceID);
                r.pnidPath = m_pnids->elementsOf(r.signalSourceID);
            }
            // Comes last because the name is built from the channel and block path set above.
            buildDisplayName(r, records, compositeComplex);
        }
    }

    const SignalIdentityMap& getRunCache(int runID) const {
        // A shared empty map lets the method return a reference for runs that were not filled; use
        // isFilled to tell such a run from one without signals.
        static const SignalIdentityMap none;
        const auto found = m_runs.find(runID);
        return found == m_runs.end() ? none : found->second;
    }

    bool isFilled(int runID) const { return m_runs.count(runID) != 0; }

private:
    std::int32_t m_runID;
    std::unique_ptr<orq::Query> m_query;
    std::unique_ptr<SignalElementQuery> m_blockPaths;
    std::unique_ptr<SignalElementQuery> m_pnids;
    // Bound to the main query.
    orq::ObjectHandle m_signal;
    orq::ObjectHandle m_source;
    SignalIdentityRecord m_row;
    std::int32_t m_hasChildren = 0;
    std::int32_t m_isImag = 0;
    // Receives the raw channel bytes, while m_channelBytes receives their length, which
    // channelOfBytes needs to know how much of the buffer belongs to the current row.
    std::int32_t m_channel[1000] = {};
    std::uint32_t m_channelBytes = 0;

    std::unordered_map<int, SignalIdentityMap> m_runs;
};

AlignCacheBuilder::AlignCacheBuilder(int runID) : m_pImpl(std::make_unique<Impl>(runID)) {}

AlignCacheBuilder::~AlignCacheBuilder() = default;

void AlignCacheBuilder::setRunID(int runID) { m_pImpl->setRunID(runID); }

void AlignCacheBuilder::createQuery() { m_pImpl->createQuery(); }

void AlignCacheBuilder::fillCache() { m_pImpl->fillCache(); }

const SignalIdentityMap& AlignCacheBuilder::getRunCache(int runID) const { return m_pImpl->getRunCache(runID); }

bool AlignCacheBuilder::isFilled(int runID) const { return m_pImpl->isFilled(runID); }

// ---- Alignment identity cache ----

std::unique_ptr<AlignCacheMap> Set::getAlignedCacheMap(int runA, int runB) {
    auto pair = std::make_unique<AlignCacheMap>();
    AlignCacheBuilder builder(runA);
    builder.createQuery();
    builder.fillCache();
    pair->first = builder.getRunCache(runA);
    // Switches the same prepared queries to the second run. The first run's records stay in the
    // builder, since each run has its own map.
    builder.setRunID(runB);
    builder.fillCache();
    pair->second = builder.getRunCache(runB);
    // True only when both runs could be looked up; if either failed, its half of the pair is
    // empty.
    pair->filled = builder.isFilled(runA) && builder.isFilled(runB);
    return pair;
}

}  // namespace kiv

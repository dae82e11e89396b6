// What a run holds: its signals as objects and by index, the signal ids of
// several runs, its elements of any class, the sample totals over runs, its
// latest time, the bulk operations over its signals, and the driver of the
// view-settings copy between two runs.
#include "kivstore/Objects/Set.hpp"

#include <limits>
#include <unordered_set>

#include <orq/AnyOfCondition.hpp>
#include <orq/Query.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalQueryRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::equal;
using runstore::mainManager;
using runstore::Refs;

namespace {

// Key under which connectionCache keeps the TotalsQueries object of a connection. The prepared
// queries hold addresses of that object's members, so the key must stay tied to this one type.
const std::string kCacheName = "Objects.RunContentsQueries";

using IdSet = std::unordered_set<std::int32_t>;

// The whole-repository reads of the sample totals, prepared once per
// connection. None takes an operand: the run selection is made in memory.
class TotalsQueries : public ConnectionCache {
public:
    // Each query is bound to member variables by address: every cursor step overwrites signal, or
    // chunkSignal and chunkPoints, and the caller reads them before the next step. The object must
    // therefore stay where it was built for as long as the queries live.
    explicit TotalsQueries(ObjectManager& manager) {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        const orq::ClassHandle chunks = manager.requireClass(strings::Chunk);

        compressed = manager.createObjectQuery();
        // Only an increment above 0.0 selects a signal here, so a stored 0 counts as not
        // compressed.
        compressed->addConstraintLegacy(ObjectManager::requireProperty(signals, strings::CompressedTimeInc),
                                        orq::MatchGreater, 0.0, 0);
        compressed->addResultObject(signals, &signal, 0);

        // One condition for the three modes: a signal has one TmMode, so
        // three equalities side by side would select nothing.
        derived = manager.createObjectQuery();
        orq::AnyOfCondition anyMode;
        const orq::PropertyHandle timeMode = ObjectManager::requireProperty(signals, strings::TmMode);
        for (const std::u16string& mode : SignalQueryRules::derivedTimeModes()) {
            anyMode.addConstraintLegacy(timeMode, orq::MatchEqual, mode, 0);
        }
        derived->addConstraint(anyMode);
        derived->addResultObject(signals, &signal, 0);

        // No constraint is added, so each execution walks the Chunk rows of the whole repository,
        // whatever runs are asked for. The visitor has to drop the rows of signals it does not
        // want.
        chunkRows = manager.createObjectQuery();
        chunkRows->addResultProperty(ObjectManager::requireProperty(chunks, strings::Signal), &chunkSignal, 0);
        chunkRows->addResultProperty(ObjectManager::requireProperty(chunks, strings::NumPoints), &chunkPoints, 0);
    }

    // The ids the query yields.
    IdSet idsOf(orq::Query& query) {
        // The query passed in must have signal as its result object, as compressed and derived do.
        // With chunkRows the loop would insert whatever id signal last held. The rows are read to
        // the end before returning, which lets the two queries share the one member.
        IdSet ids;
        orq::Query::Cursor cursor = query.execute();
        while (cursor.getNextResult()) ids.insert(signal.getID());
        return ids;
    }

    // Calls visit(signal id, number of points) for every Chunk row.
    template <class Visit>
    void forEachChunk(const Visit& visit) {
        // Visits come once per chunk, not once per signal: a signal stored in three chunks is
        // visited three times with the same id.
        orq::Query::Cursor cursor = chunkRows->execute();
        while (cursor.getNextResult()) visit(chunkSignal, chunkPoints);
    }

    std::unique_ptr<orq::Query> compressed;
    std::unique_ptr<orq::Query> derived;

private:
    // Kept private because its rows land in the two chunk members and not in signal; forEachChunk
    // is the way to read it.
    std::unique_ptr<orq::Query> chunkRows;
    orq::ObjectHandle signal;
    std::int32_t chunkSignal = 0;
    // The chunk routine writes the count unsigned.
    std::uint32_t chunkPoints = 0;
};

TotalsQueries& totalsQueriesOf(ObjectManager& manager) { return manager.connectionCache<TotalsQueries>(kCacheName); }

// The shown signals of the runs, looked up in the main repository.
IdSet countedSignals(const std::vector<int>& runIDs) {
    // The set drops repeats: a run id given twice puts its signals into the vector twice, but the
    // totals still count them once.
    std::vector<int> ids;
    Set::getAllSignalIDs(Set::AllQuery, runIDs, ids);
    return IdSet(ids.begin(), ids.end());
}

[[noreturn]] void raiseIndexExceeds() {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::kvr::IndexExceeds));
}

// Takes the index-th entry out of the list; "IndexExceeds" past its end.
std::unique_ptr<ObjectRef> takeAt(Refs& list, std::size_t index) {
    // Checked before the iterator is formed. With 3 entries, index 2 is the last one accepted and
    // 3 raises; an empty list raises for index 0 already.
    if (index >= list.size()) raiseIndexExceeds();
    // The entry leaves the list and the caller owns it, so it outlives the local lists of
    // getSignalByIndex and getElement. Later entries move down one place.
    return std::unique_ptr<ObjectRef>(list.release(list.begin() + static_cast<std::ptrdiff_t>(index)).release());
}

// The signal object of the list's last row, taken off the list.
std::unique_ptr<Signal> signalOf(Refs& list) {
    // Precondition: the list is not empty. Each call shortens it by one, which is what ends the
    // loops that run until the list is empty.
    return Signal::getSignalFromObjRef(std::unique_ptr<ObjectRef>(list.pop_back().release()));
}

}  // namespace

// Replaces what the caller had in out, unlike the reference-list getters below, which append. With
// three rows, i runs 2, 1, 0 while signalOf takes the last row each time, so out[0] gets the first
// row.
void Set::getAllSignals(SignalQueryType type, std::vector<boost::shared_ptr<Signal>>& out) const {
    Refs rows;
    getAllSignals(type, rows);
    out.resize(rows.size());
    // Filled from the back, so each position keeps its row's query place.
    for (std::size_t i = rows.size(); i-- > 0;) out[i] = boost::shared_ptr<Signal>(signalOf(rows));
}

std::size_t Set::getNumberOfLeafSignals() const { return static_cast<std::size_t>(getNumberOfSignals(LeafQuery)); }

// The index is a position in the LeafQuery result and not a signal id. Each call fetches the full
// leaf list again, so a loop over all leaves is cheaper with getAllSignals.
std::unique_ptr<ObjectRef> Set::getSignalByIndex(std::size_t index) const {
    Refs leaves;
    getAllSignals(LeafQuery, leaves);
    return takeAt(leaves, index);
}

void Set::getAllSignalIDs(SignalQueryType type, const std::vector<int>& runIDs, std::vector<int>& ids) {
    ObjectManager& manager = mainManager();
    for (const int runID : runIDs) {
        boost::shared_ptr<Set> run;
        // A run that is unknown or not visible contributes no ids and raises no error. Ids are
        // appended in the order of runIDs, after anything already in the vector.
        if (!lookupVisibleSet(runID, run, manager)) continue;
        Refs signals;
        getAllSignals(&manager, type, runID, signals);
        for (ObjectRef& signal : signals) ids.push_back(signal.getObjectID());
    }
}

// Together with getLeafSignalsWithParent this splits the run's leaves that are not hidden into two
// disjoint groups: FK_Parent 0 here, any other value there.
void Set::getLeafSignalsWithoutParent(Refs& out) const {
    appendFound(manager(), strings::Signal,
                {equal(strings::FK_SetID, std::int32_t(getID())), equal(strings::HideInKIV, std::int32_t(0)),
                 equal(strings::FK_Parent, std::int32_t(0)), equal(strings::HasChildren, std::int32_t(0))},
                out);
}

void Set::getLeafSignalsWithParent(Refs& out) const {
    appendFound(manager(), strings::Signal,
                {equal(strings::FK_SetID, std::int32_t(getID())), equal(strings::HideInKIV, std::int32_t(0)),
                 FindConstraint(strings::FK_Parent, std::int32_t(0), orq::MatchNotEqual),
                 equal(strings::HasChildren, std::int32_t(0))},
                out);
}

// The class must have an FK_SetID property, since that is the sole condition. For signals this
// means hidden ones and parents with children are included too.
void Set::getAllElements(const std::string& className, Refs& out) const {
    appendFound(manager(), className, {equal(strings::FK_SetID, std::int32_t(getID()))}, out);
}

std::size_t Set::getNumberOfElements(const std::string& className) const {
    Refs elements;
    getAllElements(className, elements);
    return elements.size();
}

// Positions follow the same lookup that getNumberOfElements counts, so valid indexes run from 0 to
// that count minus one while the run is unchanged.
std::unique_ptr<ObjectRef> Set::getElement(std::size_t index, const std::string& className) const {
    Refs elements;
    getAllElements(className, elements);
    return takeAt(elements, index);
}

void Set::getTotalNumPointsInRuns(const std::vector<int>& runIDs, ObjectManager& manager, std::size_t& total,
                                  std::size_t& compressedChunks) {
    total = 0;
    compressedChunks = 0;
    manager.runSafeTransaction([&] {
        // Not const, because derived signals are taken out below. Example: signal A is compressed
        // with chunks of 100 and 50 points, and signal B has a derived time mode and a chunk of
        // 70. B is erased, so total becomes 150 and compressedChunks 2.
        IdSet counted = countedSignals(runIDs);
        TotalsQueries& queries = totalsQueriesOf(manager);
        IdSet compressed;
        // The query yields compressed signals of all runs; the test against counted keeps those of
        // the requested ones.
        for (const std::int32_t id : queries.idsOf(*queries.compressed)) {
            if (counted.count(id) != 0) compressed.insert(id);
        }
        for (const std::int32_t id : queries.idsOf(*queries.derived)) counted.erase(id);
        queries.forEachChunk([&](std::int32_t signal, std::uint32_t numPoints) {
            if (counted.count(signal) == 0) return;
            total += numPoints;
            if (compressed.count(signal) != 0) ++compressedChunks;
        });
    });
}

// Unlike getTotalNumPointsInRuns, signals with derived time modes stay in, so points can be larger
// here than the total there for the same runs.
void Set::getTotalNumChunksInRuns(const std::vector<int>& runIDs, ObjectManager& manager, std::size_t& parts,
                                  std::size_t& points) {
    parts = 0;
    points = 0;
    manager.runSafeTransaction([&] {
        const IdSet counted = countedSignals(runIDs);
        std::size_t chunks = 0;
        totalsQueriesOf(manager).forEachChunk([&](std::int32_t signal, std::uint32_t numPoints) {
            if (counted.count(signal) == 0) return;
            ++chunks;
            points += numPoints;
        });
        // Two parts are reported for each chunk: chunks of 100 and 50 points give parts 4 and
        // points 150.
        parts = 2 * chunks;
    });
}

double Set::getLatestSimulationTimeValue() const {
    // Stays NaN when the run has no leaves, so callers must test with isnan; comparing with ==
    // never matches NaN.
    double latest = std::numeric_limits<double>::quiet_NaN();
    manager().runSafeTransaction([&] {
        Refs leaves;
        getAllSignals(LeafQuery, leaves);
        if (leaves.empty()) return;
        // The start must be a real number, because any comparison with NaN is false and no time
        // could replace it. If every leaf reports NaN, this lowest value is what comes back.
        latest = std::numeric_limits<double>::lowest();
        while (!leaves.empty()) {
            const double time = signalOf(leaves)->getLatestTimeValue();
            // A NaN time compares false and never replaces the result.
            if (time > latest) latest = time;
        }
    });
    return latest;
}

void Set::updateChunkMetaData() {
    Refs signals;
    getAllSignals(AllQuery, signals);
    while (!signals.empty()) signalOf(signals)->updateMetaDataForChunkWrite(false);
}

void Set::uncheckAllSignals() const {
    Refs checked;
    // The list is complete before the first signal changes, so unchecking cannot disturb the query
    // that selects by checked state.
    getAllSignals(CheckedQuery, checked);
    while (!checked.empty()) signalOf(checked)->setChecked({});
}

// ---------------------------------------------------------------------------
// View settings

void Set::copyViewSettingsToRun(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                                std::vector<int>& expandedOnlyHere, bool movePlots, bool expandBeforeMatching,
                                bool firstKeyOnly) {
    // Serves callers that do not need the signal pairs; they are collected here and dropped on
    // return.
    std::vector<std::pair<int, int>> pairs;
    copyViewSettingsToRun(target, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs, movePlots,
                          expandBeforeMatching, firstKeyOnly);
}

void Set::copyViewSettingsToRun(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                                std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                                bool movePlots, bool expandBeforeMatching, bool firstKeyOnly) {
    copyViewSettingsToRunImpl(target, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs,
                              movePlots, expandBeforeMatching, firstKeyOnly);
}

// The shorter overloads end up here as well: they go through the shorter Impl, which calls back
// into this one. The transaction is thus opened in one place and spans both passes of the longer
// Impl.
void Set::copyViewSettingsToRun(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                std::vector<int>& plotted, std::vector<int>& unplotted, std::vector<int>& expanded,
                                std::vector<int>& expandedOnlyHere, std::vector<std::pair<int, int>>& pairs,
                                bool movePlots, bool copyLineStyle, bool copyLineWidth, bool copyColor,
                                bool expandBeforeMatching, bool expandUnplottedMatrices, bool firstKeyOnly) {
    manager().runSafeTransaction([&] {
        copyViewSettingsToRunImpl(target, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs,
                                  movePlots, copyLineStyle, copyLineWidth, copyColor, expandBeforeMatching,
                                  expandUnplottedMatrices, firstKeyOnly);
    });
}

void Set::copyViewSettingsToRunImpl(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                    std::vector<int>& plotted, std::vector<int>& unplotted,
                                    std::vector<int>& expanded, std::vector<int>& expandedOnlyHere,
                                    std::vector<std::pair<int, int>>& pairs, bool movePlots,
                                    bool expandBeforeMatching, bool firstKeyOnly) {
    // Fills in the choices the shorter form lacks: line style, line width and color are all
    // copied, and unplotted matrices are not expanded.
    copyViewSettingsToRun(target, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs, movePlots,
                          true, true, true, expandBeforeMatching, false, firstKeyOnly);
}

void Set::copyViewSettingsToRunImpl(Set* target, std::vector<int>& matched, std::vector<int>& unmatched,
                                    std::vector<int>& plotted, std::vector<int>& unplotted,
                                    std::vector<int>& expanded, std::vector<int>& expandedOnlyHere,
                                    std::vector<std::pair<int, int>>& pairs, bool movePlots, bool copyLineStyle,
                                    bool copyLineWidth, bool copyColor, bool expandBeforeMatching,
                                    bool expandUnplottedMatrices, bool firstKeyOnly) {
    // Must come first, as target is dereferenced right after.
    requireNonNull({target});
    Refs leaves;
    target->getAllSignals(LeafQuery, leaves);
    copyViewSettingsToSignals(leaves, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs,
                              movePlots, copyLineStyle, copyLineWidth, copyColor, expandBeforeMatching,
                              expandUnplottedMatrices, target, firstKeyOnly);
    // The first pass may have expanded matrices of the target: their new
    // channel leaves get their settings in a second pass.
    if (expanded.empty()) return;
    Refs channels;
    // All channels are gathered before the second pass, which receives expanded again as an output
    // and could change it during the loop.
    for (const int matrixID : expanded) collectChildSignalRefs(target->manager(), matrixID, channels, true);
    copyViewSettingsToSignals(channels, matched, unmatched, plotted, unplotted, expanded, expandedOnlyHere, pairs,
                              movePlots, copyLineStyle, copyLineWidth, copyColor, expandBeforeMatching,
                              expandUnplottedMatrices, target, firstKeyOnly);
}

// Appends to out and adds nothing for a signal that cannot be found. The outer call passes
// firstLevel true, and the nested calls pass false.
void collectChildSignalRefs(ObjectManager& manager, int signalID, Refs& out, bool firstLevel) {
    boost::shared_ptr<Signal> signal;
    if (!Signal::lookupSignal(signalID, signal, manager)) return;
    // A plain matrix with 4 channels adds its 4 children directly. A complex one with two parts of
    // 4 channels adds 8, where its direct children would be just the 2 parts. Passing false below
    // stops the descent after one level, even if a part is itself marked complex.
    if (firstLevel && signal->getComplexity() == COMPLEX_SIGNAL) {
        // The parts of a complex signal hold the channels.
        Refs parts;
        signal->getChildren(parts);
        for (ObjectRef& part : parts) collectChildSignalRefs(manager, part.getObjectID(), out, false);
        return;
    }
    signal->getChildren(out);
}

}  // namespace kiv

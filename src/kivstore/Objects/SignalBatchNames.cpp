/*
 * Names many signals with one query instead of one lookup per signal. getSignalNames reads signal,
 * source and block-path rows into a single set of bound variables and folds them into one
 * BatchNameEntry per signal id. A second pass, after all rows are read, turns each entry into text
 * through buildBatchName. The two passes are needed because a part of a complex signal takes its
 * name from its parent, whose row can arrive later. Complex parents are therefore collected even
 * when nobody asked for them, but they are never reported.
 */
#include <cstdint>
#include <map>
#include <orq/AnyOfCondition.hpp>
#include <orq/Query.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalIdentityRecord.hpp"
#include "kivstore/Objects/SignalNameRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using namespace namerules;

namespace {

// Until buildBatchName has run, r.name holds the source's name; afterwards it holds the finished
// name. The built flag tells the two states apart.
struct BatchNameEntry {
    SignalIdentityRecord r;
    bool built = false;
};

// The batch's form of the name rule: parents lose their prefix whatever
// their TmMode, LazyExpand is not read, and complex parts are named by
// the caller.
void buildBatchName(BatchNameEntry& e) {
    // Both parts of a complex signal ask for the same parent, and a second pass over a finished
    // name would append the dimensions again.
    if (e.built) return;
    SignalIdentityRecord& r = e.r;
    // Comparison types keep the source's name unchanged. The flag stays false here, which is
    // harmless because a repeated call returns at this same point.
    if (isComparisonSourceType(r.sourceType)) return;
    std::u16string name = r.leafBusSignal.empty() ? r.name : r.leafBusSignal;
    if (r.hasChildren && r.sourceType != Signal::comparison) name = afterLastDot(name);
    // An iteration without a logged name gets the block text in front, even if the name is empty.
    // In the other cases the block text only stands in for an empty name.
    if (r.isForEach == Signal::FOR_EACH_ITERATION && r.loggedName.empty()) {
        name = blockText(r.blockPath, r.portIndex) + name;
    } else if (name.empty()) {
        name = blockText(r.blockPath, r.portIndex);
    }
    if (!r.channel.empty() && r.isForEach != Signal::FOR_EACH_PARENT) name += dimsText(r.channel);
    r.name = name;
    e.built = true;
}

bool isComplexParent(const SignalIdentityRecord& r) { return r.complexity == 1 && r.hasChildren; }

}  // namespace

// Results are merged into the caller's maps: entries for ids found here are overwritten, others
// stay. An id the query does not return, or one that is a complex parent, gets no entry, so
// callers must not assume one per requested id. Duplicate ids collapse.
void Signal::getSignalNames(const std::vector<int>& signalIds, ObjectManager& manager,
                            std::unordered_map<int, std::u16string>& names,
                            std::unordered_map<int, bool>* leafBusFlags) {
    const orq::ClassHandle signals = manager.requireClass(strings::Signal);
    const orq::ClassHandle runs = manager.requireClass(strings::DataSet);
    const orq::ClassHandle sources = manager.requireClass(strings::SignalSource);
    const orq::ClassHandle blockPaths = manager.requireClass(strings::BlockPath);
    auto sig = [&](const std::string& name) { return ObjectManager::requireProperty(signals, name); };
    auto run = [&](const std::string& name) { return ObjectManager::requireProperty(runs, name); };
    auto src = [&](const std::string& name) { return ObjectManager::requireProperty(sources, name); };

    // Slot 0 the signal, 1 its run, 2 its source and 3 each block-path row of
    // the source. Both last joins keep the signal: a signal without a source
    // is answered with an empty name, one without block-path rows is named.
    SignalIdentityRecord row;
    orq::ObjectHandle signal, source, element;
    std::int32_t hasChildren = 0, isImag = 0;
    // Room for 16 indices; channelBytes receives the length for the current row, and
    // channelOfBytes uses it to tell how much of the buffer counts.
    std::int32_t channel[16] = {};
    std::uint32_t channelBytes = 0;
    std::u16string elementText;
    // The constraints take these by address, so they stay in scope for the whole query.
    const std::int32_t zero = 0, one = 1;
    const std::int64_t instance = static_cast<std::int64_t>(manager.getInstanceID());

    std::unique_ptr<orq::Query> query = manager.createObjectQuery();
    orq::Query& q = *query;
    q.addResultObject(signals, &signal);
    q.addResultObject(sources, &source, 2);
    q.addResultProperty(sig(strings::SourceType), &row.sourceType);
    q.addResultProperty(sig(strings::LeafBusSignal), &row.leafBusSignal);
    q.addResultProperty(sig(strings::HasChildren), &hasChildren);
    q.addResultProperty(sig(strings::Channel), sizeof channel, channel, &channelBytes);
    q.addResultProperty(sig(strings::FK_Parent), &row.parentID);
    q.addResultProperty(sig(strings::Complexity), &row.complexity);
    q.addResultProperty(sig(strings::IsImagPartOfComplex), &isImag);
    q.addResultProperty(sig(strings::IsForEach), &row.isForEach);
    q.addResultProperty(src(strings::PortIndex), &row.portIndex, 2);
    q.addResultProperty(src(strings::Name), &row.name, 2);
    q.addResultProperty(src(strings::LoggedName), &row.loggedName, 2);
    q.addResultObject(blockPaths, &element, 3);
    q.addResultProperty(ObjectManager::requireProperty(blockPaths, strings::BlockPath), &elementText, 3);
    // Leaves and complex signals pass; a parent that is not complex is dropped here. The requested
    // ids are not part of the query and are checked row by row below.
    orq::AnyOfCondition leafOrComplex;
    leafOrComplex.addConstraint(sig(strings::HasChildren), orq::MatchEqual, &zero, 0);
    leafOrComplex.addConstraint(sig(strings::Complexity), orq::MatchEqual, &one, 0);
    q.addConstraint(leafOrComplex);
    q.addSubObjectConstraint(sig(strings::FK_SetID), runs, 0, 1);
    q.addConstraint(run(strings::Visible), orq::MatchEqual, &zero, 1);
    q.addConstraint(run(strings::MarkedForDelete), orq::MatchEqual, &zero, 1);
    q.addConstraint(run(strings::InstanceID), orq::MatchEqual, &instance, 1);
    q.addLeftJoin(sig(strings::SignalSourceID), sources, 0, 2, 2);
    q.addLeftJoin(ObjectManager::requireProperty(blockPaths, strings::SignalSourceID), sources, 3, 2, 3);
    // Path elements are appended in arrival order, so this ordering is what puts each block path
    // together correctly.
    q.setOrderByProperty(ObjectManager::requireProperty(blockPaths, strings::OrderingIndex), orq::Query::Ascending,
                         false, 3);

    const std::unordered_set<int> requested(signalIds.begin(), signalIds.end());
    std::map<int, BatchNameEntry> entries;
    orq::Query::Cursor rows = q.execute();
    while (rows.getNextResult()) {
        const int id = signal.getID();
        const bool complexParent = row.complexity == 1 && hasChildren != 0;
        // An unrequested complex parent is kept, since a requested part may need its name.
        if (!complexParent && requested.count(id) == 0) continue;
        if (source.isNull()) {
            if (!complexParent) {
                names[id] = std::u16string();
                if (leafBusFlags) (*leafBusFlags)[id] = false;
            }
            continue;
        }
        // A signal yields one row per block-path element. The first row fills the record; later
        // ones only add their element.
        auto found = entries.find(id);
        if (found == entries.end()) {
            BatchNameEntry& e = entries[id];
            e.r = row;
            e.r.signalID = id;
            e.r.hasChildren = hasChildren != 0;
            e.r.isImagPart = isImag != 0;
            e.r.signalSourceID = source.getID();
            e.r.channel = channelOfBytes(channel, channelBytes);
            found = entries.find(id);
        }
        if (!element.isNull()) found->second.r.blockPath.push_back(elementText);
    }

    for (auto& [id, e] : entries) {
        // Also skips a complex parent that was requested; its name is only used for its parts.
        if (isComplexParent(e.r)) continue;
        buildBatchName(e);
        auto parent = entries.find(e.r.parentID);
        // Only a part without a channel of its own is renamed from its parent. Building the parent
        // on demand makes the result independent of id order.
        if (e.r.channel.empty() && e.r.parentID > 0 && parent != entries.end() && parent->second.r.complexity == 1) {
            buildBatchName(parent->second);
            e.r.name = upToLastDot(e.r.name) + complexPartText(e.r.isImagPart, parent->second.r.name);
        }
        names[id] = e.r.name;
        if (leafBusFlags) (*leafBusFlags)[id] = !e.r.leafBusSignal.empty();
    }
}

}  // namespace kiv

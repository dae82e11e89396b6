/*
 * Runs prepared repository queries whose results land in member variables. SignalElementQuery
 * collects the ordered texts of one source, while SignalIdentitySlots gives a wider query its
 * targets and turns the current row into a SignalIdentityRecord. Both hand the query addresses of
 * their own members, so the object must stay in place while that query is in use, and record has
 * to run before the next fetched row overwrites the slots.
 */
#include "kivstore/Objects/SignalIdentityQuery.hpp"

#include <map>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/SignalNameRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

SignalElementQuery::SignalElementQuery(ObjectManager& manager, const std::string& className) {
    const orq::ClassHandle elements = manager.requireClass(className);
    m_query = manager.createObjectQuery();
    m_query->addResultProperty(ObjectManager::requireProperty(elements, className), &m_text);
    m_query->addResultProperty(ObjectManager::requireProperty(elements, strings::OrderingIndex), &m_orderingIndex);
    // The constraint gets the address of m_sourceID, so elementsOf can reuse the query for another
    // source by assigning the member before execute.
    m_query->addConstraint(ObjectManager::requireProperty(elements, strings::SignalSourceID), orq::MatchEqual,
                           &m_sourceID, 0);
}

SignalElementQuery::~SignalElementQuery() = default;

std::vector<std::u16string> SignalElementQuery::elementsOf(std::int32_t signalSourceID) {
    m_sourceID = signalSourceID;
    // Rows (2, c), (0, a), (2, d) give the result a, d: the gap at index 1 closes, so a position
    // in the result need not equal its OrderingIndex.
    std::map<std::int32_t, std::u16string> byIndex;
    orq::Query::Cursor rows = m_query->execute();
    while (rows.getNextResult()) byIndex[m_orderingIndex] = m_text;
    std::vector<std::u16string> texts;
    texts.reserve(byIndex.size());
    for (auto& entry : byIndex) texts.push_back(std::move(entry.second));
    return texts;
}

void SignalIdentitySlots::bind(orq::Query& q, const orq::ClassHandle& signals, const orq::ClassHandle& sources) {
    auto sig = [&](const std::string& name) { return ObjectManager::requireProperty(signals, name); };
    auto src = [&](const std::string& name) { return ObjectManager::requireProperty(sources, name); };
    q.addResultProperty(sig(strings::FK_Parent), &row.parentID);
    q.addResultProperty(sig(strings::HasChildren), &hasChildren);
    q.addResultProperty(sig(strings::IsImagPartOfComplex), &isImag);
    q.addResultProperty(sig(strings::LeafBusSignal), &row.leafBusSignal);
    q.addResultProperty(sig(strings::DataSource), &row.dataSource);
    q.addResultProperty(sig(strings::SourceType), &row.sourceType);
    q.addResultProperty(sig(strings::IsForEach), &row.isForEach);
    q.addResultProperty(sig(strings::Complexity), &row.complexity);
    // The byte count goes to channelBytes, and record passes it on because entries beyond it may
    // be left from an earlier row.
    q.addResultProperty(sig(strings::Channel), sizeof channel, channel, &channelBytes);
    q.addResultObject(sources, &source, 1);
    q.addResultProperty(src(strings::HierarchyReference), &row.hierarchyReference, 1);
    q.addResultProperty(src(strings::Name), &row.name, 1);
    q.addResultProperty(src(strings::LoggedName), &row.loggedName, 1);
    q.addResultProperty(src(strings::PortIndex), &row.portIndex, 1);
}

SignalIdentityRecord SignalIdentitySlots::record(int signalID) const {
    SignalIdentityRecord r = row;
    r.signalID = signalID;
    r.hasChildren = hasChildren > 0;
    r.isImagPart = isImag > 0;
    r.signalSourceID = source.getID();
    r.channel = namerules::channelOfBytes(channel, channelBytes);
    return r;
}

}  // namespace kiv

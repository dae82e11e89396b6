/*
 * Runs one prepared query again and again, once per source id, and returns that source's texts in
 * index order. The constructor binds the members to the query by address, and elementsOf
 * communicates with it through them.
 */
#include "kivstore/Objects/SignalElementQuery.hpp"

#include <map>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

SignalElementQuery::SignalElementQuery(ObjectManager& manager, const std::string& className) {
    const orq::ClassHandle elements = manager.requireClass(className);
    m_query = manager.createObjectQuery();
    m_query->addResultProperty(ObjectManager::requireProperty(elements, className), &m_text);
    m_query->addResultProperty(ObjectManager::requireProperty(elements, strings::OrderingIndex), &m_orderingIndex);
    m_query->addConstraint(ObjectManager::requireProperty(elements, strings::SignalSourceID), orq::MatchEqual,
                           &m_sourceID, 0);
}

SignalElementQuery::~SignalElementQuery() = default;

std::vector<std::u16string> SignalElementQuery::elementsOf(std::int32_t signalSourceID) {
    // Must be set before execute, because the constraint reads the id through its bound address.
    m_sourceID = signalSourceID;
    std::map<std::int32_t, std::u16string> byIndex;
    orq::Query::Cursor rows = m_query->execute();
    while (rows.getNextResult()) byIndex[m_orderingIndex] = m_text;
    // The map has already sorted the rows by index, so gaps in the numbering simply close up.
    std::vector<std::u16string> texts;
    texts.reserve(byIndex.size());
    for (auto& entry : byIndex) texts.push_back(std::move(entry.second));
    return texts;
}

}  // namespace kiv

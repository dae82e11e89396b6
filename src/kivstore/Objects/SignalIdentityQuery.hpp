#pragma once

#include <cstdint>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <string>
#include <vector>

#include "kivstore/Objects/SignalIdentityRecord.hpp"

namespace orq {
class Query;
}

namespace kiv {

class ObjectManager;

// The element list of a SignalSource row (its BlockPath or PNID rows)
// through one prepared query: texts by ascending OrderingIndex, a later row
// with an equal index replacing the earlier one's text.
class SignalElementQuery {
public:
    // className names both the class and its text property ("BlockPath", "PNID").
    SignalElementQuery(ObjectManager& manager, const std::string& className);
    ~SignalElementQuery();
    SignalElementQuery(const SignalElementQuery&) = delete;
    SignalElementQuery& operator=(const SignalElementQuery&) = delete;

    std::vector<std::u16string> elementsOf(std::int32_t signalSourceID);

private:
    std::unique_ptr<orq::Query> m_query;
    // Bound to the query.
    std::int32_t m_sourceID = 0;
    std::u16string m_text;
    std::int32_t m_orderingIndex = 0;
};

// The result slots the identity queries (shown names, the alignment cache)
// share: the Signal row in slot 0, its SignalSource row in slot 1. Each query
// adds its own join of the two and its further results.
struct SignalIdentitySlots {
    orq::ObjectHandle source;
    // Its fields that the shared results fill.
    SignalIdentityRecord row;
    std::int32_t hasChildren = 0;
    std::int32_t isImag = 0;
    // At most 1000 entries: 4000 bytes read without an allocation per row.
    std::int32_t channel[1000] = {};
    std::uint32_t channelBytes = 0;

    void bind(orq::Query& query, const orq::ClassHandle& signals, const orq::ClassHandle& sources);
    // The record of the current row, for the signal of that id.
    SignalIdentityRecord record(int signalID) const;
};

}  // namespace kiv

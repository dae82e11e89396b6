#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace kiv

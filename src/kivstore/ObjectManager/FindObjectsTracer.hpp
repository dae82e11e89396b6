#pragma once

#include <boost/unordered_map.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>
#include <vector>

struct hxArray_tag;

namespace kiv {

// Statistics of one kind of find-objects query.
struct FindObjectsRecord {
    std::string table;
    std::vector<std::string> queriedAgainst;
    std::uint64_t hits = 0;
    double totalTime = 0.0;
};

// The find-objects statistics of one repository manager, by a key of the
// recorder's choosing.
using FindObjectsTracer = boost::unordered_map<std::string, FindObjectsRecord>;

// Adds the hits and total times of from to the entries of into with the same
// key; entries whose key into does not hold yet are copied in.
KIV_EXPORT void mergeFindObjectsTracer(FindObjectsTracer& into, const FindObjectsTracer& from);

// The records of the table, largest total time first; equal times keep the
// table's order.
KIV_EXPORT std::vector<FindObjectsRecord> sortedQueryRecords(const FindObjectsTracer& tracer);

// A new (n + 1)-by-5 cell array (owned by the caller): a row of headings,
// then one row per record in the order given (table, queried-against names
// joined by ", ", hits, total time, average time).
KIV_EXPORT hxArray_tag* buildQueryReport(const std::vector<FindObjectsRecord>& records);

}  // namespace kiv

/*
 * Sums query statistics by key, ranks them by total time and lays them out as a host cell array.
 * The functions share no state: the sorted list holds copies of the records without their keys,
 * and the report takes such a list in whatever order it is given.
 */
#include "kivstore/ObjectManager/FindObjectsTracer.hpp"

#include <algorithm>
#include <cstddef>
#include <hostarray/harray.hpp>
#include <hostarray/hx.hpp>

namespace kiv {

namespace {

// The order must match the column indices 0 to 4 that buildQueryReport writes; kColumns follows
// the length of this list.
const char* const kHeadings[] = {"Table:", "Queried against:", "Number of hits:", "Total time:", "Average time:"};
constexpr std::size_t kColumns = sizeof(kHeadings) / sizeof(kHeadings[0]);

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

// Places the value into the cell (column-major); a set that raises leaves it
// with its holder here, which destroys it.
void setCell(hxArray* cells, std::size_t row, std::size_t column, harray::array value) {
    // With three records the array has 4 rows, so row 2 of column 1 is cell 1 * 4 + 2 = 6.
    hxSetCell(cells, column * hxGetM(cells) + row, value.get());
    value.release();
}

}  // namespace

void mergeFindObjectsTracer(FindObjectsTracer& into, const FindObjectsTracer& from) {
    for (const auto& entry : from) {
        // emplace leaves an existing entry as it is and returns it, so hits of 3 and 2 become 5. A
        // newly copied entry already holds its numbers; adding them again would double them.
        auto [slot, inserted] = into.emplace(entry.first, entry.second);
        if (inserted) continue;
        slot->second.hits += entry.second.hits;
        slot->second.totalTime += entry.second.totalTime;
    }
}

std::vector<FindObjectsRecord> sortedQueryRecords(const FindObjectsTracer& tracer) {
    std::vector<FindObjectsRecord> records;
    records.reserve(tracer.size());
    for (const auto& entry : tracer) records.push_back(entry.second);
    std::stable_sort(records.begin(), records.end(),
                     [](const FindObjectsRecord& a, const FindObjectsRecord& b) { return a.totalTime > b.totalTime; });
    return records;
}

hxArray_tag* buildQueryReport(const std::vector<FindObjectsRecord>& records) {
    // Row 0 holds the headings, so record i goes to row i + 1 and an empty list gives the headings
    // alone.
    harray::array cells = harray::adopt(hxCreateCellMatrix(records.size() + 1, kColumns));
    hxSetArrayScope(cells.get(), HX_SCOPE_NONE);
    for (std::size_t column = 0; column < kColumns; ++column) {
        setCell(cells.get(), 0, column, harray::create(kHeadings[column]));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FindObjectsRecord& record = records[i];
        const double hits = static_cast<double>(record.hits);
        setCell(cells.get(), i + 1, 0, harray::create(record.table));
        setCell(cells.get(), i + 1, 1, harray::create(joined(record.queriedAgainst)));
        setCell(cells.get(), i + 1, 2, harray::create(hits));
        setCell(cells.get(), i + 1, 3, harray::create(record.totalTime));
        setCell(cells.get(), i + 1, 4, harray::create(record.totalTime / hits));
    }
    hxSetArrayScope(cells.get(), HX_SCOPE_RETURN);
    return cells.release();
}

}  // namespace kiv

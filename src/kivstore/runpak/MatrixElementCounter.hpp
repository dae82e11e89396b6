#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <vector>

namespace orq {
class Query;
}

namespace kiv {

// Counts the sample elements of the non-scalar signals of some runs, for the
// size estimate of a session save. Runs inside the caller's transaction on
// the calling thread's main repository.
class KIV_EXPORT MatrixElementCounter {
public:
    explicit MatrixElementCounter(const std::vector<std::int32_t>& runIds);
    ~MatrixElementCounter();
    MatrixElementCounter(const MatrixElementCounter&) = delete;
    MatrixElementCounter& operator=(const MatrixElementCounter&) = delete;

    // A new query over Signal rows of the current run, replacing the last one.
    void prepareQuery();
    // Sets count: the element products of every signal of the runs whose
    // dimensions multiply to 2 or more, saturating at the largest value.
    void countElements();

    std::uint64_t count = 0;

private:
    std::int32_t m_currentRunId = 0;
    // Bytes of a Dimensions blob the query delivers.
    std::int32_t m_capacity = 1000;
    std::unique_ptr<orq::Query> m_query;
    std::int32_t m_resultSize = 0;
    std::vector<std::uint32_t> m_buffer;
    std::vector<std::int32_t> m_runIds;
};

}  // namespace kiv

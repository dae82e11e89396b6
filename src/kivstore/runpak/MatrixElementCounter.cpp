/*
 * Estimates how many samples the non-scalar signals of some runs hold, reading just their stored
 * dimensions and no sample data. The constructor builds one query that holds the addresses of the
 * result buffer, the result size and the current run id. countElements then stores a run id in
 * that member and executes the same query again for the next run.
 */
#include "kivstore/runpak/MatrixElementCounter.hpp"

#include <limits>
#include <orq/ClassHandle.hpp>
#include <orq/Query.hpp>
#include <string>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A huge matrix must not wrap the estimate round to a small count.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    // Dividing first finds an overflow before it happens; a is tested for zero to keep the
    // division valid.
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

}  // namespace

MatrixElementCounter::MatrixElementCounter(const std::vector<std::int32_t>& runIds)
    : m_buffer(static_cast<std::size_t>(1000)), m_runIds(runIds) {
    prepareQuery();
}

MatrixElementCounter::~MatrixElementCounter() = default;

void MatrixElementCounter::prepareQuery() {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    const orq::ClassHandle signal = manager.requireClass(strings::Signal);
    m_query = manager.createObjectQuery();
    m_query->addResultProperty(ObjectManager::requireProperty(signal, strings::Dimensions),
                               static_cast<std::uint32_t>(m_capacity), m_buffer.data(), &m_resultSize);
    // The constraint takes the member's address, so m_currentRunId must be set before each
    // execute.
    m_query->addConstraint(ObjectManager::requireProperty(signal, strings::FK_SetID), orq::MatchEqual, &m_currentRunId);
}

void MatrixElementCounter::countElements() {
    count = 0;
    m_resultSize = 0;
    for (const std::int32_t runId : m_runIds) {
        m_currentRunId = runId;
        orq::Query::Cursor cursor = m_query->execute();
        while (cursor.getNextResult()) {
            // The size is in bytes and a dimension takes 4, so an 8-byte blob holds two values.
            const std::size_t values = static_cast<std::size_t>(m_resultSize > 0 ? m_resultSize : 0) / 4;
            if (values == 0) continue;
            std::uint64_t product = 1;
            for (std::size_t i = 0; i < values; ++i) product = saturatingProduct(product, m_buffer[i]);
            // Dimensions 3 and 4 add 12, while a product of 1 (scalar) or 0 (empty) adds nothing.
            if (product >= 2) count = product > kMax - count ? kMax : count + product;
        }
    }
}

}  // namespace kiv

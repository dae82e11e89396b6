#pragma once

#include <cstdint>
#include <vector>

#include <kivexport/Export.hpp>

namespace kiv {

class ObjectManager;

// Merges the chunks of the signals holding the listed signals' samples, in
// one transaction; without force only those worth merging. Ids of no signal
// are skipped.
KIV_EXPORT void mergeChunks(const std::vector<std::int32_t>& signalIDs, ObjectManager& manager, bool force);
// Merges the signal's own chunks when that is worth it, in one transaction.
KIV_EXPORT void mergeChunks(std::int32_t signalID, ObjectManager& manager);
// Merges every signal of the run whose chunks are small on average, in one
// transaction; a streaming run or an id of no run is left alone.
KIV_EXPORT void optimizeRunData(std::int32_t runID, ObjectManager& manager);
// True when the signal is not streaming, has fixed-size samples and more
// than one chunk, and those are small on average.
KIV_EXPORT bool signalWillBenefitFromChunksMerging(std::int32_t signalID, ObjectManager& manager);
// Moves the samples of the signals into interleaved chunks of the holder, in
// one transaction; false when that did not happen.
KIV_EXPORT bool interleaveSignals(std::vector<std::int32_t> signalIDs, std::int32_t holderID, ObjectManager& manager);

}  // namespace kiv

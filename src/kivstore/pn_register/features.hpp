#pragma once

#include <kivexport/Export.hpp>
#include <pnfeature/PnFeature.hpp>
#include <pnfeature/PnTestingHook.hpp>

// The feature switches and testing hooks this library registers with the
// product's switch registry at load. Other modules reach them through these
// pointers; a value other than 0 means on.

// Stress-testing of the streaming engine (read by other modules only).
KIV_EXPORT extern PnTestingHook* const PNTH_KIVStreamingStressTesting;
// Profile tracing while signal data is loaded from a session file.
KIV_EXPORT extern PnTestingHook* const PNTH_KIVProfilePerformanceForRUNPAK;
// When chunks are merged (read by other modules only).
KIV_EXPORT extern PnFeature* const PNFEAT_KIVChunksMerging;
// Matrix signals are not expanded into leaf signals automatically.
KIV_EXPORT extern PnFeature* const PNFEAT_KIVManualMatrixExpansion;
// Matrices are always created collapsed.
KIV_EXPORT extern PnTestingHook* const PNTH_KIVForcedCollapsedMatrixCreation;

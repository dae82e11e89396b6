/*
 * Defines the testing hooks and features as objects private to this translation unit and hands
 * them out through constant pointers. Each object is constructed with its name, a description and
 * the shared source label, so adding one takes both an object and a pointer to it.
 */
#include "kivstore/pn_register/features.hpp"

namespace {

// A constant-initialised pointer, so it is set before the constructors below read it.
const char* const kSourceFile = "pn_register/features";

// Constructed in this order at load and destroyed in reverse at unload.
PnTestingHook s_KIVStreamingStressTesting("KIVStreamingStressTesting",
                                          "Feature for stress-testing the KIV streaming engine", kSourceFile,
                                          "Pelorin HMI [Signal Streaming]", 0, nullptr);
PnTestingHook s_KIVProfilePerformanceForRUNPAK("KIVProfilePerformanceForRUNPAK",
                                               "Feature for enabling profile tracing for RUNPAK", kSourceFile,
                                               "Pelorin HMI [Infrastructure - Repository]", 0, nullptr);
PnFeature s_KIVChunksMerging("KIVChunksMerging", "Change when we do chunk merging", kSourceFile,
                             "Pelorin Instrumentation [Pelorin Logging]", 1893786, 2);
// The sense is inverted: by its description, turning this on stops the automatic expansion.
PnFeature s_KIVManualMatrixExpansion("KIVManualMatrixExpansion",
                                     "Do NOT auto-expand matrix signals when feature is on", kSourceFile,
                                     "Pelorin Instrumentation [Kivmira]", 2304296, 1);
PnTestingHook s_KIVForcedCollapsedMatrixCreation("KIVForcedCollapsedMatrixCreation",
                                                 "ALways create matrices as collapsed", kSourceFile,
                                                 "Pelorin Instrumentation [Pelorin Logging]", 0, nullptr);

}  // namespace

// Constant-initialised (an address), so readers in other units may use them
// from their own load-time initialisers.
PnTestingHook* const PNTH_KIVStreamingStressTesting = &s_KIVStreamingStressTesting;
// The const applies to the pointer, not to the object behind it. A const at namespace scope has
// internal linkage by default, so other units can link to these only if an extern declaration is
// visible here.
PnTestingHook* const PNTH_KIVProfilePerformanceForRUNPAK = &s_KIVProfilePerformanceForRUNPAK;
PnFeature* const PNFEAT_KIVChunksMerging = &s_KIVChunksMerging;
PnFeature* const PNFEAT_KIVManualMatrixExpansion = &s_KIVManualMatrixExpansion;
PnTestingHook* const PNTH_KIVForcedCollapsedMatrixCreation = &s_KIVForcedCollapsedMatrixCreation;

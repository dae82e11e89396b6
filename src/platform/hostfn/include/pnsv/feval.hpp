#pragma once

#include <hostarray/hx.hpp>
#include <kivexport/Export.hpp>
#include <pnsv/diagnostics.hpp>

// Evaluates the host function fcnName on the calling thread (whatever thread
// that is; no interpreter is needed) with nrhs borrowed arguments. On success
// plhs[0..nlhs) receive the results, owned by the caller, and the diagnostic
// holds none. On failure every plhs entry is null and the diagnostic holds
// the failure ("hostfn:hostfn:UndefinedFunction" when no function has the
// name). Never throws.
KIV_EXPORT pnsv::Diagnostic pnsvFEVAL_NoThrow(int nlhs, hxArray* plhs[], int nrhs, const hxArray* const prhs[],
                                   const char* fcnName);

// Whether the host interpreter is there (one is installed, hvm::Factory).
KIV_EXPORT bool pnsvIsTessaronAvailable();

/*
 * Calls a registered host function through a C-style interface, returning a diagnostic where the
 * call throws.
 */
#include <pnsv/feval.hpp>

#include <hostfn/Registry.hpp>
#include <hvm/Factory.hpp>

pnsv::Diagnostic pnsvFEVAL_NoThrow(int nlhs, hxArray* plhs[], int nrhs, const hxArray* const prhs[],
                                   const char* fcnName) {
    if (nlhs < 0) nlhs = 0;
    // Cleared first, so after a failed call the caller finds null outputs, not stale pointers.
    for (int i = 0; i < nlhs; ++i) plhs[i] = nullptr;
    try {
        hostfn::Inputs args;
        if (nrhs > 0) args.assign(prhs, prhs + nrhs);
        hostfn::Outputs out = hostfn::Registry::instance().call(fcnName ? fcnName : "", nlhs, args);
        // The registry returns exactly nlhs non-null outputs; release() passes their ownership to
        // the caller.
        for (int i = 0; i < nlhs; ++i) plhs[i] = out[static_cast<std::size_t>(i)].release();
        return pnsv::Diagnostic();
    } catch (...) {
        return pnsvCreateDiagnosticFromCatchClause();
    }
}

bool pnsvIsTessaronAvailable() { return hvm::Factory::isInstalled(); }

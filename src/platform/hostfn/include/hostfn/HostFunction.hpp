#pragma once

#include <functional>
#include <string>
#include <vector>

#include <cmdrelay/Sink.hpp>
#include <hostarray/harray.hpp>

namespace hostfn {

// Arguments are borrowed for the call; results are owned by the caller.
using Inputs = std::vector<const hxArray*>;
using Outputs = std::vector<harray::array>;

// A host function: gets the number of results asked for and the arguments,
// gives its results (at least nargout, none null; extras are dropped) or
// throws. A failure should carry a message id (pndiag::except::ExceptionWithCauses);
// anything else reaches callers as the diag layer's unexpected-exception ids.
using HostFunction = std::function<Outputs(int nargout, const Inputs& args)>;

// How a call reached the function.
enum class Via {
    Direct,  // pnsvFEVAL_NoThrow or Registry::call, on the calling thread
    Relay    // a request of the interpreter's queue, on its main thread
};

// The circumstances of one call, visible to the function through
// currentCallContext() and to call observers.
struct CallContext {
    Via via = Via::Direct;
    cmdrelay::SinkPtr outputSink;
    cmdrelay::SinkPtr errorSink;
};

// The context of the host-function call running on this thread; a default
// (direct, no sinks) context outside calls.
const CallContext& currentCallContext();

}  // namespace hostfn

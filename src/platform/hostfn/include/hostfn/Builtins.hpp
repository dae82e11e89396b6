#pragma once

#include <hostfn/HostFunction.hpp>
#include <hostfn/Registry.hpp>
#include <kivexport/Export.hpp>

// Plain forms of host built-ins, for hosts (tests, the example program) that
// want them. The library never registers them itself.
namespace hostfn::builtins {

// "feval": calls the function named by the first argument (char array or
// string scalar) with the other arguments and the same number of results.
// "hostfn:hostfn:InvalidFunctionName" when the first argument names none.
KIV_EXPORT HostFunction feval();
// "pause": waits the number of seconds of its double argument (none: no
// wait). On the interpreter's main thread the request queue keeps running
// meanwhile, as the host's pause lets queued work through.
KIV_EXPORT HostFunction pause();
// "size": with one result (or none asked), a 1-by-N double row of the
// dimensions; with k results, the first k-1 dimensions and the product of
// the rest. "hostfn:hostfn:NotEnoughInputs" without argument.
KIV_EXPORT HostFunction size();

// Registers the three under their names.
void registerAll(Registry& registry = Registry::instance());

}  // namespace hostfn::builtins

#include "kivstore/runpak/PostProcessOnLoad.hpp"

#include "kivstore/runpak/SessionErrors.hpp"

namespace kiv {

// Not built yet: fail loudly.
void postProcessSignalsOnLoad() { sessionerrors::raiseNotBuilt("post-processing loaded signals"); }

}  // namespace kiv

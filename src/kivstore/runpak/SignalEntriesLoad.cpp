#include "kivstore/runpak/SignalEntriesLoad.hpp"

#include <textcatalog/MessageIds.hpp>

#include "kivstore/Objects/Signal.hpp"
#include "kivstore/runpak/SessionErrors.hpp"

namespace kiv {

// Loading signal parts is not built yet: fail loudly.
void Signal::loadSignalsFromJSON(std::istream&, boost::unordered_map<int, int>&, const boost::unordered_map<int, int>&,
                                 KIVSaveLoadIOStream&, AbstractProgressTracker*, bool, std::int32_t,
                                 LoadedSignalReferences*) {
    sessionerrors::raiseNotBuilt("loading signal parts");
}

void LoadedSignalReferences::resolve(const boost::unordered_map<int, int>&) {
    sessionerrors::raiseNotBuilt("resolving loaded signal references");
}

}  // namespace kiv

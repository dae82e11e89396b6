#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "kivstore/runpak/SessionErrors.hpp"

namespace kiv {

// Loading session packages is not built yet: fail loudly.
int RUNPAKSerializer::load(bool, bool, std::shared_ptr<bool>, IdMap*) {
    sessionerrors::raiseNotBuilt("loading session packages");
}
void RUNPAKSerializer::loadNonKIV(IdMap&) { sessionerrors::raiseNotBuilt("loading session packages"); }
bool RUNPAKSerializer::loadSignalsToRun(std::int32_t, const std::u16string&) {
    sessionerrors::raiseNotBuilt("loading session packages");
}
bool RUNPAKSerializer::isSessionFile() { sessionerrors::raiseNotBuilt("session file queries"); }
bool RUNPAKSerializer::isViewFile() { sessionerrors::raiseNotBuilt("session file queries"); }
bool RUNPAKSerializer::hasThumbnailPreview() { sessionerrors::raiseNotBuilt("session file queries"); }

}  // namespace kiv

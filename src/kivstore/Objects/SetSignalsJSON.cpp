// A run's signal part of a session save: the signals' entries as one JSON
// array, their samples into the package's chunk parts.

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalQueryRules.hpp"
#include "kivstore/runpak/JSONText.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSONImpl.hpp"
#include "kivstore/runpak/SessionStreams.hpp"
#include "kivstore/runpak/SignalEntries.hpp"

namespace kiv {
namespace {

// Signals derived from others for display are made again, not saved.
bool isSaved(const Signal& signal, const std::set<std::int32_t>& signalIDs) {
    if (!signalIDs.empty() && signalIDs.count(signal.getID()) == 0) return false;
    const std::vector<std::u16string>& derived = SignalQueryRules::derivedTimeModes();
    return std::find(derived.begin(), derived.end(), signal.getTmMode()) == derived.end();
}

}  // namespace

void Set::getSignalsJSON(KIVSaveLoadIOStream& jsonStream, bool profiling, KIVSaveLoadIOStream& dataStream,
                         const opcpkg::CompressionType& compression, std::map<std::int32_t, std::int32_t>& runPoints,
                         AbstractProgressTracker* tracker, bool saveDataOnly,
                         const std::set<std::int32_t>& signalIDs) const {
    std::vector<boost::shared_ptr<Signal>> all;
    getAllSignals(AllSavedQuery, all);
    std::vector<Signal*> saved;
    for (const boost::shared_ptr<Signal>& s : all)
        if (s && isSaved(*s, signalIDs)) saved.push_back(s.get());
    // Time, data, compressed time and temporal metadata at most.
    dataStream.reserveStreams(4 * static_cast<std::uint64_t>(saved.size()));

    ObjRefArrayJSON array;
    std::uint64_t largest = 0;
    for (Signal* s : saved)
        addSignalJSON(*s, array, profiling, dataStream, compression, largest, tracker, saveDataOnly);
    // A run too large for the 32-bit count reads as the largest one, not as
    // a wrapped small one.
    runPoints[getID()] = static_cast<std::int32_t>(
        std::min<std::uint64_t>(largest, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));

    std::string text;
    appendJSONText(array.impl().json(), text);
    jsonStream.writeStream(0, text.data(), text.size());
    jsonStream.flushStream(0);
}

}  // namespace kiv

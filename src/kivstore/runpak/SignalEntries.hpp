#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>

#include "kivstore/runpak/SessionStreams.hpp"

namespace kiv {

class AbstractProgressTracker;
class ObjRefArrayJSON;
class Signal;

// The kinds of a signal's binary parts in a session package.
enum SignalPartKind : std::int32_t {
    SignalPartTime = 0,
    SignalPartData = 1,
    SignalPartEpoch = 2,
    SignalPartCompressedTimeInfo = 3,
    SignalPartTemporalMetaData = 4,
};

// "/chunks/kiv_signal_chunks" + id + "." + the kind's word; a kind outside
// 0 to 4 gets no word.
KIV_EXPORT std::string makeSignalPartName(std::uint32_t signalId, std::int32_t kind);

// Appends the signal's entry to its run's array of a session save and writes
// the binary parts of the samples it holds itself (times, values, compressed
// times, temporal metadata) through the stream. runningMaximum is raised to
// the transfer's count when that is larger. Runs in the save's transaction;
// failures pass unchanged.
KIV_EXPORT void addSignalJSON(Signal& signal, ObjRefArrayJSON& run, bool profiling, KIVSaveLoadIOStream& stream,
                              const opcpkg::CompressionType& compression, std::uint64_t& runningMaximum,
                              AbstractProgressTracker* tracker, bool saveDataOnly);

// Stores on the signal's source row the data hierarchy of the signal it was
// made from: (id text, shown name) of each ancestor of source not hidden when
// grouping by data hierarchy, nearest first, each text ended by a zero code
// unit; nothing when source ignores its parents there (or is null). One
// transaction.
KIV_EXPORT void saveSourceSignalDataHierarchy(Signal& signal, const boost::shared_ptr<Signal>& source);

}  // namespace kiv

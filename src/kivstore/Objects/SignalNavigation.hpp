#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>
#include <kivexport/Export.hpp>

namespace kiv {

class Signal;

namespace signal {
// Steps a time cursor between stored sample times, reading only the chunk
// headers on the wanted side of t and the times of the one chunk holding t.
namespace navigation {

// The first sample time after t; NaN when no chunk ends at or after t.
KIV_EXPORT double nextTimePointForSignal(const boost::shared_ptr<Signal>& signal, double t);
// The last sample time before t; NaN when no chunk starts at or before t.
KIV_EXPORT double prevTimePointForSignal(const boost::shared_ptr<Signal>& signal, double t);
// The closest answer over the signals (the first of equals); t without one.
KIV_EXPORT double nextClosestTimeForAllSignals(const std::vector<boost::shared_ptr<Signal>>& signals, double t);
KIV_EXPORT double prevClosestTimeForAllSignals(const std::vector<boost::shared_ptr<Signal>>& signals, double t);

}  // namespace navigation
}  // namespace signal
}  // namespace kiv

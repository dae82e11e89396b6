/*
 * Finds the stored sample time next to a given time, for one signal or as the nearest over
 * several. The store first filters chunks by their start or end time, and the walk then decides
 * from those headers alone wherever it can. Sample times are loaded only for a chunk that reaches
 * across the given time. The walks take the first fitting chunk, so they rely on chunks being
 * found in ascending time order. NaN carries "no answer" from the single-signal steps to the
 * combined ones.
 */
#include "kivstore/Objects/SignalNavigation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <boost/ptr_container/ptr_vector.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace signal {
namespace navigation {
namespace {

using Refs = boost::ptr_vector<ObjectRef>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The holder's chunks on one side of t, in the order they were written.
void chunksOnSide(Signal& s, const std::string& property, orq::MatchRelation relation, double t, Refs& chunks) {
    // A signal may not have its data imported yet, and the search below would then find no chunks.
    s.doLazyImportIfNeeded();
    ObjectManager& manager = *s.getImplObjectManager();
    const orq::ClassHandle cls = s.getImplObjectRef()->getClassRef();
    // The chunks may belong to another signal whose data this one shares, so the search is tied to
    // that holder's id.
    ObjectRef holder(manager.getObjectRef(s.getIdOfSignalWhoHasMyData(), cls), cls, strings::Signal, manager);
    manager.findObjects(strings::Chunk, {FindConstraint(property, orq::ConstValue(t), relation)}, chunks,
                        {ObjectConstraint(strings::Signal, &holder)});
}

// Loads the chunk's sample times inside a transaction; the data buffer is only there because the
// helper fills both.
std::vector<double> timesOf(Signal& s, ObjectRef& chunk) {
    std::vector<char> data;
    std::vector<double> times;
    std::string typeText;
    s.getImplObjectManager()->runSafeTransaction([&] {
        s.getImpl()->getDataTimeHelper(chunk, data, times, nullptr, false, typeText, false, false, nullptr);
    });
    return times;
}

double startOf(ObjectRef& chunk) { return signaldetail::valueRead<double>(chunk, strings::StartTime); }
double endOf(ObjectRef& chunk) { return signaldetail::valueRead<double>(chunk, strings::EndTime); }

// Runs one step function per signal and keeps the result nearest to t. For t = 5 and answers 7,
// NaN and 6 it returns 6.
template <class OneSignal>
double closest(const std::vector<boost::shared_ptr<Signal>>& signals, double t, const OneSignal& one) {
    double best = kNaN;
    double distance = std::numeric_limits<double>::max();
    for (const boost::shared_ptr<Signal>& s : signals) {
        if (!s) continue;
        const double r = one(s, t);
        if (std::isnan(r)) continue;
        const double d = std::fabs(r - t);
        // The strict comparison keeps the earlier signal's answer on a tie.
        if (std::isnan(best) || distance > d) {
            best = r;
            distance = d;
        }
    }
    return std::isnan(best) ? t : best;
}

}  // namespace

double nextTimePointForSignal(const boost::shared_ptr<Signal>& signal, double t) {
    double r = kNaN;
    Refs chunks;
    chunksOnSide(*signal, strings::EndTime, orq::MatchGreaterOrEqual, t, chunks);
    for (ObjectRef& chunk : chunks) {
        const double start = startOf(chunk);
        // t lies in a gap before this chunk, so its first sample is the answer and no times need
        // loading.
        if (start > t) return start;
        r = endOf(chunk);
        if (r > t) {
            const std::vector<double> times = timesOf(*signal, chunk);
            // upper_bound skips samples equal to t: times {1, 2, 3} with t = 2 give 3.
            const auto after = std::upper_bound(times.begin(), times.end(), t);
            if (after != times.end()) r = *after;
            return r;
        }
        // The chunk ends exactly at t: the next sample is in a later chunk.
    }
    // If the last chunk ends exactly at t, the answer is t itself, so a cursor at the end stays
    // put.
    return r;
}

double prevTimePointForSignal(const boost::shared_ptr<Signal>& signal, double t) {
    double r = kNaN;
    Refs chunks;
    chunksOnSide(*signal, strings::StartTime, orq::MatchLessOrEqual, t, chunks);
    for (ObjectRef& chunk : chunks) {
        const double end = endOf(chunk);
        if (end < t) {
            // The chunk lies wholly before t; its end is the best answer so far, but a later chunk
            // may come closer.
            r = end;
            continue;
        }
        const double start = startOf(chunk);
        // With no earlier chunk to fall back on, a cursor on the very first sample stays there.
        if (std::isnan(r)) r = start;
        // A chunk starting exactly at t holds nothing earlier, so the end of the previous chunk,
        // already in r, stands.
        if (start < t) {
            const std::vector<double> times = timesOf(*signal, chunk);
            if (!times.empty()) {
                auto at = std::lower_bound(times.begin(), times.end(), t);
                // lower_bound stops at the first time not below t, so one step back is strictly
                // earlier: {1, 2, 3} gives 1 for t = 2 and 2 for t = 2.5.
                if (at != times.begin()) --at;
                r = *at;
            }
        }
        return r;
    }
    return r;
}

double nextClosestTimeForAllSignals(const std::vector<boost::shared_ptr<Signal>>& signals, double t) {
    return closest(signals, t, nextTimePointForSignal);
}

double prevClosestTimeForAllSignals(const std::vector<boost::shared_ptr<Signal>>& signals, double t) {
    return closest(signals, t, prevTimePointForSignal);
}

}  // namespace navigation
}  // namespace signal
}  // namespace kiv

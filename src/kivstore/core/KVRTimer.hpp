#pragma once

#include <boost/unordered_map.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <mutex>
#include <string>

struct hxArray_tag;

namespace kiv {

// The action argument of KVRTimer::log: TimerStart starts the named timer,
// any other value stops it.
enum TimerAction : int { TimerStart = 0, TimerStop = 1 };

// A process-wide table of named timers that accumulate the processor time of
// the process between a start and a stop.
class KIV_EXPORT KVRTimer {
public:
    // The processor-time reading in clock() ticks.
    using ClockReading = std::int64_t (*)();

    static KVRTimer* getInstance();

    void log(const std::string& name, const TimerAction& action);
    // Forgets the totals and the start counts; the start readings stay, so a
    // timer running across a reset still adds its time when it stops.
    void reset();
    // A new 1-by-1 struct (owned by the caller) with one field per timer
    // stopped since the last reset, each a 1-by-1 struct of "Total" and
    // "Average" seconds. Field names are the timer names made valid for the
    // host (see fieldNamesFor in the implementation).
    hxArray_tag* getTimerResults() const;

    // Replaces the clock reading (tests substitute a controllable one);
    // returns the one it replaces.
    static ClockReading setClockReading(ClockReading clock);

    ~KVRTimer();
    KVRTimer(const KVRTimer&) = delete;
    KVRTimer& operator=(const KVRTimer&) = delete;

private:
    KVRTimer();
    // The elapsed total of the name, inserted as 0.0 when absent. The caller
    // holds the mutex.
    double& getElapsedTimeRef(const std::string& name);

    boost::unordered_map<std::string, std::int64_t> m_startReadings;
    boost::unordered_map<std::string, double> m_elapsedTotals;
    boost::unordered_map<std::string, std::uint64_t> m_startCounts;
    mutable std::mutex m_mutex;
};

}  // namespace kiv

#include "kivstore/core/PerfTracer.hpp"

#include "kivstore/core/KVRTimer.hpp"

namespace kiv {

PerfTracer::PerfTracer(const std::string& name) : m_name(name) { KVRTimer::getInstance()->log(m_name, TimerStart); }

// A destructor cannot throw: a failing stop ends the process.
PerfTracer::~PerfTracer() { KVRTimer::getInstance()->log(m_name, TimerStop); }

}  // namespace kiv

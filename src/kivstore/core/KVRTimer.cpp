#include "kivstore/core/KVRTimer.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <hostarray/harray.hpp>
#include <hostarray/hx.hpp>
#include <set>
#include <utility>
#include <vector>

namespace kiv {

namespace {

// The host refuses longer field names.
constexpr std::size_t kMaxFieldNameLength = 63;

std::int64_t processorTime() { return static_cast<std::int64_t>(std::clock()); }

std::atomic<KVRTimer::ClockReading> s_clockReading{&processorTime};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isFieldNameChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool isValidFieldName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxFieldNameLength && isLetter(name[0]) &&
           std::all_of(name.begin(), name.end(), isFieldNameChar);
}

// Every character the host does not take becomes "_" (one for each UTF-8
// sequence, not each byte), a name that does not start with a letter gets
// an "x" in front, and the result is cut to the host's length.
std::string validFieldName(const std::string& name) {
    std::string made;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xC0) continue;  // continuation of a sequence already replaced
        made += isFieldNameChar(c) ? c : '_';
    }
    if (made.empty() || !isLetter(made[0])) made.insert(0, "x");
    if (made.size() > kMaxFieldNameLength) made.resize(kMaxFieldNameLength);
    return made;
}

// The field name of each timer, in timer-name order. Valid names keep
// themselves; the others are made valid and, when that gives a name already
// used, get the first free suffix "_2", "_3", ... So the same timers always
// get the same fields, whatever order the table holds them in.
std::vector<std::pair<std::string, std::string>> fieldNamesFor(std::vector<std::string> timers) {
    std::sort(timers.begin(), timers.end());
    std::set<std::string> used;
    for (const std::string& timer : timers) {
        if (isValidFieldName(timer)) used.insert(timer);
    }
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(timers.size());
    for (const std::string& timer : timers) {
        if (isValidFieldName(timer)) {
            fields.emplace_back(timer, timer);
            continue;
        }
        const std::string base = validFieldName(timer);
        std::string field = base;
        for (int n = 2; used.count(field) != 0; ++n) {
            const std::string suffix = "_" + std::to_string(n);
            field = base.substr(0, std::min(base.size(), kMaxFieldNameLength - suffix.size())) + suffix;
        }
        used.insert(field);
        fields.emplace_back(timer, field);
    }
    return fields;
}

// Places the value into field number of element 0; a set that raises leaves
// the value with its holder here, which destroys it.
void setField(hxArray* container, int number, harray::array value) {
    hxSetFieldByNumber(container, 0, number, value.get());
    value.release();
}

harray::array timerStruct(double total, double average) {
    const char* names[] = {"Total", "Average"};
    const hxSize dims[] = {1, 1};
    harray::array inner = harray::adopt(hxCreateStructArray(2, dims, 2, names));
    hxSetArrayScope(inner.get(), HX_SCOPE_NONE);
    setField(inner.get(), 0, harray::create(total));
    setField(inner.get(), 1, harray::create(average));
    return inner;
}

}  // namespace

KVRTimer::KVRTimer() = default;
KVRTimer::~KVRTimer() = default;

KVRTimer* KVRTimer::getInstance() {
    // A function-local static: safe when several threads make the first call.
    static const std::unique_ptr<KVRTimer> s_pAQTimer(new KVRTimer());
    return s_pAQTimer.get();
}

KVRTimer::ClockReading KVRTimer::setClockReading(ClockReading clock) { return s_clockReading.exchange(clock); }

void KVRTimer::log(const std::string& name, const TimerAction& action) {
    // Read before waiting for the mutex, so the wait is not timed.
    const std::int64_t now = s_clockReading.load()();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (action == TimerStart) {
        m_startReadings[name] = now;
        ++m_startCounts[name];
        return;
    }
    // The start reading stays: a second stop measures from the same start.
    const std::int64_t started = m_startReadings[name];
    getElapsedTimeRef(name) += static_cast<double>(now - started) / static_cast<double>(CLOCKS_PER_SEC);
}

double& KVRTimer::getElapsedTimeRef(const std::string& name) { return m_elapsedTotals[name]; }

void KVRTimer::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elapsedTotals.clear();
    m_startCounts.clear();
}

hxArray_tag* KVRTimer::getTimerResults() const {
    const hxSize dims[] = {1};
    harray::array outer = harray::adopt(hxCreateStructArray(1, dims, 0, nullptr));
    hxSetArrayScope(outer.get(), HX_SCOPE_NONE);

    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> timers;
    timers.reserve(m_elapsedTotals.size());
    for (const auto& entry : m_elapsedTotals) timers.push_back(entry.first);

    for (const auto& [timer, field] : fieldNamesFor(std::move(timers))) {
        const double total = m_elapsedTotals.at(timer);
        // A timer stopped without a start since the last reset has no count
        // to divide by: its one span is its average.
        const auto count = m_startCounts.find(timer);
        const double average =
            count == m_startCounts.end() || count->second == 0 ? total : total / static_cast<double>(count->second);
        const int number = hxAddField(outer.get(), field.c_str());
        setField(outer.get(), number, timerStruct(total, average));
    }
    return outer.release();
}

}  // namespace kiv

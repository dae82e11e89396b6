/*
 * Registers each switch by name for as long as the object lives, and reads or sets switches
 * through that table. Several objects may share a name, so a set reaches all of them. Setting has
 * two phases: values are stored under the registry's lock, then the collected callbacks run
 * without it.
 */
#include <pnfeature/PnFeature.hpp>
#include <pnfeature/PnTestingHook.hpp>
#include <pnfeature/Registry.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

#include "PnSwitchRegistry.hpp"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

PnSwitchRegistry& PnSwitchRegistry::instance() {
    static PnSwitchRegistry registry;
    return registry;
}

void PnSwitchRegistry::add(PnSwitch* sw) {
    std::lock_guard<std::mutex> lock(mutex);
    switches.emplace(sw->name(), sw);
}

// Matches the pointer, not just the name, so that other switches of the same name stay registered.
void PnSwitchRegistry::remove(PnSwitch* sw) {
    std::lock_guard<std::mutex> lock(mutex);
    auto range = switches.equal_range(sw->name());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == sw) {
            switches.erase(it);
            return;
        }
    }
}

PnSwitch::PnSwitch(bool isTestingHook, const char* name, const char* description, const char* sourceFile,
                   const char* component, int initialValue, Callback callback)
    : name_(text(name)),
      description_(text(description)),
      sourceFile_(text(sourceFile)),
      component_(text(component)),
      initialValue_(initialValue),
      isTestingHook_(isTestingHook),
      callback_(std::move(callback)),
      value_(initialValue) {
    // Done last: another thread can find the switch from here on, so its fields must already be
    // set.
    PnSwitchRegistry::instance().add(this);
}

// The body runs before the members are destroyed, so remove can still look the switch up by its
// name.
PnSwitch::~PnSwitch() { PnSwitchRegistry::instance().remove(this); }

// Relaxed order makes only the value itself atomic; it does not publish other data to readers.
void PnSwitch::store(int v) { value_.store(v, std::memory_order_relaxed); }

PnFeature::PnFeature(const char* name, const char* description, const char* sourceFile, const char* component,
                     int trackingNumber, int stage, Callback callback)
    : PnSwitch(false, name, description, sourceFile, component, 0, std::move(callback)),
      trackingNumber_(trackingNumber),
      stage_(stage) {}

PnFeature::~PnFeature() = default;

void PnFeature::ifLinkerFailsAddtoYourModuleDependencies_pn_feature(const PnFeature*) {}

PnTestingHook::PnTestingHook(const char* name, const char* description, const char* sourceFile,
                             const char* component, int initialValue, Callback callback)
    : PnSwitch(true, name, description, sourceFile, component, initialValue, std::move(callback)) {}

PnTestingHook::~PnTestingHook() = default;

void PnTestingHook::ifLinkerFailsAddtoYourModuleDependencies_pn_feature(const PnTestingHook*) {}

// The pairs hold copies of the callbacks, so the switches are not touched here. If one throws, the
// rest do not run, though all values are already stored.
void PnSwitchRegistry::runCallbacks(const std::vector<std::pair<std::function<void(int)>, int>>& pending) {
    for (const auto& [cb, v] : pending) cb(v);
}

namespace pnfeature {

bool isRegistered(const std::string& name) {
    PnSwitchRegistry& r = PnSwitchRegistry::instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.switches.count(name) != 0;
}

// When several switches share the name, the value of one of them is returned; their values can
// differ until a set makes them equal.
int getValue(const std::string& name) {
    PnSwitchRegistry& r = PnSwitchRegistry::instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.switches.find(name);
    if (it == r.switches.end()) throw std::out_of_range("pnfeature:UnknownSwitch: " + name);
    return it->second->value();
}

void setValue(const std::string& name, int value) {
    // isRegistered takes and releases the lock itself, as storeWhere locks the same non-recursive
    // mutex next.
    if (!isRegistered(name)) throw std::out_of_range("pnfeature:UnknownSwitch: " + name);
    PnSwitchRegistry& r = PnSwitchRegistry::instance();
    r.runCallbacks(r.storeWhere(&name, [value](const PnSwitch&) { return value; }));
}

void resetAll() {
    PnSwitchRegistry& r = PnSwitchRegistry::instance();
    // The null name selects every switch, and callbacks run even for those already at their
    // initial value.
    r.runCallbacks(r.storeWhere(nullptr, [](const PnSwitch& sw) { return sw.initialValue(); }));
}

std::vector<SwitchInfo> list() {
    PnSwitchRegistry& r = PnSwitchRegistry::instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<SwitchInfo> out;
    // Switches that share a name each get an entry.
    for (const auto& [name, sw] : r.switches)
        out.push_back({sw->name(), sw->description(), sw->sourceFile(), sw->component(), sw->isTestingHook(),
                       sw->value()});
    return out;
}

// name_ is declared before previous_, so it is set when getValue reads it. An unknown name throws
// before anything is changed.
ScopedValue::ScopedValue(std::string name, int value) : name_(std::move(name)), previous_(getValue(name_)) {
    setValue(name_, value);
}

// The name must still be registered here: setValue throws on an unknown one, and a destructor that
// throws ends the program.
ScopedValue::~ScopedValue() { setValue(name_, previous_); }

}  // namespace pnfeature

#pragma once

#include <map>
#include <mutex>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <pnfeature/PnSwitch.hpp>

// The process-wide table behind every switch. Reached through instance(),
// a function-local static, so switches built by load-time initialisers of
// any unit find it constructed, and it outlives them.
class PnSwitchRegistry {
public:
    static PnSwitchRegistry& instance();

    void add(PnSwitch* sw);
    void remove(PnSwitch* sw);

    std::mutex mutex;
    std::multimap<std::string, PnSwitch*> switches;

    // Stores v in every switch that pick(switch, v) selects and hands back
    // the callbacks to run with their values; they run after the lock is
    // released (runCallbacks), so a callback may use the registry.
    template <class Pick>
    std::vector<std::pair<std::function<void(int)>, int>> storeWhere(const std::string* name, Pick pick);
    static void runCallbacks(const std::vector<std::pair<std::function<void(int)>, int>>& pending);
};

template <class Pick>
std::vector<std::pair<std::function<void(int)>, int>> PnSwitchRegistry::storeWhere(const std::string* name,
                                                                                    Pick pick) {
    std::vector<std::pair<std::function<void(int)>, int>> pending;
    std::lock_guard<std::mutex> lock(mutex);
    auto first = name ? switches.lower_bound(*name) : switches.begin();
    auto last = name ? switches.upper_bound(*name) : switches.end();
    for (auto it = first; it != last; ++it) {
        PnSwitch& sw = *it->second;
        int v = pick(sw);
        sw.store(v);
        if (sw.callback_) pending.emplace_back(sw.callback_, v);
    }
    return pending;
}

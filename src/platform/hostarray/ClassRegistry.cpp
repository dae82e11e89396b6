/*
 * Records which class names derive from which and answers ancestry questions over that table. One
 * mutex guards the table, and results are returned by value, so callers never hold references into
 * it.
 */
#include "hostarray/ClassRegistry.hpp"

#include <set>

namespace hostarray {

ClassRegistry& ClassRegistry::instance() {
    static ClassRegistry registry;
    return registry;
}

// Parents keep the order in which they were added; repeating a pair changes nothing.
void ClassRegistry::addParent(const std::string& cls, const std::string& parent) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& parents = parents_[cls];
    for (const auto& p : parents)
        if (p == parent) return;
    parents.push_back(parent);
}

std::vector<std::string> ClassRegistry::parentsOf(const std::string& cls) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = parents_.find(cls);
    return it == parents_.end() ? std::vector<std::string>{} : it->second;
}

// A class counts as deriving from itself, even if it was never registered. With C under B and B
// under A, asking C for A visits B and finds A among its parents.
bool ClassRegistry::derivesFrom(const std::string& cls, const std::string& ancestor) const {
    if (cls == ancestor) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    // Breadth-first over the parents; the seen set keeps a cyclic table from looping.
    std::vector<std::string> pending{cls};
    std::set<std::string> seen{cls};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        auto it = parents_.find(current);
        if (it == parents_.end()) continue;
        for (const auto& p : it->second) {
            if (p == ancestor) return true;
            // Names met before are not queued again, so a shared ancestor is expanded once.
            if (seen.insert(p).second) pending.push_back(p);
        }
    }
    return false;
}

void ClassRegistry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    parents_.clear();
}

}  // namespace hostarray

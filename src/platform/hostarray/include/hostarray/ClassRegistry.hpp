#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>

namespace hostarray {

// Process-wide table of class parents, so that hxIsA sees an object of a
// subclass as an instance of each of its ancestors. Thread-safe.
class KIV_EXPORT ClassRegistry {
public:
    static ClassRegistry& instance();

    // Records parent as a direct superclass of cls (a class may have several).
    void addParent(const std::string& cls, const std::string& parent);
    // Direct superclasses of cls, in the order they were added.
    std::vector<std::string> parentsOf(const std::string& cls) const;
    // Whether cls is ancestor or derives from it, through any number of steps.
    bool derivesFrom(const std::string& cls, const std::string& ancestor) const;
    // Forgets every recorded parent.
    void clear();

private:
    ClassRegistry() = default;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> parents_;
};

}  // namespace hostarray

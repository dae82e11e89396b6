#pragma once

#include <boost/unordered_map.hpp>
#include <cstddef>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <vector>

namespace kiv {

// References of loaded signals (parent, holder, source) whose old ids no part
// loaded so far has mapped: a part may name a signal of a run whose part
// comes later. Until resolved such a reference stays cleared (no parent, no
// holder, no source). After the last part, resolve sets what the id map now
// holds; the rest stay cleared, so no loaded row keeps an id of the saving
// repository.
class KIV_EXPORT LoadedSignalReferences {
public:
    enum Kind : std::int32_t { Parent = 0, Holder = 1, Source = 2 };

    // signalID: the new signal; oldID: the id the package gives the target.
    void add(std::int32_t signalID, Kind kind, std::int32_t oldID);
    std::size_t size() const { return m_references.size(); }
    // In one transaction of the main repository; every reference is taken
    // off the list, resolved or not.
    void resolve(const boost::unordered_map<int, int>& idMap);

private:
    struct Reference {
        std::int32_t signalID;
        Kind kind;
        std::int32_t oldID;
    };
    std::vector<Reference> m_references;
};

}  // namespace kiv

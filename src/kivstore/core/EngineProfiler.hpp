#pragma once

#include <cstddef>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

struct hxArray_tag;

namespace kiv {

class ObjectManager;
class ObjectRef;

// Profiling sessions kept in a repository: one ProfileSession object per
// session and any number of ProfileData objects that refer to it (written by
// other components). Holds no state; every call names its repository.
class KIV_EXPORT EngineProfiler {
public:
    EngineProfiler() = default;
    ~EngineProfiler() = default;

    std::unique_ptr<ObjectRef> beginProfileSession(ObjectManager& manager, const std::string& description) const;
    // Object ids of every session, ascending.
    std::vector<int> getProfileSessions(ObjectManager& manager) const;
    // A new 1-by-1 struct (owned by the caller): the session's description
    // and its data summed over its data objects. "InvalidObject" when the id
    // names no session.
    hxArray_tag* getProfileData(ObjectManager& manager, int sessionId) const;
    // Removes the session (every session for 0) with its data objects; an id
    // naming no session changes nothing.
    void deleteProfileData(ObjectManager& manager, int sessionId) const;
};

// A real numeric host array of the dimensions and the named class (owned by
// the caller), filled with count elements from data.
KIV_EXPORT hxArray_tag* createNumericArrayFromBytes(std::size_t ndim, const std::size_t* dims, const char* className,
                                                    const void* data, std::size_t count);

}  // namespace kiv

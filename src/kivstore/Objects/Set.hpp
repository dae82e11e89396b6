#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ORM.hpp"

namespace kiv {

class ObjectManager;
class ObjectRef;

// A run: one simulation's signals with their metadata, stored as a "DataSet"
// object of the repository.
class Set : public ORM {
public:
    // Wraps an existing "DataSet" object; nothing is written.
    explicit Set(std::unique_ptr<ObjectRef> ref);
    ~Set() override;
    // Always 0.
    std::int32_t getCheckSum() const override;
    virtual void cleanupAssociatedData();

    // ---- Run-id cache: the valid run ids of the process with their
    // simulation modes ----
    static bool isRunIDValid(int runID);
    static std::string getCachedRunSimMode(int runID);
    // Rebuilds the cache from the visible runs of the calling thread's main
    // repository.
    static void updateRunIDCache();

    // ---- Removal ----
    // Tells the host that runs are about to be deleted ("all", or "run" and
    // its id); waits for it; never fails.
    static void notifyTessaronPreDelete(bool all, int runID);
    // Deletes the data of one instance, inside the caller's transaction.
    static void removeInstance(ObjectManager& manager, std::int64_t instanceID);
    static bool okToRemoveFromInstanceTable(ObjectManager& manager, std::int64_t instanceID);

    // ---- Closed instances ----
    static void getClosedInstances(ObjectManager& manager, std::vector<std::int64_t>& instanceIDs);
    // Removes closed instances, with onlyWithoutVisibleRuns only those that
    // show no run; one safe transaction.
    static void removeClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns);
    static void helperRemoveClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns);
};

}  // namespace kiv

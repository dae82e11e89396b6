#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <kivexport/Export.hpp>

namespace kiv {

class ObjectManager;
class Set;

// How a streaming run is set up when it is taken or made.
struct KIV_EXPORT SetParams {
    std::string simMode;
    // Whether the run becomes the instance's overwrite run.
    bool overWrite = false;
    // False for a run fed by a custom application: it takes no run number
    // and no ActiveSimulation record.
    bool isSimulationRun = true;
};

// Finding or making the run a model (or a custom application) streams into,
// and the runs streaming now. None of these opens a transaction of its own:
// each repository step is one, and the choice of the run is not atomic.
class KIV_EXPORT StreamingSetUtils {
public:
    // The run prepared for the model (then no longer pending), else the run
    // its active record names, else a new run; created tells whether a run
    // was made. A prepared run's number goes back to the counter when it
    // streams for a custom application.
    static boost::shared_ptr<Set> getStreamingSetForModel(ObjectManager& manager, const std::u16string& model,
                                                          const std::u16string& targetComputer, const SetParams& params,
                                                          bool& created);
    // As a simulation run with no simulation mode and no overwrite.
    static boost::shared_ptr<Set> getStreamingSetForModel(ObjectManager& manager, const std::u16string& model,
                                                          const std::u16string& targetComputer);
    // The ids of this instance's runs that stream now, by OrderIndex.
    static std::vector<std::int32_t> getAllStreamingRunIDs(ObjectManager& manager);
    // Ends the streaming of every custom-application run, in every instance.
    static void markCustomAppSetsAsInactive(ObjectManager& manager);
};

}  // namespace kiv

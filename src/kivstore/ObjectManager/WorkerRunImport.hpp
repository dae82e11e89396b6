#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

class ObjectManager;

// The run work of the worker import, which the gateway hands to the run
// folder: installed there while the library loads, so the gateway names no
// run class.
class KIV_EXPORT WorkerRunImport {
public:
    virtual ~WorkerRunImport();
    // The client copy of a finished worker run; 0 when nothing was copied.
    virtual int copyRun(ObjectManager& client, ObjectManager& worker, int workerRunID, int& streamingRunID,
                        const std::u16string& taskName, std::vector<std::int32_t>& signals) = 0;
    // The client run of a streaming worker run; 0 when it has one already.
    virtual int createStreamingRun(ObjectManager& client, int workerRunID, std::int64_t workerInstanceID,
                                   const std::u16string& name, const std::u16string& model,
                                   const std::u16string& hostName, const std::u16string& taskName, double startTime,
                                   double stopTime) = 0;

    // The one in use, null when none was installed.
    static WorkerRunImport* current();
    // Replaces the one in use and hands back the one it replaces.
    static std::unique_ptr<WorkerRunImport> install(std::unique_ptr<WorkerRunImport> import);
};

}  // namespace kiv

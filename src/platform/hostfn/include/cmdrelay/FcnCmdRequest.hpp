#pragma once

#include <functional>
#include <string>

#include <cmdrelay/Sink.hpp>
#include <kivexport/Export.hpp>

namespace cmdrelay {

// A C++ function to be run on the main thread, with the sinks it reports to,
// a label and the name of the source that queued it. A failure it throws is
// the failure of the request.
class KIV_EXPORT PackagedTaskIIP {
public:
    PackagedTaskIIP(std::function<void()> fcn, SinkPtr outputSink, SinkPtr errorSink,
                    std::string label, std::string sourceName);

    const std::function<void()>& getFunction() const { return fcn_; }
    const SinkPtr& getOutputSink() const { return outputSink_; }
    const SinkPtr& getErrorSink() const { return errorSink_; }
    const std::string& getLabel() const { return label_; }
    const std::string& getSourceName() const { return sourceName_; }

private:
    std::function<void()> fcn_;
    SinkPtr outputSink_;
    SinkPtr errorSink_;
    std::string label_;
    std::string sourceName_;
};

// A request that runs a packaged C++ function on the main thread.
class FcnCmdRequest {
public:
    explicit FcnCmdRequest(PackagedTaskIIP payload) : payload_(std::move(payload)) {}

    const PackagedTaskIIP& getPayload() const { return payload_; }

private:
    PackagedTaskIIP payload_;
};

}  // namespace cmdrelay

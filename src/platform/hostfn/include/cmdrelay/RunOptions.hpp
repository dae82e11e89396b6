#pragma once

#include <string>
#include <utility>

#include <cmdrelay/Sink.hpp>

namespace cmdrelay {

// How a queued request is run: the dequeue mode, a text naming the request,
// and the sinks its output and uncollected failure go to. A request without
// sinks uses its interpreter's.
//
// The dequeue mode is kept with the request and shown to the host; this relay
// runs every request in queue order whatever its mode.
struct RunOptions {
    RunOptions() = default;
    explicit RunOptions(int mode, std::u16string text = std::u16string())
        : dequeueMode(mode), text(std::move(text)) {}

    RunOptions& setOutputSink(SinkPtr sink) { outputSink = std::move(sink); return *this; }
    RunOptions& setErrorSink(SinkPtr sink) { errorSink = std::move(sink); return *this; }

    int dequeueMode = 0;
    std::u16string text;
    SinkPtr outputSink;
    SinkPtr errorSink;
};

}  // namespace cmdrelay

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <kivexport/Export.hpp>

namespace cmdrelay {

// Where an interpreter writes the text a request prints (output) and the
// failures nobody collected (error). Implementations must be thread-safe:
// requests run on the main thread while callers may read from others.
class KIV_EXPORT Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::u16string_view text) = 0;
};

using SinkPtr = std::shared_ptr<Sink>;

// Keeps everything written, for tests and for hosts that show it later.
class KIV_EXPORT BufferSink : public Sink {
public:
    void write(std::u16string_view text) override;
    std::u16string text() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::u16string text_;
};

// Writes UTF-8 to the process's standard output or standard error.
SinkPtr makeStdoutSink();
SinkPtr makeStderrSink();

}  // namespace cmdrelay

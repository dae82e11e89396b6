#pragma once

namespace kiv {

// Counts, process-wide, the flushes in progress; while one runs, interrupt
// requests are not honoured.
class FlushInProgress {
public:
    FlushInProgress();
    ~FlushInProgress();
    FlushInProgress(const FlushInProgress&) = delete;
    FlushInProgress& operator=(const FlushInProgress&) = delete;
};

}  // namespace kiv

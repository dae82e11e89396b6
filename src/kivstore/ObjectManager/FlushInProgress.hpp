#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// Counts, process-wide, the flushes in progress; while one runs, interrupt
// requests are not honoured.
class KIV_EXPORT FlushInProgress {
public:
    FlushInProgress();
    ~FlushInProgress();
    FlushInProgress(const FlushInProgress&) = delete;
    FlushInProgress& operator=(const FlushInProgress&) = delete;
};

}  // namespace kiv

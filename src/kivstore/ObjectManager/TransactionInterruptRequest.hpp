#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// Counts, process-wide, the requests of other modules to interrupt the
// current repository transaction.
class KIV_EXPORT TransactionInterruptRequest {
public:
    TransactionInterruptRequest();
    ~TransactionInterruptRequest();
    TransactionInterruptRequest(const TransactionInterruptRequest&) = delete;
    TransactionInterruptRequest& operator=(const TransactionInterruptRequest&) = delete;

    // An interrupt is asked for and no flush is in progress.
    static bool isInteruptRequested();
};

}  // namespace kiv

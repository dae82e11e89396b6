#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// Marks the calling thread as running a repository transaction that calls
// into the host interpreter: safe transactions of other threads wait while
// any such guard lives.
class KIV_EXPORT TransactionWithHVMGuard {
public:
    TransactionWithHVMGuard();
    ~TransactionWithHVMGuard();
    TransactionWithHVMGuard(const TransactionWithHVMGuard&) = delete;
    TransactionWithHVMGuard& operator=(const TransactionWithHVMGuard&) = delete;
};

}  // namespace kiv

#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// Switches every open repository connection to journal mode DELETE while a
// session file is written, and leaves it there until the connection is made
// again. File connections journal on disk from the start (TRUNCATE, which
// keeps an empty journal file between transactions); DELETE journals on disk
// as well and removes the journal after each transaction, so either mode, and
// any mix of them on one file, undoes a killed writer's transaction. The
// in-memory database stays in MEMORY (SQLite keeps it there). A switch asked
// inside a transaction is ignored by SQLite and changes nothing.
class KIV_EXPORT ScopedDiskJournaling {
public:
    ScopedDiskJournaling();
    ~ScopedDiskJournaling();
    ScopedDiskJournaling(const ScopedDiskJournaling&) = delete;
    ScopedDiskJournaling& operator=(const ScopedDiskJournaling&) = delete;
};

}  // namespace kiv

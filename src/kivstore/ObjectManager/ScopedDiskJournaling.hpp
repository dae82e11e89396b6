#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// Switches every open repository connection to on-disk journaling while a
// session file is written.
class KIV_EXPORT ScopedDiskJournaling {
public:
    ScopedDiskJournaling();
    ~ScopedDiskJournaling();
    ScopedDiskJournaling(const ScopedDiskJournaling&) = delete;
    ScopedDiskJournaling& operator=(const ScopedDiskJournaling&) = delete;
};

}  // namespace kiv

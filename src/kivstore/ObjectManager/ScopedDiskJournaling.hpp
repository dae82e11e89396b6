#pragma once

namespace kiv {

// Switches every open repository connection to on-disk journaling while a
// session file is written.
class ScopedDiskJournaling {
public:
    ScopedDiskJournaling();
    ~ScopedDiskJournaling();
    ScopedDiskJournaling(const ScopedDiskJournaling&) = delete;
    ScopedDiskJournaling& operator=(const ScopedDiskJournaling&) = delete;
};

}  // namespace kiv

#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>

namespace opcpkg {

// How a part's bytes are stored in the container.
enum CompressionType : int {
    CompressionNone = 0,     // stored
    CompressionNormal = 1,   // deflate, level 6
    CompressionFastest = 2,  // deflate, level 1
};

// What createPart is told about a part's storage.
class KIV_EXPORT PhysicalPartInfo {
public:
    virtual ~PhysicalPartInfo();

    CompressionType getCompressionType() const { return compression_; }
    // Expected size in bytes; 0 when not known. A hint only.
    std::uint64_t getGrowthHint() const { return growthHint_; }

protected:
    PhysicalPartInfo(CompressionType compression, std::uint64_t growthHint)
        : compression_(compression), growthHint_(growthHint) {}

private:
    CompressionType compression_;
    std::uint64_t growthHint_;
};

// A part's compression and growth hint. A compression other than 0, 1 and 2
// is refused by createPart ("opcpkg:package:InvalidCompression").
class KIV_EXPORT PartStorageInfo : public PhysicalPartInfo {
public:
    explicit PartStorageInfo(CompressionType compression, std::uint64_t growthHint = 0)
        : PhysicalPartInfo(compression, growthHint) {}
    ~PartStorageInfo() override;
};

}  // namespace opcpkg

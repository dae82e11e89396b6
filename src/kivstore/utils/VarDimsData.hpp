#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kivexport/Export.hpp>

namespace kiv {

// One sample of a variable-size signal: its own extents and an owned copy
// of its bytes. Vectors of such samples travel as byte vectors of 8-byte
// pointer slots.
class KIV_EXPORT VarDimsData {
public:
    // A negative byte count raises InvalidDimensions.
    VarDimsData(const std::vector<std::uint64_t>& dims, const std::int64_t& byteCount, const void* data);
    // The bytes of product(sizes) elements; no sizes is one element. Negative
    // sizes and byte counts beyond 64 bits raise InvalidDimensions.
    VarDimsData(const std::size_t& numDims, const std::int64_t* sizes, const std::size_t& elementSize,
                const void* data);
    VarDimsData(const VarDimsData& other) = default;
    VarDimsData& operator=(const VarDimsData& other) = default;
    VarDimsData(VarDimsData&& other) noexcept;
    VarDimsData& operator=(VarDimsData&& other) noexcept;
    ~VarDimsData() = default;

    void setData(const void* data, std::size_t byteCount);

    std::vector<std::uint64_t> dims;
    std::vector<char> data;
};

// Empties the vector; with varSize, first deletes the sample each whole
// 8-byte slot points to (null slots are skipped).
KIV_EXPORT void freeDataVector(std::vector<char>& data, bool varSize);
// With varSize, points each of the count slots at a new copy of the sample
// it pointed to; the old samples stay with their owner.
KIV_EXPORT void deepCopyDataVectorIfNeeded(char* slots, std::size_t count, bool varSize);

}  // namespace kiv

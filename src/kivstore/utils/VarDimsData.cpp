/*
 * Holds one sample of a variable-size signal and manages byte vectors whose slots are pointers to
 * such samples. The constructors check sizes before they copy bytes. freeDataVector deletes what
 * the slots point to, so a slot vector that was copied byte for byte has to go through
 * deepCopyDataVectorIfNeeded first, or both vectors would delete the same samples.
 */
#include "kivstore/utils/VarDimsData.hpp"

#include <cstring>
#include <new>
#include <utility>

#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace kiv {
namespace {

[[noreturn]] void raiseInvalidDimensions() { raiseThroughFailureRoutine(msgid::kvr::InvalidDimensions); }

// Fills with zeros first, so a null source gives count zero bytes instead of a failure.
void copyBytes(std::vector<char>& to, const void* from, std::size_t count) {
    to.assign(count, 0);
    if (count != 0 && from != nullptr) std::memcpy(to.data(), from, count);
}

}  // namespace

VarDimsData::VarDimsData(const std::vector<std::uint64_t>& dimensions, const std::int64_t& byteCount,
                         const void* bytes)
    : dims(dimensions) {
    if (byteCount < 0) raiseInvalidDimensions();
    copyBytes(data, bytes, static_cast<std::size_t>(byteCount));
}

VarDimsData::VarDimsData(const std::size_t& numDims, const std::int64_t* sizes, const std::size_t& elementSize,
                         const void* bytes) {
    if (numDims > dims.max_size()) throw std::bad_alloc();
    std::uint64_t count = elementSize;
    dims.reserve(numDims);
    for (std::size_t i = 0; i < numDims; ++i) {
        if (sizes[i] < 0) raiseInvalidDimensions();
        const auto extent = static_cast<std::uint64_t>(sizes[i]);
        // The byte count grows step by step: element size 8 with sizes 2 and 3 gives 16, then 48.
        // A zero size makes it 0, and no bytes are copied.
        if (__builtin_mul_overflow(count, extent, &count)) raiseInvalidDimensions();
        dims.push_back(extent);
    }
    if (count > data.max_size()) raiseInvalidDimensions();
    copyBytes(data, bytes, static_cast<std::size_t>(count));
}

// The exchange leaves the source with both vectors empty.
VarDimsData::VarDimsData(VarDimsData&& other) noexcept
    : dims(std::exchange(other.dims, {})), data(std::exchange(other.data, {})) {}

VarDimsData& VarDimsData::operator=(VarDimsData&& other) noexcept {
    if (this != &other) {
        dims = std::exchange(other.dims, {});
        data = std::exchange(other.data, {});
    }
    return *this;
}

void VarDimsData::setData(const void* bytes, std::size_t byteCount) { copyBytes(data, bytes, byteCount); }

void freeDataVector(std::vector<char>& data, bool varSize) {
    if (varSize) {
        const std::size_t slots = data.size() / sizeof(VarDimsData*);
        for (std::size_t i = 0; i < slots; ++i) {
            VarDimsData* sample = nullptr;
            // Copied out with memcpy because the slots are raw chars, not pointer objects.
            std::memcpy(&sample, data.data() + i * sizeof(sample), sizeof(sample));
            delete sample;
        }
    }
    data.clear();
}

void deepCopyDataVectorIfNeeded(char* slots, std::size_t count, bool varSize) {
    if (!varSize || count == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        VarDimsData* sample = nullptr;
        std::memcpy(&sample, slots + i * sizeof(sample), sizeof(sample));
        if (sample == nullptr) continue;
        VarDimsData* copy = new VarDimsData(*sample);
        std::memcpy(slots + i * sizeof(copy), &copy, sizeof(copy));
    }
}

}  // namespace kiv

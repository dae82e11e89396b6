/*
 * Checks the value type that holds one variable-size sample, its extents plus its raw bytes, and
 * the helpers for sample vectors that store pointers to such values as plain bytes. A flag tells
 * those helpers whether the slots are pointers to manage. With it set, a deep copy gives every
 * slot an object of its own, which then has to be freed through the same vector.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/utils/VarDimsData.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::VarDimsData;
using U64 = std::vector<std::uint64_t>;

// Packs the pointers themselves, not the samples, and takes no ownership. An empty list gives an
// empty vector.
std::vector<char> slotsOf(const std::vector<VarDimsData*>& samples) {
    std::vector<char> slots(samples.size() * sizeof(VarDimsData*));
    if (!slots.empty()) std::memcpy(slots.data(), samples.data(), slots.size());
    return slots;
}

// Copies the pointer out because a byte buffer holds no pointer objects to read directly. The
// index must lie within the slots.
VarDimsData* slotAt(const std::vector<char>& slots, std::size_t i) {
    VarDimsData* p = nullptr;
    std::memcpy(&p, slots.data() + i * sizeof(p), sizeof(p));
    return p;
}

TEST(VarDimsData, SizesGiveTheBytesOfTheirProduct) {
    const char bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    // No dimensions means a product of 1, so one 8-byte element is copied.
    const VarDimsData scalar(0, nullptr, 8, bytes);
    EXPECT_TRUE(scalar.dims.empty());
    EXPECT_EQ(scalar.data, std::vector<char>(bytes, bytes + 8));
    const std::int64_t sizes[] = {2, 3};
    // 2 times 3 elements of 4 bytes make 24, which stays within the 32-byte buffer.
    const VarDimsData matrix(2, sizes, 4, bytes);
    EXPECT_EQ(matrix.dims, (U64{2, 3}));
    EXPECT_EQ(matrix.data.size(), 24u);
    // This constructor takes a byte count, not an element size, and does not compare it with the
    // extents.
    const VarDimsData given(U64{5}, 3, bytes);
    EXPECT_EQ(given.dims, (U64{5}));
    EXPECT_EQ(given.data, std::vector<char>(bytes, bytes + 3));
}

TEST(VarDimsData, NegativeExtentsAndOverflowingCountsAreInvalidDimensions) {
    const char bytes[8] = {};
    const std::int64_t negative[] = {2, -1};
    // The product exceeds 64 bits. It must raise instead of wrapping to a small size.
    const std::int64_t huge[] = {std::numeric_limits<std::int64_t>::max(), 4};
    EXPECT_EQ(raisedId([&] { VarDimsData(2, negative, 4, bytes); }), "kivstore:kvr:InvalidDimensions");
    EXPECT_EQ(raisedId([&] { VarDimsData(2, huge, 8, bytes); }), "kivstore:kvr:InvalidDimensions");
    EXPECT_EQ(raisedId([&] { VarDimsData(U64{1}, -1, bytes); }), "kivstore:kvr:InvalidDimensions");
}

TEST(VarDimsData, CopiesAreDeepAndMovesEmptyTheSource) {
    const char bytes[4] = {1, 2, 3, 4};
    VarDimsData a(U64{4}, 4, bytes);
    VarDimsData b(a);
    b.data[0] = 9;
    b.dims[0] = 7;
    EXPECT_EQ(a.data[0], 1);
    EXPECT_EQ(a.dims[0], 4u);
    VarDimsData& same = b;
    // Assigning an object to itself must keep its contents.
    b = same;
    EXPECT_EQ(b.data[0], 9);
    VarDimsData c(std::move(a));
    EXPECT_TRUE(a.dims.empty());
    EXPECT_TRUE(a.data.empty());
    EXPECT_EQ(c.data.size(), 4u);
    b = std::move(c);
    EXPECT_TRUE(c.data.empty());
    // These bytes began in a and passed through c, so they replace the 9 written earlier.
    EXPECT_EQ(b.data[0], 1);
}

TEST(VarDimsData, FreeingDeletesTheSamplesOnlyForVariableSize) {
    const char bytes[2] = {1, 2};
    VarDimsData kept(U64{2}, 2, bytes);
    // The slot points to a local object, so deleting it would be an error.
    std::vector<char> plain = slotsOf({&kept});
    kiv::freeDataVector(plain, false);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(kept.data.size(), 2u);  // still alive: not deleted

    // A null slot is allowed among owned samples.
    std::vector<char> owned = slotsOf({new VarDimsData(kept), nullptr});
    kiv::freeDataVector(owned, true);  // the sanitizers report a leak or a bad delete
    EXPECT_TRUE(owned.empty());

    // Four bytes cannot hold a whole 64-bit pointer, so nothing may be read as one.
    std::vector<char> tooShort(4, 1);
    kiv::freeDataVector(tooShort, true);
    EXPECT_TRUE(tooShort.empty());
}

TEST(VarDimsData, DeepCopyGivesTheSlotsSamplesOfTheirOwn) {
    const char bytes[2] = {1, 2};
    VarDimsData first(U64{2}, 2, bytes), second(U64{1}, 1, bytes);
    std::vector<char> slots = slotsOf({&first, &second});
    kiv::deepCopyDataVectorIfNeeded(slots.data(), 2, false);
    EXPECT_EQ(slotAt(slots, 0), &first);
    kiv::deepCopyDataVectorIfNeeded(slots.data(), 2, true);
    ASSERT_NE(slotAt(slots, 0), &first);
    EXPECT_EQ(slotAt(slots, 0)->data, first.data);
    EXPECT_EQ(slotAt(slots, 1)->dims, second.dims);
    slotAt(slots, 0)->data[0] = 9;
    EXPECT_EQ(first.data[0], 1);
    // The slots now own their copies, while first and second remain locals.
    kiv::freeDataVector(slots, true);
}

}  // namespace
}  // namespace kivtest

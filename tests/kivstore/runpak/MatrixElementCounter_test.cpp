#include "kivstore/runpak/MatrixElementCounter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

// Signal rows of the calling thread's main repository, where the counter
// looks, with their Dimensions blobs written as stored (int32 extents).
class MatrixElementCounter : public RunsTest {
protected:
    kiv::ObjectManager& openRepository() override {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    void addSignalOfDims(int runID, const std::vector<std::int32_t>& dims) {
        const int id = addSignal(runID);
        inTransaction(repo(), [&] {
            row(id, kiv::strings::Signal)
                ->setPropertyConstBlob(kiv::strings::Dimensions,
                                       orq::BlobView{static_cast<std::uint32_t>(dims.size() * 4), dims.data()});
        });
    }

    std::uint64_t count(const std::vector<std::int32_t>& runIds) {
        std::uint64_t n = 0;
        inTransaction(repo(), [&] {
            kiv::MatrixElementCounter counter(runIds);
            counter.countElements();
            n = counter.count;
        });
        return n;
    }
};

TEST_F(MatrixElementCounter, AddsTheElementsOfNonScalarSignalsOnly) {
    addSignalOfDims(7, {3, 4});
    addSignalOfDims(7, {1, 1});
    addSignalOfDims(7, {1});
    addSignal(7);  // no dimensions at all
    addSignalOfDims(8, {2, 5});
    EXPECT_EQ(count({7}), 12u);
    EXPECT_EQ(count({7, 8}), 22u);
    EXPECT_EQ(count({9}), 0u);
    EXPECT_EQ(count({}), 0u);
}

TEST_F(MatrixElementCounter, SaturatesInsteadOfWrapping) {
    // 2^32 per signal and 2^64 for the second: neither may wrap to a small count.
    addSignalOfDims(7, {65536, 65536});
    addSignalOfDims(7, {65536, 65536, 65536, 65536});
    EXPECT_EQ(count({7}), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace kivtest

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kivstore/runpak/PackageReader.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/SessionFixture.hpp"

namespace kivtest {
namespace {

using kiv::RUNPAKSerializer;

const char* const kRuns = "KIVSessionRunDataRelType";
const char* const kFlag = "KIVSessionCompressionFlagRelType";
const char* const kSignals = "KIVSessionSignalsDataRelType";
const char* const kPointsOnLoad = "KIVSessionSignalsNumPointsOnLoadRelType";
const char* const kPointsTotal = "KIVSessionNumPointsForLoadRelType";

class SessionPackage : public SessionTest {
protected:
    std::string file() const { return (tmp() / "s.runpak").string(); }

    // Saves the runs with the base serializer and waits; the save completed.
    void save(const std::vector<int>& runs, opcpkg::CompressionType compression) {
        RUNPAKSerializer serializer(intl::to_ustring(file()), kiv::Set::kiv);
        if (runs.empty()) serializer.setSignalIDsToWrite({1});  // no runs at all
        ASSERT_FALSE(serializer.save(true, compression, true, runs));
    }
};

struct CompressionCase {
    opcpkg::CompressionType compression;
    const char* flag;
};

void PrintTo(const CompressionCase& c, std::ostream* os) { *os << "compression " << int(c.compression); }

class NoRuns : public SessionPackage, public ::testing::WithParamInterface<CompressionCase> {};

TEST_P(NoRuns, HoldRunsFlagAndEmptyPointsOnLoadOnly) {
    save({}, GetParam().compression);
    PackageReader package(file());
    EXPECT_EQ(package.only(kRuns), "[]");
    EXPECT_EQ(package.only(kFlag), std::string("{\"CompressionFlag\":") + GetParam().flag + "}");
    EXPECT_EQ(package.only(kPointsOnLoad), "[]");
    EXPECT_TRUE(package.linkedAs(kSignals).empty());
    EXPECT_TRUE(package.linkedAs(kPointsTotal).empty());
    const std::vector<PackageReader::Part> flag = package.linkedAs(kFlag);
    ASSERT_EQ(flag.size(), 1u);
    EXPECT_EQ(flag.front().name, "/compression/compression_flag.json");
    EXPECT_EQ(flag.front().contentType, "application/vnd.kivstore.runpak+json");
}

INSTANTIATE_TEST_SUITE_P(Compressions, NoRuns,
                         ::testing::Values(CompressionCase{opcpkg::CompressionNone, "false"},
                                           CompressionCase{opcpkg::CompressionNormal, "true"},
                                           CompressionCase{opcpkg::CompressionFastest, "true"}));

}  // namespace
}  // namespace kivtest

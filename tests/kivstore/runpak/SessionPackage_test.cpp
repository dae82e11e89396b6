/*
 * Makes small sessions, saves each one through RUNPAKSerializer and checks the parts of the
 * resulting package by relationship type, name, content type and JSON text. Each test creates its
 * runs and signals first, saves them through the fixture, and only then opens the file with
 * PackageReader, so what it checks is what reached the disk. The tests for an empty session and
 * for the total number of points are parameterized, because what they expect depends on the
 * compression.
 */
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
    // The bare JSON literal, spliced unquoted into the expected text: "true" gives
    // {"CompressionFlag":true}.
    const char* flag;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter; without it a failure would print the struct as raw bytes.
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
    // Stops the test on any other count, since front() on an empty vector is undefined.
    ASSERT_EQ(flag.size(), 1u);
    EXPECT_EQ(flag.front().name, "/compression/compression_flag.json");
    EXPECT_EQ(flag.front().contentType, "application/vnd.kivstore.runpak+json");
}

INSTANTIATE_TEST_SUITE_P(Compressions, NoRuns,
                         ::testing::Values(CompressionCase{opcpkg::CompressionNone, "false"},
                                           CompressionCase{opcpkg::CompressionNormal, "true"},
                                           CompressionCase{opcpkg::CompressionFastest, "true"}));

// Malformed text, or a top-level value that is not an array, throws here, and GoogleTest reports
// the exception as a failure of the calling test.
Poco::JSON::Array::Ptr parseArray(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Array::Ptr>();
}

// The list {b, a, b} names the younger run first and repeats it. The expected order b, a therefore
// follows the list and not the creation, and the second b adds nothing. Run b has no signal, yet
// it gets a signals part and a points entry like a.
TEST_F(SessionPackage, RunsKeepTheirListOrderOnceEach) {
    const int a = newRun();
    const int b = newRun();
    newDoubleSignal(a, 10);
    save({b, a, b}, opcpkg::CompressionNone);
    PackageReader package(file());
    std::vector<std::string> names;
    for (const PackageReader::Part& part : package.linkedAs(kSignals)) names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"/runs/kiv_signal_data" + std::to_string(b) + ".json",
                                               "/runs/kiv_signal_data" + std::to_string(a) + ".json"}));
    const Poco::JSON::Array::Ptr pointsOnLoad = parseArray(package.only(kPointsOnLoad));
    ASSERT_EQ(pointsOnLoad->size(), 2u);
    EXPECT_EQ(pointsOnLoad->getObject(0)->getValue<int>("RunID"), b);
    EXPECT_EQ(pointsOnLoad->getObject(1)->getValue<int>("RunID"), a);
    EXPECT_EQ(parseArray(package.only(kRuns))->size(), 2u);
}

// For the comparison run the key must be absent, not zero, while the entry itself and its maximum
// number of points remain. Entries are read by position, which follows the list given to save: 0
// is the plain run, 1 the comparison.
TEST_F(SessionPackage, ComparisonRunCarriesNoByteCount) {
    const int plain = newRun();
    const int comparison = newRun(kiv::Set::QTRComparisonRun);
    newDoubleSignal(plain, 10);
    save({plain, comparison}, opcpkg::CompressionNone);
    PackageReader package(file());
    const Poco::JSON::Array::Ptr pointsOnLoad = parseArray(package.only(kPointsOnLoad));
    ASSERT_EQ(pointsOnLoad->size(), 2u);
    EXPECT_TRUE(pointsOnLoad->getObject(0)->has("NumBytesInRun"));
    EXPECT_GT(pointsOnLoad->getObject(0)->getValue<std::int64_t>("NumBytesInRun"), 0);
    EXPECT_FALSE(pointsOnLoad->getObject(1)->has("NumBytesInRun"));
    EXPECT_TRUE(pointsOnLoad->getObject(1)->has("MaxNumPointsOnLoadForRun"));
}

struct PointsTotalCase {
    opcpkg::CompressionType compression;
    std::uint32_t points;
    const char* expected;  // the part's text, "" for no part
};

void PrintTo(const PointsTotalCase& c, std::ostream* os) {
    *os << "compression " << int(c.compression) << ", " << c.points << " points";
}

class PointsTotal : public SessionPackage, public ::testing::WithParamInterface<PointsTotalCase> {};

TEST_P(PointsTotal, WrittenOnlyForCompressedSavesOfSamples) {
    const int run = newRun();
    newDoubleSignal(run, GetParam().points);
    save({run}, GetParam().compression);
    PackageReader package(file());
    EXPECT_EQ(package.only(kPointsTotal), GetParam().expected);
}

// The part needs both a compressed save and at least one sample: 20 points without compression
// give none, and neither do 0 points with it.
INSTANTIATE_TEST_SUITE_P(Cases, PointsTotal,
                         ::testing::Values(PointsTotalCase{opcpkg::CompressionNone, 20, ""},
                                           PointsTotalCase{opcpkg::CompressionNormal, 20, "{\"NumPointsInRuns\":20}"},
                                           PointsTotalCase{opcpkg::CompressionFastest, 20, "{\"NumPointsInRuns\":20}"},
                                           PointsTotalCase{opcpkg::CompressionNormal, 0, ""}));

}  // namespace
}  // namespace kivtest

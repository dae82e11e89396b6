/*
 * Holds UnitQueryClient to fixed answers about unit texts: whether they parse, what factor and
 * offset lead from one to another, which units are similar and which names complete a partial
 * text. The kPairs table drives the counterpart test, and most other tests walk a local table of
 * cases. Refusals are compared by raised id, with kNothingRaised as the expected result of a
 * success. The last test repeats two of the queries from several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <pnunitsys/UnitQueryClient.hpp>
#include <string>
#include <support/RaisedId.hpp>
#include <thread>
#include <vector>

namespace {

using PNUnitSys::UnitQueryClient;
using U = std::vector<std::u16string>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFt = 0.3048;
constexpr double kLbm = 0.45359237;
// A pound-force is the pound mass times standard gravity, so both constants stay consistent if one
// is edited.
constexpr double kLbf = kLbm * 9.80665;
constexpr double kBtu = 1055.05585262;
// The US gallon is 231 cubic inches, and an inch is 0.0254 m.
constexpr double kGal = 231 * 0.0254 * 0.0254 * 0.0254;

// A value converts as us = si * scale + offset. For K to Fh, 273.15 * 1.8 - 459.67 gives 32.
struct Pair {
    std::u16string si;
    std::u16string us;
    double scale;  // from si to us
    double offset;
};

// Every SI text with its US customary counterpart and the factor between them.
const std::vector<Pair> kPairs = {
    {u"m/s", u"ft/s", 1 / kFt, 0},
    {u"N", u"lbf", 1 / kLbf, 0},
    {u"m", u"ft", 1 / kFt, 0},
    {u"rad/s", u"rpm", 60 / (2 * kPi), 0},
    {u"rad", u"rev", 1 / (2 * kPi), 0},
    {u"N*m", u"lbf*ft", 0.7375621492772654, 0},
    {u"Pa", u"psi", 0.0254 * 0.0254 / kLbf, 0},
    {u"m^3/s", u"gpm", 60 / kGal, 0},
    {u"kg/s", u"lbm/s", 1 / kLbm, 0},
    {u"m^3", u"gal", 1 / kGal, 0},
    {u"m^2/s", u"cSt", 1e6, 0},
    {u"K", u"Fh", 1.8, -459.67},
    {u"J", u"Btu_IT", 1 / kBtu, 0},
    {u"W", u"Btu_IT/hr", 3600 / kBtu, 0},
    {u"J/kg", u"Btu_IT/lbm", kLbm / kBtu, 0},
    {u"kg/m^3", u"lbm/ft^3", kFt* kFt* kFt / kLbm, 0},
    {u"rad/s^2", u"rev/s^2", 1 / (2 * kPi), 0},
    {u"m^2", u"in^2", 1 / (0.0254 * 0.0254), 0},
    {u"m/s^2", u"ft/s^2", 1 / kFt, 0},
};

// The tolerance is relative to the wanted value. When that is 0 the tolerance is 0 too, so a pair
// without an offset must report exactly 0.
void expectNear(double got, double want) { EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)); }

TEST(UnitQueryClient, EveryCounterpartTextParsesAndEachPairHasItsFactor) {
    const UnitQueryClient client;
    for (const auto& p : kPairs) {
        // The texts are narrowed unit by unit for the trace, which is right here because the texts
        // in kPairs are ASCII.
        SCOPED_TRACE(std::string(p.si.begin(), p.si.end()) + " -> " + std::string(p.us.begin(), p.us.end()));
        EXPECT_EQ(kivtest::raisedId([&] { client.checkUnit(p.si); }), kivtest::kNothingRaised);
        EXPECT_EQ(kivtest::raisedId([&] { client.checkUnit(p.us); }), kivtest::kNothingRaised);
        const auto f = client.getConversionInfo(p.si, p.us);
        expectNear(f.getScalingFactor(), p.scale);
        expectNear(f.getOffset(), p.offset);
    }
}

TEST(UnitQueryClient, ConversionFactorsOfPrefixesOffsetsAndIdenticalTexts) {
    const UnitQueryClient client;
    struct Case {
        std::u16string from, to;
        double scale, offset;
    };
    // The offset applies after scaling: 212 Fh gives 212 * 5/9 - 32 * 5/9, which is 100 degC.
    const std::vector<Case> cases = {
        {u"\u00B5s", u"s", 1e-6, 0},  // UTF-8 micro sign
        {u"h", u"min", 60, 0},          {u"degC", u"K", 1, 273.15}, {u"Fh", u"degC", 5.0 / 9.0, -32 * 5.0 / 9.0},
        {u"deg", u"rad", kPi / 180, 0}, {u"gpm", u"gal/min", 1, 0},  // the alias is gallons per minute, not galileo
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from.begin(), c.from.end()));
        const auto f = client.getConversionInfo(c.from, c.to);
        expectNear(f.getScalingFactor(), c.scale);
        // The added 1 keeps the tolerance above zero when the wanted offset is 0. For 273.15 it
        // comes to about 2.7e-10.
        EXPECT_NEAR(f.getOffset(), c.offset, 1e-12 * (std::fabs(c.offset) + 1));
    }
    // Identical texts must give exactly 1 and 0, hence EXPECT_EQ. This holds for the empty text as
    // well, although converting it to m is refused as an unknown unit in the next test.
    for (const std::u16string same : {u"K", u"Fh", u"lbf*ft", u""}) {
        const auto f = client.getConversionInfo(same, same);
        EXPECT_EQ(f.getScalingFactor(), 1.0);
        EXPECT_EQ(f.getOffset(), 0.0);
    }
}

TEST(UnitQueryClient, RefusedConversionsRaiseTheirIds) {
    const UnitQueryClient client;
    struct Case {
        std::u16string from, to;
        std::string id;
    };
    // Three kinds of refusal: units that parse but do not convert, texts that do not parse on
    // either side, and a logarithmic unit, which no scale and offset can express.
    const std::vector<Case> cases = {
        {u"m", u"s", "pnunitsys:units:NotConvertible"},
        {u"s", u"Hz", "pnunitsys:units:NotConvertible"},  // the database would take the reciprocal
        {u"zorkmid", u"m", "pnunitsys:units:UnknownUnit"},
        {u"m", u"zorkmid", "pnunitsys:units:UnknownUnit"},
        {u"", u"m", "pnunitsys:units:UnknownUnit"},
        {u"mW", u"lg(re 1 mW)", "pnunitsys:units:NotAffine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from.begin(), c.from.end()) + " -> " + std::string(c.to.begin(), c.to.end()));
        EXPECT_EQ(kivtest::raisedId([&] { client.getConversionInfo(c.from, c.to); }), c.id);
    }
}

TEST(UnitQueryClient, CheckUnitRefusesWhatDoesNotParse) {
    const UnitQueryClient client;
    for (const std::u16string bad : {u"", u"zorkmid", u"m/", u"**"}) {
        EXPECT_EQ(kivtest::raisedId([&] { client.checkUnit(bad); }), "pnunitsys:units:UnknownUnit");
    }
    for (const std::u16string good : {u"kg*m/s^2", u"km/h", u"\u00B5s"}) {
        EXPECT_EQ(kivtest::raisedId([&] { client.checkUnit(good); }), kivtest::kNothingRaised);
    }
}

TEST(UnitQueryClient, SimilarUnitsAreTheUnitThenConvertibleNamedUnitsOfItsKind) {
    const UnitQueryClient client;
    struct Case {
        std::u16string unit;
        U similar;
    };
    const std::vector<Case> cases = {
        {u"m", {u"m", u"ft", u"km", u"cm", u"mm", u"\u00B5m"}},
        {u"km", {u"km", u"m", u"ft", u"cm", u"mm", u"\u00B5m"}},
        {u"N*m", {u"N*m", u"lbf*ft"}},  // torque, not energy
        {u"J", {u"J", u"Btu_IT", u"kJ", u"MJ"}},
        {u"degC", {u"degC", u"K", u"Fh"}},
        {u"min", {u"min", u"s", u"ms", u"\u00B5s", u"ns", u"h"}},
        {u"rad", {u"rad", u"rev", u"deg"}},
        {u"A", {u"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit.begin(), c.unit.end()));
        EXPECT_EQ(client.getSimilarUnits(c.unit), c.similar);
    }
    // Outside the table a unit has no kind: energy and torque both match.
    const U expr = client.getSimilarUnits(u"kg*m^2/s^2");
    // The list for an expression may hold more than is named here, so only its first entry and the
    // presence of two others are checked.
    EXPECT_EQ(expr.front(), u"kg*m^2/s^2");
    EXPECT_NE(std::find(expr.begin(), expr.end(), u"N*m"), expr.end());
    EXPECT_NE(std::find(expr.begin(), expr.end(), u"J"), expr.end());

    EXPECT_EQ(kivtest::raisedId([&] { client.getSimilarUnits(u"zorkmid"); }), "pnunitsys:units:UnknownUnit");
}

TEST(UnitQueryClient, SimilarUnitRequestsAreCounted) {
    const UnitQueryClient client;
    // The counter is static and other tests add to it, so the difference is compared. The refused
    // request counts too, which makes 2.
    const auto before = UnitQueryClient::similarUnitsRequests();
    client.getSimilarUnits(u"m");
    kivtest::raisedId([&] { client.getSimilarUnits(u"zorkmid"); });
    EXPECT_EQ(UnitQueryClient::similarUnitsRequests(), before + 2);
}

TEST(UnitQueryClient, CompletionsAreNamedUnitsStartingWithThePartialText) {
    const UnitQueryClient client;
    EXPECT_EQ(client.getAutoCompleteStrings(u"Btu"), (U{u"Btu_IT", u"Btu_IT/hr", u"Btu_IT/lbm"}));
    // Matches come in the order of the unit table, not sorted: m^3/s stands before the shorter
    // m^3.
    EXPECT_EQ(client.getAutoCompleteStrings(u"m^"), (U{u"m^3/s", u"m^3", u"m^2/s", u"m^2"}));
    EXPECT_EQ(client.getAutoCompleteStrings(u"\u00B5"), (U{u"\u00B5m", u"\u00B5s"}));
    EXPECT_TRUE(client.getAutoCompleteStrings(u"zz").empty());
}

// The database is shared by the process; the layer serialises its callers.
TEST(UnitQueryClient, ConcurrentCallersGetConsistentAnswers) {
    std::vector<std::thread> threads;
    // Each thread adds to its own element and the vector is never resized while they run, so the
    // counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs.
        threads.emplace_back([t, &failures] {
            const UnitQueryClient client;
            for (int i = 0; i < 200; ++i) {
                const auto f = client.getConversionInfo(u"m", u"ft");
                if (std::fabs(f.getScalingFactor() - 1 / kFt) > 1e-12) ++failures[t];
                if (client.getSimilarUnits(u"N*m") != U{u"N*m", u"lbf*ft"}) ++failures[t];
            }
        });
    }
    // All threads must have ended before the counters are read and the vector goes out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

/*
 * Tests the JSON array a run writes for its signals: which signals appear in it, what is reserved
 * on the data streams and which count is reported for the run. SetUp makes one run and one active
 * JSON stream; each test adds signals with signalOfRun, calls save and checks the returned text.
 * The points map lives as long as the fixture, so a test can seed it before a save and read the
 * result afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/runpak/MemoryStreams.hpp"

namespace kivtest {
namespace {

// A run's signal part: which signals it carries and what it reports.
class SetSignalsJSON : public SampleTest {
protected:
    void SetUp() override {
        SampleTest::SetUp();
        run = newRun();
        json.createStream("/runs/r.json", {}, opcpkg::CompressionNone);
        std::vector<std::int32_t> indexes;
        json.setActiveStreams({"/runs/r.json"}, indexes);
    }

    SignalPtr signalOfRun(const std::u16string& timeMode = u"") {
        SignalPtr s = make();
        const int runID = run->getID();
        s->setParentSetID(&runID);
        if (!timeMode.empty()) s->setTmMode(timeMode);
        return s;
    }

    std::string save(const std::set<std::int32_t>& ids = {}) {
        // Cleared first, so that the text returned holds this save alone.
        json.bytes["/runs/r.json"].clear();
        inTransaction(repo(), [&] {
            run->getSignalsJSON(json, false, data, opcpkg::CompressionNormal, points, nullptr, true, ids);
        });
        const std::vector<char>& b = json.bytes["/runs/r.json"];
        return std::string(b.begin(), b.end());
    }

    // The delimiter after the number keeps id 1 from matching inside id 12; a comma follows a key
    // in mid-object, a brace the last one.
    static bool names(const std::string& text, const SignalPtr& s) {
        return text.find("\"id\":" + std::to_string(s->getID()) + ",") != std::string::npos ||
               text.find("\"id\":" + std::to_string(s->getID()) + "}") != std::string::npos;
    }

    std::unique_ptr<kiv::Set> run;
    MemoryStreams json, data;
    std::map<std::int32_t, std::int32_t> points;
};

TEST_F(SetSignalsJSON, DerivedTimeModesAreLeftOutAndTheLargestCountIsKept) {
    SignalPtr small = signalOfRun();
    doubles(*small, 1, {0, 1});
    SignalPtr large = signalOfRun(u"none");
    doubles(*large, 1, {0, 1, 2, 3, 4});
    std::vector<SignalPtr> derived;
    for (const char16_t* mode : {u"resampled", u"domainSignal", u"preprocessBackup"})
        derived.push_back(signalOfRun(mode));

    const std::string text = save();
    EXPECT_TRUE(names(text, small));
    EXPECT_TRUE(names(text, large));
    for (const SignalPtr& s : derived) EXPECT_FALSE(names(text, s)) << s->getID();
    // The reservation comes to four for each written signal, so two give 8. The run's count is
    // twice the largest one: 2 * 5 = 10.
    EXPECT_EQ(data.reserved, (std::vector<std::uint64_t>{8}));
    EXPECT_EQ(points[run->getID()], 10);
    EXPECT_EQ(json.flushes["/runs/r.json"], 1);
}

TEST_F(SetSignalsJSON, AnIdSetNarrowsTheSignals) {
    SignalPtr kept = signalOfRun();
    SignalPtr other = signalOfRun();
    const std::string text = save({kept->getID()});
    EXPECT_TRUE(names(text, kept));
    EXPECT_FALSE(names(text, other));
    EXPECT_EQ(data.reserved, (std::vector<std::uint64_t>{4}));
}

TEST_F(SetSignalsJSON, ARunOfDerivedSignalsOnlyWritesAnEmptyArrayAndCountsZero) {
    signalOfRun(u"resampled");
    // The stale 99 shows that a save overwrites the entry with 0 rather than leaving it alone when
    // no signal qualifies.
    points[run->getID()] = 99;
    EXPECT_EQ(save(), "[]");
    EXPECT_EQ(data.reserved, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(points[run->getID()], 0);
}

}  // namespace
}  // namespace kivtest

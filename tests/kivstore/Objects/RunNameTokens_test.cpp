/*
 * Checks how a stored run name becomes the shown one. RunNameTokens::expand goes through a fixed
 * table of tokens and asks a callback for the value of each token it finds in the text. FakeRun
 * plays the part of the run: it answers from a map and records the questions. The parameterized
 * cases compare texts, and the two tests at the end pin down the order of the questions and the
 * table itself, on which the results depend.
 */
#include "kivstore/Objects/RunNameTokens.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kiv {
namespace {

// Values of one run by token, and which tokens were asked for.
struct FakeRun {
    std::map<std::u16string, std::u16string> values;
    std::vector<std::u16string> asked;

    // The returned callback keeps a pointer to this object, so the FakeRun must outlive it.
    RunNameTokens::ValueSource source() {
        return [this](const RunNameTokens::Token& token) {
            asked.push_back(token.token);
            // A token without a value gets an empty string, because operator[] inserts one; the
            // EmptyBaseline case relies on this.
            return values[token.token];
        };
    }
};

struct ExpansionCase {
    const char* what;
    std::u16string stored;
    std::map<std::u16string, std::u16string> values;
    std::u16string shown;
};

void PrintTo(const ExpansionCase& c, std::ostream* out) { *out << c.what; }

class RunNameExpansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(RunNameExpansion, ShowsTheStoredNameWithItsTokensReplaced) {
    FakeRun run;
    run.values = GetParam().values;
    EXPECT_EQ(RunNameTokens::expand(GetParam().stored, run.source()), GetParam().shown);
}

// Each token is replaced wherever it occurs, by an exact match that heeds letter case. A replaced
// value is not searched again for its own token, which keeps a value that names itself from
// expanding without end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunNameExpansion,
    ::testing::Values(
        ExpansionCase{"DefaultTemplate", u"Run <run_index>: <model_name>",
                      {{u"<run_index>", u"3"}, {u"<model_name>", u"plant"}}, u"Run 3: plant"},
        ExpansionCase{"NoTokens", u"my run", {{u"<run_index>", u"3"}}, u"my run"},
        ExpansionCase{"TokenTwiceInARow", u"<run_index><run_index>", {{u"<run_index>", u"12"}}, u"1212"},
        ExpansionCase{"ModelNameTwice", u"<model_name>/<model_name>", {{u"<model_name>", u"m"}}, u"m/m"},
        ExpansionCase{"OtherLetterCaseStays", u"<Run_Index>", {{u"<run_index>", u"3"}}, u"<Run_Index>"},
        ExpansionCase{"EmptyBaseline", u"[<baseline>]", {}, u"[]"},
        // A value holding a later token is expanded by that token's turn ...
        ExpansionCase{"LaterTokenInValueIsExpanded", u"<model_name>",
                      {{u"<model_name>", u"m <sim_mode>"}, {u"<sim_mode>", u"normal"}}, u"m normal"},
        // ... one holding an earlier token, or its own, stays as text.
        ExpansionCase{"EarlierTokenInValueStays", u"<sim_mode>",
                      {{u"<sim_mode>", u"<model_name>"}, {u"<model_name>", u"m"}}, u"<model_name>"},
        ExpansionCase{"OwnTokenInValueStays", u"<model_name>!", {{u"<model_name>", u"<model_name>"}},
                      u"<model_name>!"}));

TEST(RunNameTokens, AsksForEachTokenThatOccursOnceInTableOrder) {
    FakeRun run;
    // The text starts with <sim_mode>, but <run_index> comes first in the table and is asked for
    // first. Repeated tokens cause one question, and absent ones cause none.
    RunNameTokens::expand(u"<sim_mode> <run_index> <sim_mode> <run_index>", run.source());
    EXPECT_EQ(run.asked, (std::vector<std::u16string>{u"<run_index>", u"<sim_mode>"}));
}

TEST(RunNameTokens, TableHoldsTheSixTokensWithTheirSources) {
    const std::vector<RunNameTokens::Token>& table = RunNameTokens::table();
    ASSERT_EQ(table.size(), 6u);
    struct Expected {
        std::u16string token;
        std::string property;
        bool inMetaData;
        RunNameTokens::Kind kind;
    };
    // The order is part of the contract: moving <sim_mode> ahead of <model_name> would stop a
    // model name containing <sim_mode> from being expanded.
    const std::vector<Expected> expected = {
        {u"<run_index>", "RunIndex", false, RunNameTokens::Computed},
        {u"<baseline>", "BaselineRun", false, RunNameTokens::Computed},
        {u"<compare_to>", "CompareToRun", false, RunNameTokens::Computed},
        {u"<model_name>", "Model", true, RunNameTokens::UStringProperty},
        {u"<time_stamp>", "Date", false, RunNameTokens::DateProperty},
        {u"<sim_mode>", "SimMode", true, RunNameTokens::StringProperty},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table[i].token, expected[i].token);
        EXPECT_EQ(table[i].property, expected[i].property);
        EXPECT_EQ(table[i].inMetaData, expected[i].inMetaData);
        EXPECT_EQ(table[i].kind, expected[i].kind);
    }
}

}  // namespace
}  // namespace kiv

/*
 * These tests check three static text conversions of Set: application text to value, value back to
 * text, and query-type text to a number. Each test walks a table of cases and streams the input
 * into the failure message, so a failing row identifies itself. No repository is opened and
 * nothing is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivstore/Objects/Set.hpp"

namespace kiv {
namespace {

TEST(ApplicationTexts, ParseWithoutRegardToCaseOrGiveTheDefault) {
    struct Case {
        std::string text;
        Set::Application expected;
    };
    const std::vector<Case> cases = {
        {"KIV", Set::kiv},
        {"kiv", Set::kiv},
        {"Ondulon", Set::ondulon},
        {"KIVComparison", Set::KIVComparison},
        {"allKIV", Set::AllKIV},
        {"QTR", Set::QTRRun},
        {"qtrComparison", Set::QTRComparisonRun},
        {"CUSTOM", Set::CustomApp},
        {"AllApplications", Set::AllApplications},
        {"markwell", Set::markwell},
        // The texts written for 4, 5, 6 and 8 are not parsed.
        {"QTRRun", Set::InvalidApp},
        {"QTRComparisonRun", Set::InvalidApp},
        {"CustomApp", Set::InvalidApp},
        {"InvalidApp", Set::InvalidApp},
        {"", Set::InvalidApp},
        {"kiv ", Set::InvalidApp},
    };
    for (const Case& c : cases) {
        // InvalidApp is handed in as the fallback, so a row expecting another value passes only
        // when the text was really recognised. The row "kiv " shows that a trailing blank is not
        // trimmed.
        EXPECT_EQ(Set::getAppFromString(c.text, Set::InvalidApp), c.expected) << '"' << c.text << '"';
    }
    // A second fallback shows that an unrecognised text returns the caller's default and not a
    // fixed InvalidApp.
    EXPECT_EQ(Set::getAppFromString("QTRRun", Set::CustomApp), Set::CustomApp);
    // The UTF-16 form ignores case too; with CustomApp as the default, markwell can only come from
    // a match.
    EXPECT_EQ(Set::getAppFromString(std::u16string(u"Markwell"), Set::CustomApp), Set::markwell);
}

TEST(ApplicationTexts, WriteEveryValueAndRoundTripWhereTheParserKnowsTheText) {
    struct Case {
        int value;
        const char* text;
        bool parsesBack;
    };
    // Writing and parsing are not mirror images: 4 is written "QTRRun", while the parser takes
    // "QTR" for it. The values 12 and -1 are written "AllApplications", the text of 7, so they
    // cannot come back as themselves.
    const std::vector<Case> cases = {
        {0, "kiv", true},           {1, "ondulon", true},       {2, "KIVComparison", true},
        {3, "AllKIV", true},        {4, "QTRRun", false},       {5, "QTRComparisonRun", false},
        {6, "CustomApp", false},    {7, "AllApplications", true}, {8, "InvalidApp", false},
        {9, "markwell", true},      {12, "AllApplications", false}, {-1, "AllApplications", false},
    };
    for (const Case& c : cases) {
        const Set::Application application = static_cast<Set::Application>(c.value);
        EXPECT_EQ(Set::getStringFromApp(application), c.text) << c.value;
        const Set::Application parsed = Set::getAppFromString(Set::getStringFromApp(application), Set::InvalidApp);
        // For 12 and -1 neither branch applies: their text is checked above, but what it parses to
        // is left open.
        if (c.parsesBack) {
            EXPECT_EQ(parsed, application) << c.value;
        } else if (c.value == 4 || c.value == 5 || c.value == 6 || c.value == 8) {
            EXPECT_EQ(parsed, Set::InvalidApp) << c.value;
        }
    }
}

TEST(QueryTypeTexts, MapTheFourteenTextsAndEverythingElseToTheDefault) {
    struct Case {
        std::string text;
        int type;
    };
    // The fourteen texts give 0, 1, 3 to 10 and 12 to 15, whatever their case. The default is 2,
    // which "all" receives as well, and a blank before or after "leaf" is enough to miss the
    // match.
    const std::vector<Case> cases = {
        {"top", 0},
        {"leaf", 1},
        {"checked", 3},
        {"logged", 4},
        {"streamed", 5},
        {"leaf streamed", 6},
        {"Leaf Streamed", 6},
        {"leaf logged", 7},
        {"leaf imported", 8},
        {"checked with time metadata", 9},
        {"expandable", 10},
        {"expanded leaf", 12},
        {"leaf with time metadata", 13},
        {"ALL SAVED", 14},
        {"data owners", 15},
        {"all", 2},
        {"leaf ", 2},
        {" leaf", 2},
        {"", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Set::getQueryTypeFromString(c.text), c.type) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace kiv

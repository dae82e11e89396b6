/*
 * Writes text-to-code pairs to signals and checks what comes back through the UTF-16 map and the
 * Latin-1 map. Each test adds pairs with addNewStringValues and reads them with getUStringValues,
 * getStringValues or both. Where storage itself matters, mappingRows shows how many rows the adds
 * left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

namespace str = kiv::strings;

using UMap = kiv::Signal::UStringValueMap;
using Map = kiv::Signal::StringValueMap;

class SignalStringValuesTest : public SignalTest {
protected:
    // Counts the rows of the whole repository, not of one signal.
    std::size_t mappingRows() { return idsOfClass(str::StringValueMapping).size(); }
};

TEST_F(SignalStringValuesTest, SignalWithoutRowsHasEmptyMapsAndEmptyMapsAddNoRows) {
    SignalPtr s = make();
    EXPECT_TRUE(s->getUStringValues().empty());
    EXPECT_TRUE(s->getStringValues().empty());
    s->addNewStringValues(UMap{});
    s->addNewStringValues(Map{});
    EXPECT_EQ(mappingRows(), 0u);
}

TEST_F(SignalStringValuesTest, EveryAddIsStoredAndTheRowReadLastGivesTheCode) {
    struct Case {
        const char* what;
        unsigned int first, second, expected;
    };
    for (const Case& c : {Case{"two codes for one text", 3, 5, 5}, Case{"the same pair twice", 1, 1, 1}}) {
        SignalPtr s = make();
        // Rows of the previous case are still in the repository, so the growth is checked, not the
        // total.
        const std::size_t before = mappingRows();
        s->addNewStringValues(UMap{{u"on", c.first}});
        s->addNewStringValues(UMap{{u"on", c.second}});
        EXPECT_EQ(mappingRows() - before, 2u) << c.what;
        EXPECT_EQ(s->getUStringValues(), (UMap{{u"on", c.expected}})) << c.what;
    }
}

TEST_F(SignalStringValuesTest, HolderWritesThePairsForTheSignalsItHoldsAndNoneForItself) {
    SignalPtr holder = make();
    SignalPtr a = make();
    SignalPtr b = make();
    SignalPtr other = make();
    setInt(*a, str::IdOfSignalWhoHasMyData, holder->getID());
    setInt(*b, str::IdOfSignalWhoHasMyData, holder->getID());
    // A holder listing itself as its own holder is still not a target.
    setInt(*holder, str::IdOfSignalWhoHasMyData, holder->getID());
    const UMap pairs{{u"low", 1}, {u"high", 2}};
    holder->addNewStringValues(pairs);
    EXPECT_EQ(a->getUStringValues(), pairs);
    EXPECT_EQ(b->getUStringValues(), pairs);
    EXPECT_TRUE(holder->getUStringValues().empty());
    EXPECT_TRUE(other->getUStringValues().empty());
    // Two pairs for each of the two held signals, 2 * 2 = 4.
    EXPECT_EQ(mappingRows(), 4u);
}

TEST_F(SignalStringValuesTest, Latin1TextsSurviveTheRoundTrip) {
    SignalPtr s = make();
    // In Latin-1 the byte E4 is code point U+00E4. The escape ends at "s", which is no hex digit;
    // a hex digit there would be swallowed into it.
    const std::string umlaut = "K\xE4se";
    s->addNewStringValues(Map{{umlaut, 7}});
    EXPECT_EQ(s->getUStringValues(), (UMap{{u"K\u00E4se", 7}}));
    EXPECT_EQ(s->getStringValues(), (Map{{umlaut, 7}}));
}

TEST_F(SignalStringValuesTest, TextBeyondLatin1ReadsWithTheReplacementCharacter) {
    SignalPtr s = make();
    // U+2126 lies above U+00FF, the last Latin-1 code point, so the narrow map shows "?" while the
    // stored text stays intact.
    s->addNewStringValues(UMap{{u"\u2126", 4}});
    EXPECT_EQ(s->getUStringValues(), (UMap{{u"\u2126", 4}}));
    EXPECT_EQ(s->getStringValues(), (Map{{"?", 4}}));
}

TEST_F(SignalStringValuesTest, RemovingTheDefinitionsEmptiesOnlyThisSignalsMaps) {
    SignalPtr s = make();
    SignalPtr other = make();
    s->addNewStringValues(UMap{{u"a", 1}, {u"b", 2}});
    // Same text and code as in the first signal, so a removal that matched on the pair would show
    // here.
    other->addNewStringValues(UMap{{u"a", 1}});
    s->getImpl()->removeStringDefinitions();
    EXPECT_TRUE(s->getUStringValues().empty());
    EXPECT_TRUE(s->getStringValues().empty());
    EXPECT_EQ(other->getUStringValues(), (UMap{{u"a", 1}}));
}

}  // namespace
}  // namespace kivtest

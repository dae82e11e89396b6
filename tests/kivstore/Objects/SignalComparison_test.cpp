/*
 * Checks how a signal keeps its source type, tolerances, names and source links, and how a
 * comparison signal is put on the plots and taken off again. Signals come from make(), or from
 * ofType(), which also places them in a run that is shown by default. Plot state lives in two
 * places, the checked lists of the signals and the PlottedComparisonSignal records, so the
 * plotting tests read both back after each call. Records are planted directly with addRecord(),
 * which allows duplicates, stale entries and entries of another instance. Record order and
 * creation order carry meaning in the expectations, so steps cannot be moved freely.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <pnsv/pnsvStringOrID.hpp>
#include <string>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "support/RaisedId.hpp"
#include "kivstore/Objects/SignalFixture.hpp"

namespace {

using kiv::Signal;
using kiv::strings::FK_SignalID;
using kiv::strings::InstanceID;
using kiv::strings::PlottedComparisonSignal;
using kivtest::raisedId;
using textcatalog::BaseMsgID;

class SignalComparison : public kivtest::SignalTest {
protected:
    // A shown run of its own for every signal the test places in one.
    SignalPtr inRun(const SignalPtr& s, bool visible = true) {
        // The newest run is the one at the back, and tests reach the run of the signal they placed
        // last through runs_.back().
        runs_.push_back(newRun());
        // The stored number runs opposite to the argument: true writes 0 and false writes 1.
        // Swapping them would hide the runs that the plotting tests need shown.
        runs_.back()->getObjectReference()->setPropertyInt32(kiv::strings::Visible, visible ? 0 : 1);
        setInt(*s, kiv::strings::FK_SetID, runs_.back()->getID());
        return s;
    }

    // An empty parent gives a signal from make(), otherwise a child of that parent. The signal
    // gets a run either way, because plotting fails on a child whose run is hidden.
    SignalPtr ofType(Signal::SourceType type, const SignalPtr& parent = SignalPtr()) {
        SignalPtr s = parent ? childOf(parent) : make();
        s->setSourceType(&type);
        return inRun(s);
    }

    // Writes the record without going through Signal, so a test can build states that the plotting
    // call itself would tidy up. The result is the id of the record, not of the signal it names.
    int addRecord(int signalID, std::int64_t instance) {
        std::unique_ptr<kiv::ObjectRef> record = repo().createObject(PlottedComparisonSignal, false);
        record->setPropertyInt32(FK_SignalID, signalID);
        record->setPropertyInt64(InstanceID, instance);
        return record->getObjectID();
    }
    // Uses the repository's own instance, whose records the plotting calls may reuse or remove.
    // Tests pass 7 to the other overload for a record that must survive.
    int addRecord(int signalID) { return addRecord(signalID, static_cast<std::int64_t>(repo().getInstanceID())); }

    // (record id, named signal) of every record, ascending id.
    std::vector<std::pair<int, int>> records() {
        // The empty filter takes in records of other instances too. Nothing is sorted here, so the
        // order that tests index by comes from findObjects().
        Refs found;
        repo().findObjects(PlottedComparisonSignal, {}, found);
        std::vector<std::pair<int, int>> out;
        for (kiv::ObjectRef& r : found) out.emplace_back(r.getObjectID(), r.getPropertyInt32(FK_SignalID));
        return out;
    }
    // Keeps order and duplicates, so comparing the result with a list also checks how many records
    // there are.
    std::vector<int> namedSignals() {
        std::vector<int> ids;
        for (const auto& r : records()) ids.push_back(r.second);
        return ids;
    }

    // Owns the runs until the test ends, while the signals hold only their ids.
    std::vector<std::unique_ptr<kiv::Set>> runs_;
};

TEST_F(SignalComparison, SourceTypeTextsReadBackExceptPlaceHolder) {
    // The position is the enum value: index 3 must be the comparison type and index 13 the pass
    // type. A new enumerator in the middle shifts all the later ones and fails here.
    const std::vector<std::string> texts = {"logged",
                                            "visualized",
                                            "imported",
                                            "comparison",
                                            "tolerance",
                                            "baseline",
                                            "compare_to",
                                            "difference",
                                            "tolLower",
                                            "tolUpper",
                                            "diffTolUpper",
                                            "diffTolLower",
                                            "comparedToMinusBaseline",
                                            "pass",
                                            "failureRegion"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto type = static_cast<Signal::SourceType>(i);
        EXPECT_EQ(Signal::getSourceTypeFromEnum(type), texts[i]);
        EXPECT_EQ(Signal::getEnumFromSourceType(texts[i]), type) << texts[i];
    }
    // The conversion is one-way for this value: it has a text, but the loop further down shows
    // that the text reads back as logged.
    EXPECT_EQ(Signal::getSourceTypeFromEnum(Signal::placeHolder), "placeHolder");
    for (const int outside : {16, -1}) {
        EXPECT_EQ(Signal::getSourceTypeFromEnum(static_cast<Signal::SourceType>(outside)), "") << outside;
    }
    // Matching is exact in case, length and trailing space, and a miss falls back to logged. A
    // result of logged therefore does not prove that the text was known.
    for (const char* unmatched : {"placeHolder", "", "Logged", "diffTolLowe", "pass "}) {
        EXPECT_EQ(Signal::getEnumFromSourceType(unmatched), Signal::logged) << unmatched;
    }
}

TEST_F(SignalComparison, ClassificationLeavesOutTheComparisonItself) {
    // The two answers are separate: baseline and compare_to are comparison signals but not meta
    // signals, while tolerance and difference are both. The comparison type, the parent of such
    // signals in the plotting tests, is neither.
    struct Case {
        Signal::SourceType type;
        bool comparison;
        bool meta;
    };
    const std::vector<Case> cases = {
        {Signal::logged, false, false},      {Signal::imported, false, false},   {Signal::comparison, false, false},
        {Signal::tolerance, true, true},     {Signal::baseline, true, false},    {Signal::compare_to, true, false},
        {Signal::difference, true, true},    {Signal::diffTolLower, true, true}, {Signal::failureRegion, true, true},
        {Signal::placeHolder, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Signal::isComparisonSignal(c.type), c.comparison) << c.type;
        EXPECT_EQ(Signal::isComparisonMetaSignal(c.type), c.meta) << c.type;
    }
}

TEST_F(SignalComparison, SourceTypeSlotOutlivesTheCallersValueInABulkUpdate) {
    SignalPtr s = make();
    s->beginBulkPropertyUpdate();
    {
        // The variable is changed to logged and then leaves its scope before the commit. Reading
        // pass afterwards shows that the setter took the value at the call and did not keep the
        // pointer for later.
        auto type = Signal::pass;
        s->setSourceType(&type);
        type = Signal::logged;
    }
    s->commitBulkPropertyUpdate();
    EXPECT_EQ(s->getSourceType(), Signal::pass);
    EXPECT_EQ(raisedId([&] { s->setSourceType(nullptr); }), "kivstore:kvr:InternalError");
}

TEST_F(SignalComparison, TimeToleranceSetsAllThreeAndOverridesUntilCleared) {
    SignalPtr s = make();
    // Cleared first, so that the true read below can only come from setTimeTol().
    s->setOverrideGlobalTol(false);
    s->setTimeTol(0.5);
    EXPECT_EQ(s->getTimeTol(), 0.5);
    EXPECT_EQ(s->getBackwardTimeTol(), 0.5);
    EXPECT_EQ(s->getForwardTimeTol(), 0.5);
    EXPECT_TRUE(s->getOverrideGlobalTol());

    // The single-direction setter must leave the other direction at 0.5. The tolerances are powers
    // of two, which a double holds exactly, so plain equality is enough.
    s->setForwardTimeTol(0.25);
    EXPECT_EQ(s->getBackwardTimeTol(), 0.5);
    EXPECT_EQ(s->getForwardTimeTol(), 0.25);

    s->setRelTol(0.125);
    // Clearing the override keeps the tolerance value: 0.125 is still stored although the flag is
    // off.
    s->setOverrideGlobalTol(false);
    EXPECT_EQ(s->getRelTol(), 0.125);
    EXPECT_FALSE(s->getOverrideGlobalTol());

    // This flag is not a tolerance setting, so writing it must not raise the override that was
    // just cleared.
    s->setIsWithinTol(true);
    EXPECT_TRUE(s->getIsWithinTol());
    EXPECT_FALSE(s->getOverrideGlobalTol());
}

TEST_F(SignalComparison, ToleranceOfARealPartReachesOnlyItsImaginaryChannel) {
    struct Case {
        const char* what;
        bool composite;  // the run stores complex values as two channels
        bool reaches;
    };
    for (const Case& c : std::vector<Case>{{"two channels", true, true}, {"interleaved", false, false}}) {
        ComplexScalar complex = complexBelow(SignalPtr());
        runs_.push_back(newRun());
        // With another application, the composite setting alone decides whether the parts count as
        // two channels.
        runs_.back()->setApplication(kiv::Set::CustomApp, false);
        runs_.back()->setSupportsCompositeComplex(c.composite);
        for (const SignalPtr& s : {complex.whole, complex.real, complex.imag}) {
            setInt(*s, kiv::strings::FK_SetID, runs_.back()->getID());
            s->setOverrideGlobalTol(false);
            s->setAbsTol(0.0);
            // Setting a tolerance can raise the override, so it is cleared a second time. The
            // imaginary part comes last in the loop, which leaves it clean after anything passed
            // on from the real part.
            s->setOverrideGlobalTol(false);
        }
        // With two channels the imaginary part takes over 0.75 and the raised override. When
        // interleaved it stays at 0.0 with the flag off, and the whole keeps 0.0 in both cases.
        complex.real->setAbsTol(0.75);
        EXPECT_EQ(complex.imag->getAbsTol(), c.reaches ? 0.75 : 0.0) << c.what;
        EXPECT_EQ(complex.imag->getOverrideGlobalTol(), c.reaches) << c.what;
        EXPECT_EQ(complex.whole->getAbsTol(), 0.0) << c.what;

        // Starting from true makes a passed-on false visible. With two channels the flag ends
        // false, and when interleaved it stays true, hence the negated expectation.
        complex.imag->setOverrideGlobalTol(true);
        complex.real->setOverrideGlobalTol(false);
        EXPECT_EQ(complex.imag->getOverrideGlobalTol(), !c.reaches) << c.what;

        // Set on the imaginary part, the real part is left alone.
        complex.imag->setRelTol(0.5);
        EXPECT_FALSE(complex.real->getOverrideGlobalTol()) << c.what;
    }
}

TEST_F(SignalComparison, MetaSignalNamesAndTooltips) {
    struct Case {
        Signal::SourceType type;
        const char* name;  // "" for none
    };
    const std::vector<Case> cases = {
        {Signal::tolerance, ""},
        {Signal::difference, ""},
        {Signal::baseline, ""},
        {Signal::tolLower, "TolLowerSignalName"},
        {Signal::tolUpper, "TolUpperSignalName"},
        {Signal::diffTolUpper, "DiffTolUpperSignalName"},
        {Signal::diffTolLower, "DiffTolLowerSignalName"},
        {Signal::comparedToMinusBaseline, "CompMinusBaseSignalName"},
        {Signal::pass, "PassSignalName"},
        {Signal::failureRegion, "FailureRegionSignalName"},
    };
    for (const Case& c : cases) {
        // Comparing message ids and not the translated text keeps the check independent of the
        // wording in the catalog.
        const pnsvStringOrID name = Signal::getCompMetaSigName(c.type);
        if (*c.name == '\0') {
            EXPECT_TRUE(name.isEmpty()) << c.type;
        } else {
            EXPECT_EQ(name.getMsgID(), BaseMsgID("kivstore:kvr", c.name)) << c.type;
        }
    }

    // The two names differ so that swapped arguments show: the compared-to minus baseline tooltip
    // takes the second name before the first.
    const std::u16string first = u"F", second = u"S";
    // The signed difference tooltips take a finished name text as their first argument, so the
    // upper and lower names are resolved before the table is built.
    const std::u16string upper = BaseMsgID(msgid::kvr::TolUpperSignalName).utext();
    const std::u16string lower = BaseMsgID(msgid::kvr::TolLowerSignalName).utext();
    struct Tip {
        Signal::SourceType type;
        BaseMsgID expected;
    };
    const std::vector<Tip> tips = {
        {Signal::tolLower, BaseMsgID(msgid::kvr::TolLowerSignalTooltip, {first})},
        {Signal::tolUpper, BaseMsgID(msgid::kvr::TolUpperSignalTooltip, {first})},
        {Signal::diffTolUpper, BaseMsgID(msgid::kvr::SignedDiffSignalTooltip, {upper, first})},
        {Signal::diffTolLower, BaseMsgID(msgid::kvr::SignedDiffSignalTooltip, {lower, first})},
        {Signal::comparedToMinusBaseline, BaseMsgID(msgid::kvr::CompMinusBaseSignalTooltip, {second, first})},
        {Signal::pass, BaseMsgID(msgid::kvr::PassSignalTooltip)},
        {Signal::failureRegion, BaseMsgID(msgid::kvr::FailureRegionTooltip)},
    };
    for (const Tip& t : tips) {
        EXPECT_EQ(Signal::getCompMetaSigTooltip(t.type, first, second).getMsgID(), t.expected) << t.type;
    }
    // The comparison type has no tooltip either, and the answer is an empty value, not an error.
    for (const auto type : {Signal::tolerance, Signal::difference, Signal::comparison}) {
        EXPECT_TRUE(Signal::getCompMetaSigTooltip(type, first, second).isEmpty()) << type;
    }
}

TEST_F(SignalComparison, NameTakesTheSourceRunOnlyWhenTheRunShowsOne) {
    SignalPtr target = make();
    target->setName(u"kept");
    SignalPtr runless = make();
    runless->setName(u"x");
    // A source without a run leaves the target's name untouched.
    target->updateNameToIncludeSourceRun(runless);
    EXPECT_EQ(target->getSignalName(), u"kept");

    SignalPtr source = inRun(make());
    source->setName(u"x");
    // A run with an empty name counts the same as no run, so the target still reads "kept".
    runs_.back()->setName(u"");
    target->updateNameToIncludeSourceRun(source);
    EXPECT_EQ(target->getSignalName(), u"kept");

    runs_.back()->setName(u"Base");
    // The expected text is built from getName() of the source and not from getSignalName(), and it
    // is read before the update so that the call cannot influence it.
    const std::u16string sourceName = source->getName();
    target->updateNameToIncludeSourceRun(source);
    EXPECT_EQ(target->getSignalName(),
              BaseMsgID(msgid::kvr::ComparisonSourceSignalName, {sourceName, std::u16string(u"Base")}).utext());
    EXPECT_EQ(source->getSignalName(), u"x");
}

TEST_F(SignalComparison, SourceLinksFindTheNewestCopy) {
    SignalPtr source = make();
    EXPECT_EQ(source->findCopiedSignal(), nullptr);
    EXPECT_EQ(source->getSourceSignal(), nullptr);
    SignalPtr older = make();
    SignalPtr newer = make();
    // This signal is newer than both copies but has no link, so picking simply the latest signal
    // would give the wrong answer.
    make();
    // The links are written newest first, the reverse of creation order. A search that returned
    // the copy linked last would find the older one and fail.
    for (const SignalPtr& copy : {newer, older}) {
        copy->getImplObjectRef()->setPropertyObject(kiv::strings::SourceSignal, *source->getImplObjectRef());
    }
    std::unique_ptr<Signal> found = source->findCopiedSignal();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getID(), newer->getID());
    ASSERT_NE(older->getSourceSignal(), nullptr);
    EXPECT_EQ(older->getSourceSignal()->getID(), source->getID());
}

TEST_F(SignalComparison, PlottingSetsMembershipsByChildType) {
    SignalPtr cmp = ofType(Signal::comparison);
    const std::vector<std::pair<Signal::SourceType, std::vector<std::uint8_t>>> children = {
        {Signal::baseline, {1}},
        {Signal::compare_to, {1}},
        {Signal::tolLower, {1}},
        {Signal::tolUpper, {1}},
        {Signal::diffTolUpper, {2}},
        {Signal::diffTolLower, {2}},
        {Signal::comparedToMinusBaseline, {2}},
        {Signal::pass, {2}},
        {Signal::difference, {}},
        {Signal::failureRegion, {}},
    };
    std::vector<SignalPtr> made;
    for (const auto& c : children) {
        made.push_back(ofType(c.first, cmp));
        // Each child starts in both plots, so the call has to replace the list and not add to it:
        // baseline goes from {1, 2} to {1}, and difference goes to an empty list.
        made.back()->setChecked({1, 2});
    }
    SignalPtr previous = ofType(Signal::comparison);
    previous->setChecked({1});
    // Two records of this instance and one of another cover reuse, removal of the surplus and
    // leaving foreign records alone in a single call.
    addRecord(previous->getID());
    addRecord(previous->getID());
    const int otherInstance = addRecord(previous->getID(), 7);

    ASSERT_TRUE(Signal::setPlottedComparisonSignal(cmp->getID(), true, repo()));
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(made[i]->getChecked(), children[i].second) << children[i].first;
    }
    EXPECT_EQ(cmp->getChecked(), std::vector<std::uint8_t>({1, 2}));
    // Plotting another comparison changes the records but does not uncheck the signal that was
    // plotted before.
    EXPECT_EQ(previous->getChecked(), std::vector<std::uint8_t>({1}));
    // The first record is reused; the extra one of the instance goes.
    EXPECT_EQ(namedSignals(), std::vector<int>({cmp->getID(), previous->getID()}));
    EXPECT_EQ(records().back().first, otherInstance);

    SignalPtr plotted;
    Signal::getPlottedComparisonSignal(plotted, repo());
    ASSERT_NE(plotted, nullptr);
    EXPECT_EQ(plotted->getID(), cmp->getID());

    // Clearing takes no signal id, so the signal to uncheck has to come from the record. The
    // comparison and its children are emptied, and just the foreign record remains.
    ASSERT_TRUE(Signal::setPlottedComparisonSignal(0, false, repo()));
    for (const SignalPtr& child : made) EXPECT_TRUE(child->getChecked().empty());
    EXPECT_TRUE(cmp->getChecked().empty());
    EXPECT_EQ(namedSignals(), std::vector<int>({previous->getID()}));
}

TEST_F(SignalComparison, FailedPlottingRemovesOnlyTheRecordsFoundAtTheStart) {
    struct Case {
        const char* what;
        bool comparisonType;
        bool childShown;
        bool recordBefore;
        bool newRecordStays;
    };
    // What matters is whether a record existed at the start. With none, the call makes one for the
    // comparison and it stays after the failure; a record that was already there is gone, even
    // after being reused.
    const std::vector<Case> cases = {
        {"baseline, not a comparison", false, true, true, false},
        {"hidden child, record made", true, false, false, true},
        {"hidden child, record reused", true, false, true, false},
    };
    for (const Case& c : cases) {
        SignalPtr cmp = ofType(c.comparisonType ? Signal::comparison : Signal::baseline);
        SignalPtr shown = ofType(Signal::baseline, cmp);
        SignalPtr hidden = childOf(cmp);
        inRun(hidden, c.childShown);
        SignalPtr stale = make();
        if (c.recordBefore) addRecord(stale->getID());

        EXPECT_FALSE(Signal::setPlottedComparisonSignal(cmp->getID(), true, repo())) << c.what;
        EXPECT_EQ(namedSignals(), c.newRecordStays ? std::vector<int>({cmp->getID()}) : std::vector<int>()) << c.what;
        // Memberships already set stay set.
        if (c.comparisonType) {
            EXPECT_EQ(shown->getChecked(), std::vector<std::uint8_t>({1})) << c.what;
        }
        // The cases share one repository. Without this, the record left by the second case would
        // be found at the start of the third and change its outcome.
        Refs left;
        repo().findObjects(PlottedComparisonSignal, {}, left);
        for (kiv::ObjectRef& r : left) r.removeObject();
    }
    // An unknown id is reported by the return value and does not raise an error.
    EXPECT_FALSE(Signal::setPlottedComparisonSignal(99999, true, repo()));
}

TEST_F(SignalComparison, ClearingWithNothingPlottedFailsAndDropsStaleRecords) {
    SignalPtr gone = make();  // no run: never visible
    addRecord(gone->getID());
    // The result tells whether something was plotted, not whether records were removed: it is
    // false here although the stale record goes.
    EXPECT_FALSE(Signal::setPlottedComparisonSignal(0, false, repo()));
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(Signal::setPlottedComparisonSignal(0, false, repo()));
}

TEST_F(SignalComparison, ReaderKeepsTheFirstValidRecordOnly) {
    SignalPtr stale = make();
    SignalPtr first = ofType(Signal::comparison);
    SignalPtr second = ofType(Signal::comparison);
    // Record ids follow this order, so the reader meets the stale record first and must go past it
    // to reach the valid one.
    addRecord(stale->getID());
    const int kept = addRecord(first->getID());
    addRecord(second->getID());
    const int foreign = addRecord(stale->getID(), 7);

    SignalPtr out;
    // Reading also tidies the table: of the four records, the stale one and the second valid one
    // are removed. The foreign record stays although the signal it names is stale too.
    Signal::getPlottedComparisonSignal(out, repo());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getID(), first->getID());
    const std::vector<std::pair<int, int>> left = records();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].first, kept);
    EXPECT_EQ(left[1].first, foreign);

    // With none valid the pointer stays as given.
    Signal::setPlottedComparisonSignal(0, false, repo());
    SignalPtr sentinel = make();
    // A caller that reuses a pointer cannot tell "none plotted" from an old result, so it should
    // pass in an empty one, as the plotting test does.
    out = sentinel;
    Signal::getPlottedComparisonSignal(out, repo());
    EXPECT_EQ(out, sentinel);
}

}  // namespace

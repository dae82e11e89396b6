/*
 * Covers how runs get their names and how a change of application is announced. A new run stores
 * the current name template, and the display name is worked out from it on request, with tokens
 * filled in from the run and from the runs it refers to. A RecordingInterpreter takes the place of
 * the host, answering preference reads and announcements and recording the calls. Tests without
 * one show the built-in defaults.
 */
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>

#include "kivstore/Objects/RunsFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

// Called with the name of one preference and expected to return its value as the single output.
const char* const kPrefs = "Pelorin.kiv.getPropertyFromPrefs";
// Called with the run's ID and the name of the application it leaves.
const char* const kAppMoved = "Pelorin.kiv.handleRunAppMoved";

using RunNames = RunsTest;

TEST_F(RunNames, WithoutInterpreterTheDefaultTemplateNamesRunsAndShowAtTopIsOff) {
    std::vector<std::unique_ptr<Set>> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(newRun());
    runs[2]->setModel(u"plant");
    // getName gives the stored template with its tokens intact; only the display name has them
    // replaced. An unset model leaves nothing after the colon, as in "Run 1: ".
    EXPECT_EQ(runs[2]->getName(), u"Run <run_index>: <model_name>");
    EXPECT_EQ(runs[2]->getRunDisplayName(), u"Run 3: plant");
    EXPECT_EQ(runs[0]->getRunDisplayName(), u"Run 1: ");
    EXPECT_EQ(orderRecord().getPropertyInt32(strings::ShowAtTop), 0);
    EXPECT_EQ(Set::getRunNameTemplate(repo()), u"Run <run_index>: <model_name>");
}

TEST_F(RunNames, PreferencesGiveTheFirstTemplateAndTopFlagAndAreReadOnce) {
    hostfn::RecordingInterpreter host;
    host.on(kPrefs, [](int, const hostfn::Inputs& args) {
        hostfn::Outputs out;
        if (harray::to_u16string(args.at(0)) == u"runNameTemplate") {
            out.push_back(harray::create(std::u16string(u"<model_name> #<run_index>")));
        } else {
            out.push_back(harray::adopt(hxCreateLogicalScalar(true)));
        }
        return out;
    });
    const std::unique_ptr<Set> first = newRun();
    const std::unique_ptr<Set> second = newRun();

    const auto calls = host.callsTo(kPrefs);
    // Two runs but two calls: the first run reads both preferences, and the second uses what was
    // stored.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(harray::to_u16string(calls[0].arg(0)), u"runNameTemplate");
    EXPECT_EQ(harray::to_u16string(calls[1].arg(0)), u"showRunAtTop");
    EXPECT_EQ(calls[0].nargout, 1);

    second->setModel(u"m");
    EXPECT_EQ(second->getRunDisplayName(), u"m #2");
    EXPECT_EQ(orderRecord().getPropertyInt32(strings::ShowAtTop), 1);
    // With the top flag on, the later run gets the smaller order index and so sorts ahead of the
    // earlier one.
    EXPECT_LT(second->getOrderIndex(), first->getOrderIndex());
}

TEST_F(RunNames, FailingPreferenceReadsLeaveTheDefaults) {
    hostfn::RecordingInterpreter host;
    host.fails(kPrefs, textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    const std::unique_ptr<Set> run = newRun();
    EXPECT_EQ(run->getName(), u"Run <run_index>: <model_name>");
    EXPECT_EQ(orderRecord().getPropertyInt32(strings::ShowAtTop), 0);
    // The failed template read also ends the attempt to read the flag, hence one call instead of
    // two. The run is still created.
    EXPECT_EQ(host.callCount(kPrefs), 1u);
}

TEST_F(RunNames, TemplateChangesReachLaterRunsOnly) {
    const std::unique_ptr<Set> before = newRun();
    Set::setRunNameTemplate(u"Sim <run_index>", repo());
    const std::unique_ptr<Set> after = newRun();
    // The template is copied into a run when it is made, so a later change does not rename
    // existing runs. The change reuses the one template row.
    EXPECT_EQ(before->getName(), u"Run <run_index>: <model_name>");
    EXPECT_EQ(after->getRunDisplayName(), u"Sim 2");
    EXPECT_EQ(rows(strings::RunNameTemplate).size(), 1u);

    hostfn::RecordingInterpreter host;
    host.returns(kPrefs, harray::create(std::u16string(u"from prefs")));
    // Restoring goes back to the built-in template without asking the preferences, even though the
    // host has an answer ready.
    Set::restoreRunNameTemplate(repo());
    EXPECT_EQ(Set::getRunNameTemplate(repo()), u"Run <run_index>: <model_name>");
    EXPECT_EQ(host.callCount(kPrefs), 0u);
}

TEST_F(RunNames, TheFirstTemplateIsFixedOnce) {
    inTransaction(repo(), [&] {
        Set::initializeDefaultRunNameTemplateAndShowAtTopFlag(u"first", true, repo());
        // The second call must change neither value: the template stays "first" and the flag stays
        // 1.
        Set::initializeDefaultRunNameTemplateAndShowAtTopFlag(u"second", false, repo());
    });
    EXPECT_EQ(Set::getRunNameTemplate(repo()), u"first");
    EXPECT_EQ(orderRecord().getPropertyInt32(strings::ShowAtTop), 1);
}

TEST_F(RunNames, TokensShowTheRunsValues) {
    // The time stamp is shown in local time, so the zone is fixed to make the expected text hold
    // on any machine. tzset makes the C library take up the new setting.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::unique_ptr<Set> baseline = newRun();
    baseline->setModel(u"base");
    const std::unique_ptr<Set> compareTo = newRun(false);
    compareTo->setName(u"other");
    const std::unique_ptr<Set> run = newRun();
    run->setBaselineSetID(baseline->getID());
    run->setCompareToSetID(compareTo->getID());
    // In UTC this is 5 March 2021, 14:03:09.
    run->setDate(1614952989.0);
    run->setSimMode("accel");

    struct Case {
        std::u16string stored;
        std::u16string shown;
    };
    const std::vector<Case> cases = {
        {u"<baseline> vs <compare_to>", u"Run 1: base vs other"},
        {u"<time_stamp>", u"05-Mar-2021 14:03:09"},
        {u"<sim_mode>/<Sim_Mode>", u"accel/<Sim_Mode>"},
        {u"#<run_index>", u"#2"},
    };
    for (const Case& c : cases) {
        run->setName(c.stored);
        EXPECT_EQ(run->getRunDisplayName(), c.shown);
    }
    EXPECT_EQ(run->getSetDisplayName(baseline->getID()), u"Run 1: base");
    // An ID that belongs to no run gives an empty name, not an error.
    EXPECT_EQ(run->getSetDisplayName(run->getID() + 1000), u"");
    compareTo->setName(u"<run_index>");
    EXPECT_EQ(compareTo->getRunDisplayName(), u"1");
}

TEST_F(RunNames, RunsThatNameEachOtherStopAtTheRunAlreadyShown) {
    const std::unique_ptr<Set> a = newRun();
    const std::unique_ptr<Set> b = newRun();
    a->setName(u"A(<baseline>)");
    b->setName(u"B(<baseline>|<compare_to>)");
    a->setBaselineSetID(b->getID());
    b->setBaselineSetID(a->getID());
    b->setCompareToSetID(b->getID());
    // Expanding A leads to B, whose baseline is A again and whose comparison run is B itself. Both
    // are already being shown, so they become empty and leave "B(|)" inside A. Without that stop
    // the expansion would recurse forever.
    EXPECT_EQ(a->getRunDisplayName(), u"A(B(|))");
    EXPECT_EQ(b->getRunDisplayName(), u"B(A()|)");
}

TEST_F(RunNames, LeavingTheInspectorsListsIsAnnouncedOnce) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kAppMoved);
    struct Case {
        Set::Application from;
        Set::Application to;
        bool notify;
        bool announced;
    };
    // A move is announced when it goes from kiv or KIVComparison to an application outside those
    // two, and only if notify is set. Moving between the two, moving in from outside, or staying
    // put is silent.
    const std::vector<Case> cases = {
        {Set::kiv, Set::CustomApp, true, true},       {Set::CustomApp, Set::kiv, true, false},
        {Set::kiv, Set::KIVComparison, true, false},  {Set::KIVComparison, Set::markwell, true, true},
        {Set::kiv, Set::CustomApp, false, false},     {Set::kiv, Set::kiv, true, false},
    };
    const std::unique_ptr<Set> run = newRun();
    for (const Case& c : cases) {
        // The starting application is set without notice and the record is cleared, so just the
        // move under test is counted.
        run->setApplication(c.from, false);
        host.clearCalls();
        run->setApplication(c.to, c.notify);
        EXPECT_EQ(run->getApplication(), c.to);
        const auto calls = host.callsTo(kAppMoved);
        ASSERT_EQ(calls.size(), c.announced ? 1u : 0u) << c.from << "->" << c.to;
        if (!c.announced) continue;
        ASSERT_EQ(calls[0].args.size(), 2u);
        EXPECT_EQ(hxGetScalarInt(calls[0].arg(0)), run->getID());
        // The announcement names the application being left, although the run already reports the
        // new one by now.
        EXPECT_EQ(harray::to_string(calls[0].arg(1)), Set::getStringFromApp(c.from));
        EXPECT_TRUE(calls[0].onMainThread);
    }
}

TEST_F(RunNames, AFailingAnnouncementStillMovesTheRun) {
    hostfn::RecordingInterpreter host;
    host.fails(kAppMoved, textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    const std::unique_ptr<Set> run = newRun();
    run->setApplication(Set::CustomApp, true);
    // The host's error does not reach the caller or undo the move, and the announcement is not
    // tried again.
    EXPECT_EQ(run->getApplication(), Set::CustomApp);
    EXPECT_EQ(host.callCount(kAppMoved), 1u);
}

}  // namespace
}  // namespace kivtest

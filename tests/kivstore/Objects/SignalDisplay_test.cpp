/*
 * Checks what a signal shows and where: its checked plots, line style and marker, plot
 * interpolation, hiding, and the static queries that collect checked or visible signals. The
 * fixture makes runs through Set and ties signals to them by run ID, so a run's application,
 * visibility and delete mark can decide whether a query returns its signals. Checking a signal can
 * also queue a request to a worker. That queue belongs to the shared KIVInstance, so the worker
 * tests empty it before they look for requests of their own.
 */
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pnfeature/Registry.hpp>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::Signal;
namespace strings = kiv::strings;

class SignalDisplay : public SignalTest {
protected:
    // A run of the application, shown or hidden.
    std::unique_ptr<Set> runOf(Set::Application application, bool shown = true) {
        std::unique_ptr<Set> run = newRun();
        run->setApplication(application, false);
        run->setVisible(shown);
        return run;
    }

    SignalPtr signalIn(const Set& run) {
        SignalPtr s = make();
        // The tie is the ID alone, so the caller's Set object may be destroyed straight after; a
        // test below passes a temporary run and still finds its signal.
        const int runID = run.getID();
        s->setParentSetID(&runID);
        return s;
    }

    SignalPtr checkedIn(const Set& run, std::vector<std::uint8_t> plots) {
        SignalPtr s = signalIn(run);
        s->setChecked(plots);
        return s;
    }

    // Taking the requests also removes them, and start and stop are replaced rather than added to:
    // the streaming test reuses both vectors and expects an empty start right after a filled one.
    static void drainWorkerRequests(std::vector<int>& start, std::vector<int>& stop) {
        std::vector<int> lists;
        kiv::KIVInstance::getInstance()->popRequestSignalAndDataListFromWorker(lists, start, stop);
    }
};

// Plot p sets bit (p - 1) mod 64, and plot 0 counts as plot 1. So {1, 3} gives 1 + 4 = 5, 64 sets
// the sign bit and gives INT64_MIN, and 65 wraps to bit 0 and reads back as 1. Duplicates merge,
// and the plots read back in ascending order.
TEST_F(SignalDisplay, PlotListsBecomeAMaskWithPlotZeroAsOneAndWrapAtSixtyFour) {
    struct Case {
        std::vector<std::uint8_t> plots;
        std::int64_t mask;
        std::vector<std::uint8_t> readBack;
    };
    const std::vector<Case> cases = {
        {{1, 3}, 5, {1, 3}}, {{0}, 1, {1}},       {{1}, 1, {1}},           {{65}, 1, {1}},
        {{}, 0, {}},         {{64}, INT64_MIN, {64}}, {{3, 3, 1}, 5, {1, 3}},
    };
    // One signal serves every case, so each call must replace the mask before it: after 5, {0} has
    // to leave 1, not 5.
    SignalPtr s = make();
    for (const Case& c : cases) {
        s->setChecked(c.plots);
        EXPECT_EQ(s->getImplObjectRef()->getPropertyInt64(strings::Checked), c.mask) << c.mask;
        EXPECT_EQ(s->getChecked(), c.readBack) << c.mask;
    }
}

TEST_F(SignalDisplay, AWorkerSignalAsksForItsDataOnceWhenShownAndStopsWhenHidden) {
    std::unique_ptr<Set> run = newRun();
    run->getObjectReference()->setPropertyInt32(strings::WorkerIsStreaming, 1);
    SignalPtr s = signalIn(*run);
    const int workerSignalID = 17;
    s->setWorkerSignalID(&workerSignalID);
    std::vector<int> start, stop;
    // Drops requests queued earlier, so that the first step sees its own alone.
    drainWorkerRequests(start, stop);

    struct Step {
        std::vector<std::uint8_t> plots;
        bool streaming;
        std::vector<int> start, stop;
    };
    // Requests follow the change between shown and hidden, not the call: the first step queues a
    // start, the third a stop, and the fourth, already hidden, queues nothing.
    const std::vector<Step> steps = {
        {{1}, true, {s->getID()}, {}},
        {{2, 4}, true, {}, {}},  // still shown: no second request
        {{}, false, {}, {s->getID()}},
        {{}, false, {}, {}},
    };
    for (const Step& step : steps) {
        s->setChecked(step.plots);
        drainWorkerRequests(start, stop);
        EXPECT_EQ(s->getIsActivelyStreamingFromWorker(), step.streaming) << step.plots.size();
        EXPECT_EQ(start, step.start) << step.plots.size();
        EXPECT_EQ(stop, step.stop) << step.plots.size();
    }
}

// Asking the worker takes a worker signal ID and a run that streams on a worker. Each signal here
// falls short in one way: noWorkerID has a streaming run but no ID, plainRunSignal has an ID but
// its run is not marked as streaming, and noRun has an ID but no run.
TEST_F(SignalDisplay, OnlyAWorkerSignalOfARunStreamingOnAWorkerAsksTheWorker) {
    std::unique_ptr<Set> workerRun = newRun();
    workerRun->getObjectReference()->setPropertyInt32(strings::WorkerIsStreaming, 1);
    std::unique_ptr<Set> plainRun = newRun();
    const int workerSignalID = 17;

    SignalPtr noWorkerID = signalIn(*workerRun);
    SignalPtr plainRunSignal = signalIn(*plainRun);
    plainRunSignal->setWorkerSignalID(&workerSignalID);
    SignalPtr noRun = make();
    noRun->setWorkerSignalID(&workerSignalID);

    std::vector<int> start, stop;
    drainWorkerRequests(start, stop);
    for (const SignalPtr& s : {noWorkerID, plainRunSignal, noRun}) {
        s->setChecked({1});
        EXPECT_FALSE(s->getIsActivelyStreamingFromWorker()) << s->getID();
    }
    drainWorkerRequests(start, stop);
    EXPECT_TRUE(start.empty());
    EXPECT_TRUE(stop.empty());
}

TEST_F(SignalDisplay, LineStyleAndMarkerTextsMapBothWaysAndUnknownsFallBack) {
    // The position in the array is the enum value, so both arrays must list their texts in enum
    // order; a value added in the middle of the enum shifts those after it.
    const std::vector<const char*> styles = {"-", "--", ":", "-."};
    for (std::size_t i = 0; i < styles.size(); ++i) {
        const auto style = static_cast<Signal::LineStyle>(i);
        EXPECT_EQ(Signal::getLineStyleFromEnum(style), styles[i]);
        EXPECT_EQ(Signal::getEnumFromLineStyle(styles[i]), style);
    }
    const std::vector<const char*> markers = {"none", "+", "o", "*", ".", "x", "s",
                                              "d",    "^", "v", ">", "<", "p", "h"};
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const auto marker = static_cast<Signal::Marker>(i);
        EXPECT_EQ(Signal::getMarkerFromEnum(marker), markers[i]);
        EXPECT_EQ(Signal::getEnumFromMarker(markers[i]), marker);
    }
    EXPECT_EQ(Signal::getLineStyleFromEnum(static_cast<Signal::LineStyle>(7)), "-");
    EXPECT_EQ(Signal::getLineStyleFromEnum(static_cast<Signal::LineStyle>(-1)), "-");
    EXPECT_EQ(Signal::getEnumFromLineStyle("=="), Signal::SOLID);
    // The 14 markers are numbered 0 to 13, so 14 is the first value past the end.
    EXPECT_EQ(Signal::getMarkerFromEnum(static_cast<Signal::Marker>(14)), "none");
    EXPECT_EQ(Signal::getMarkerFromEnum(static_cast<Signal::Marker>(-1)), "none");
    EXPECT_EQ(Signal::getEnumFromMarker("O"), Signal::NO_MARKER);
    EXPECT_EQ(Signal::getEnumFromMarker(""), Signal::NO_MARKER);
}

TEST_F(SignalDisplay, BulkCapableSettersKeepTheirValuesUntilTheCommit) {
    SignalPtr s = make();
    s->beginBulkPropertyUpdate();
    {
        // Every argument dies before the commit reads the values.
        const Signal::LineStyle style = Signal::DASH_DOT;
        // The bulk update has to hold copies: this pointer is to a local of the block, and the
        // string and vector below are temporaries gone at the end of their statements.
        s->setLineStyle(&style);
        s->setInterpMethod(std::string("LINEAR"));
        s->setChecked(std::vector<std::uint8_t>{2, 3});
    }
    s->commitBulkPropertyUpdate();
    EXPECT_EQ(s->getLineStyle(), Signal::DASH_DOT);
    EXPECT_EQ(s->getInterpMethod(), "linear");
    EXPECT_EQ(s->getChecked(), std::vector<std::uint8_t>({2, 3}));

    s->setLineWidth(3);
    s->setMarker(Signal::DIAMOND_MARKER);
    EXPECT_EQ(s->getLineWidth(), 3);
    EXPECT_EQ(s->getMarker(), Signal::DIAMOND_MARKER);
}

TEST_F(SignalDisplay, DataWithoutOrderIsPlottedAsHeldWhateverIsStored) {
    long enumType = 0;
    kiv::DataTypeUtil::createEnumDataType("Gear", {{1, "Low"}, {2, "High"}}, "int32", repo(), enumType);
    struct Case {
        const char* label;
        long typeID;
        const char* stored;
        const char* plotted;
    };
    long booleanType = 0, doubleType = 0, stringType = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::builtInDTypeId::Boolean, repo(), booleanType);
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::builtInDTypeId::Double, repo(), doubleType);
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::builtInDTypeId::String, repo(), stringType);
    // Enumeration, boolean and string data are plotted as zoh whatever method is stored. Double
    // data, and data without a type, keep the stored method, which comes back in lower case:
    // Linear is plotted as linear.
    const std::vector<Case> cases = {
        {"enumeration", enumType, "LINEAR", "zoh"}, {"boolean", booleanType, "linear", "zoh"},
        {"string", stringType, "none", "zoh"},      {"double", doubleType, "Linear", "linear"},
        {"no type", 0, "none", "none"},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        if (c.typeID != 0) s->setDataType(*repo().findObject(static_cast<std::int32_t>(c.typeID), strings::DataType));
        s->setInterpMethod(c.stored);
        EXPECT_EQ(s->getPlotAsInterpMethod(), c.plotted) << c.label;
    }
}

TEST_F(SignalDisplay, VisibleInTheInspectorTakesAShownRunOfTheInspectorAndAVisibleMode) {
    struct Case {
        const char* label;
        bool withRun;
        Set::Application application;
        bool runShown;
        int hide;
        std::u16string tmMode;
        bool visible;
    };
    // Each case expected to be invisible differs from the first in one respect, so one failing
    // condition is enough to hide the signal. Both "none" and the empty text count as a visible
    // mode.
    const std::vector<Case> cases = {
        {"kiv run", true, Set::kiv, true, 0, u"none", true},
        {"comparison run", true, Set::KIVComparison, true, 0, u"", true},
        {"ondulon run", true, Set::ondulon, true, 0, u"none", false},
        {"custom run", true, Set::CustomApp, true, 0, u"none", false},
        {"hidden run", true, Set::kiv, false, 0, u"none", false},
        {"hidden signal", true, Set::kiv, true, 1, u"none", false},
        {"resampled", true, Set::kiv, true, 0, u"resampled", false},
        {"domain signal", true, Set::kiv, true, 0, u"domainSignal", false},
        {"backup", true, Set::kiv, true, 0, u"preprocessBackup", false},
        {"no run", false, Set::kiv, true, 0, u"none", false},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        if (c.withRun) {
            std::unique_ptr<Set> run = runOf(c.application, c.runShown);
            const int runID = run->getID();
            s->setParentSetID(&runID);
        }
        s->setHideInKIV(&c.hide);
        s->getImplObjectRef()->setPropertyUString(strings::TmMode, c.tmMode);
        EXPECT_EQ(s->isVisibleInKIV(), c.visible) << c.label;
        EXPECT_EQ(s->getHideInKIV(), c.hide != 0) << c.label;
    }
}

TEST_F(SignalDisplay, HidingABusHidesEveryDescendantAndShowingItShowsThemAgain) {
    SignalPtr bus = make();
    SignalPtr inner = childOf(bus);
    SignalPtr innermost = childOf(inner);
    // Five descendants on three levels, some of them leaves and some with children, so hiding has
    // to reach beyond the direct children.
    const std::vector<SignalPtr> descendants = {childOf(bus), inner, childOf(inner), innermost, childOf(innermost)};
    SignalPtr bystander = make();
    SignalPtr bystanderChild = childOf(bystander);

    // Hide first, then show: the second pass starts from a fully hidden tree, so it proves that 0
    // is passed down as well.
    for (const int hide : {1, 0}) {
        bus->setHideInKIV(&hide);
        EXPECT_EQ(bus->getHideInKIV(), hide != 0);
        for (const SignalPtr& d : descendants) EXPECT_EQ(d->getHideInKIV(), hide != 0) << d->getID();
        EXPECT_FALSE(bystander->getHideInKIV());
        EXPECT_FALSE(bystanderChild->getHideInKIV());
    }
    // Hiding a leaf touches nothing else.
    const int hide = 1;
    descendants.back()->setHideInKIV(&hide);
    EXPECT_FALSE(innermost->getHideInKIV());
}

TEST_F(SignalDisplay, DefaultVisualTypeFollowsDimensionModeThenCollapse) {
    struct Case {
        std::int32_t dimMode;
        std::int32_t lazyExpand;
        const char* visual;
    };
    // Dimension mode 1 decides first: {1, 1} is vardims although the collapse flag alone would
    // give array. With mode 0, LazyExpand 1 gives array, while 0 and 2 both give std.
    const std::vector<Case> cases = {
        {0, 0, "std"}, {0, 1, "array"}, {0, 2, "std"}, {1, 1, "vardims"}, {1, 0, "vardims"},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        setInt(*s, strings::DimensionMode, c.dimMode);
        setInt(*s, strings::LazyExpand, c.lazyExpand);
        EXPECT_EQ(s->getDefaultVisualType(), c.visual) << c.dimMode << " " << c.lazyExpand;
    }
}

TEST_F(SignalDisplay, GroupingByDataHierarchyHidesComplexScalarsAndCollapsedMatricesUnderManualExpansion) {
    SignalPtr real = make();
    SignalPtr collapsed = make();
    setInt(*collapsed, strings::LazyExpand, 1);
    ComplexScalar scalar = complexBelow(SignalPtr());
    // A complex signal whose children are composites is a complex matrix.
    SignalPtr complexMatrix = make();
    setInt(*complexMatrix, strings::Complexity, 1);
    complexBelow(complexMatrix);

    // Without the feature value, the complex scalar is the one signal here to be hidden; the
    // complex matrix stays because its children are themselves composites.
    EXPECT_FALSE(real->hideWhenGroupingByDataHierarchy());
    EXPECT_FALSE(collapsed->hideWhenGroupingByDataHierarchy());
    EXPECT_TRUE(scalar.whole->hideWhenGroupingByDataHierarchy());
    EXPECT_FALSE(complexMatrix->hideWhenGroupingByDataHierarchy());
    {
        pnfeature::ScopedValue manual("KIVManualMatrixExpansion", 1);
        EXPECT_TRUE(collapsed->hideWhenGroupingByDataHierarchy());
        EXPECT_FALSE(real->hideWhenGroupingByDataHierarchy());
    }
}

TEST_F(SignalDisplay, CheckedSignalsInAPlotComeFromShownRunsOfTheApplication) {
    std::unique_ptr<Set> kivRun = runOf(Set::kiv);
    std::unique_ptr<Set> comparisonRun = runOf(Set::KIVComparison);
    std::unique_ptr<Set> otherRun = runOf(Set::ondulon);
    std::unique_ptr<Set> hiddenRun = runOf(Set::kiv, false);
    std::unique_ptr<Set> deletedRun = runOf(Set::kiv);
    deletedRun->getObjectReference()->setPropertyInt32(strings::MarkedForDelete, 1);

    // The queries below ask for plot 2. The signal in plots 2 and 5 counts; the ones checked in 5
    // alone or in no plot do not.
    const int inKiv = checkedIn(*kivRun, {2, 5})->getID();
    checkedIn(*kivRun, {5});
    checkedIn(*kivRun, {});
    const int inComparison = checkedIn(*comparisonRun, {2})->getID();
    const int inOther = checkedIn(*otherRun, {2})->getID();
    // The hidden and the deleted run each hold a signal in plot 2, and no case below expects
    // either, not even AllApplications.
    checkedIn(*hiddenRun, {2});
    checkedIn(*deletedRun, {2});

    struct Case {
        int application;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {Set::kiv, {inKiv}},
        {Set::AllKIV, {inKiv}},  // here AllKIV is the inspector's own runs only
        {Set::KIVComparison, {inComparison}},
        {Set::AllApplications, {inKiv, inComparison, inOther}},
        {Set::markwell, {}},
    };
    for (const Case& c : cases) {
        // The -1 stands for ids the caller already had: the query appends to the vector and does
        // not clear it.
        std::vector<int> ids = {-1};
        Signal::getCheckedSignalsInPlot(ids, 2, c.application, repo());
        std::vector<int> expected = {-1};
        expected.insert(expected.end(), c.ids.begin(), c.ids.end());
        EXPECT_EQ(ids, expected) << c.application;
    }
}

TEST_F(SignalDisplay, AllCheckedSignalsLeaveOutDeletedAndPriorOverwrittenRunsAndFilterByApplicationName) {
    std::map<Set::Application, int> byApp;
    for (const Set::Application app : {Set::kiv, Set::ondulon, Set::KIVComparison, Set::QTRRun,
                                       Set::QTRComparisonRun, Set::CustomApp, Set::markwell}) {
        std::unique_ptr<Set> run = runOf(app);
        byApp[app] = checkedIn(*run, {1})->getID();
        checkedIn(*run, {});
    }
    // A hidden run still counts; deleted and prior overwritten ones do not.
    const int inHidden = checkedIn(*runOf(Set::kiv, false), {1})->getID();
    std::unique_ptr<Set> deleted = runOf(Set::kiv);
    deleted->getObjectReference()->setPropertyInt32(strings::MarkedForDelete, 1);
    checkedIn(*deleted, {1});
    std::unique_ptr<Set> prior = runOf(Set::kiv);
    prior->getObjectReference()->setPropertyInt32(strings::PriorOverwrittenRun, 1);
    checkedIn(*prior, {1});
    SignalPtr otherInstance = checkedIn(*runOf(Set::kiv), {1});
    // The run is shown and the signal checked, but the instance ID of 7 keeps it out of every list
    // below.
    otherInstance->setInstanceID(7);

    struct Case {
        std::string application;
        std::vector<int> ids;
    };
    // The ids stand in order of creation. AllKIV is wider here than in getCheckedSignalsInPlot: it
    // takes in the comparison and markwell runs, and leaves out ondulon, the two QTR runs and
    // CustomApp.
    const std::vector<Case> cases = {
        {"", {byApp[Set::kiv], byApp[Set::ondulon], byApp[Set::KIVComparison], byApp[Set::QTRRun],
              byApp[Set::QTRComparisonRun], byApp[Set::CustomApp], byApp[Set::markwell], inHidden}},
        // Every run but those of the other tools.
        {"AllKIV", {byApp[Set::kiv], byApp[Set::KIVComparison], byApp[Set::markwell], inHidden}},
        {"ondulon", {byApp[Set::ondulon]}},
        {"kivcomparison", {byApp[Set::KIVComparison]}},
        // A name of no application counts as kiv.
        {"nonsense", {byApp[Set::kiv], inHidden}},
    };
    for (const Case& c : cases) {
        Refs out;
        Signal::getAllCheckedSignals(repo(), out, c.application);
        EXPECT_EQ(idsOf(out), c.ids) << c.application;
        for (kiv::ObjectRef& ref : out) EXPECT_EQ(ref.getObjectType(), "Signal");
    }
}

TEST_F(SignalDisplay, VisibleSignalsByQueryTypeReplaceEntriesOfTheSameId) {
    // The run belongs to ondulon, whose signals isVisibleInKIV refuses, yet they are listed here:
    // this query does not limit itself to the inspector's own runs.
    std::unique_ptr<Set> shown = runOf(Set::ondulon);
    const int shownID = shown->getID();
    SignalPtr top = signalIn(*shown);
    SignalPtr leaf = childOf(top);
    leaf->setParentSetID(&shownID);
    SignalPtr loneTop = signalIn(*shown);
    signalIn(*runOf(Set::kiv, false));
    make();

    struct Case {
        int queryType;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {Set::TopQuery, {top->getID(), loneTop->getID()}},
        {Set::LeafQuery, {leaf->getID(), loneTop->getID()}},
        {Set::AllQuery, {top->getID(), leaf->getID(), loneTop->getID()}},
    };
    const SignalPtr stale = make();
    // The map starts with stale under top's ID. TopQuery and AllQuery find top and must overwrite
    // it; LeafQuery does not, so stale is still there afterwards and is skipped when the ids are
    // gathered.
    for (const Case& c : cases) {
        // An entry already there is replaced only when the query finds its id.
        std::map<int, SignalPtr> out = {{top->getID(), stale}};
        repo().runSafeTransaction([&] { Signal::getVisibleSignals(out, c.queryType, repo()); });
        std::vector<int> ids;
        for (const auto& entry : out) {
            ASSERT_TRUE(entry.second);
            if (entry.second == stale) continue;
            ids.push_back(entry.first);
            EXPECT_EQ(entry.second->getID(), entry.first);
        }
        // A map is walked in ascending key order, so the expected lists rely on IDs that grow in
        // order of creation: top, leaf, loneTop.
        EXPECT_EQ(ids, c.ids) << c.queryType;
    }
}

}  // namespace
}  // namespace kivtest

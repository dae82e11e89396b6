/*
 * Checks how signals are created, coloured, wrapped by class name and looked up by id. Tests
 * mostly make a signal through the fixture, change properties directly on its row, and then
 * compare what the static functions of Signal return for its id. The position in the colour
 * palette and the registered classes are static state shared between tests, so tests that depend
 * on colours reset the position first. The lookups differ in what they accept and in what they do
 * to the output pointer on failure, and the tests pin both down.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// A class that a client registers for rows of its class name.
class ProbeSignal : public Signal {
public:
    explicit ProbeSignal(std::unique_ptr<kiv::ObjectRef> row, int maker) : Signal(std::move(row)), maker(maker) {}
    // Number of the registration whose wrapper built this object. It lives only in memory, so it
    // shows which of two wrappers ran.
    int maker;
};

// The number is captured by value, so the returned wrapper stays usable after this call has ended.
Signal::Wrapper probeWrapper(int maker) {
    return [maker](std::unique_ptr<kiv::ObjectRef> row) {
        return std::unique_ptr<Signal>(new ProbeSignal(std::move(row), maker));
    };
}

// Gives a null signal. The test that registers it reads existing rows back, so the objects it sees
// can only come from the wrapper half of the pair.
Signal::Maker noMaker() {
    return [](kiv::ObjectManager&) { return boost::shared_ptr<Signal>(); };
}

using SignalLifecycle = SignalTest;

TEST_F(SignalLifecycle, NewSignalAfterResetColorsHasTheCreationDefaultsAndTheNullType) {
    // Creation takes the next palette colour, so the position must be back at the start before the
    // first signal for the two to get colours 0 and 1.
    Signal::resetColors();
    SignalPtr first = make();
    SignalPtr second = make();
    kiv::ObjectRef& row = *first->getImplObjectRef();

    EXPECT_EQ(row.getPropertyStdString(strings::InterpSetting), "zoh");
    EXPECT_EQ(row.getPropertyStdString(strings::TimeAlignmentMethod), "union");
    EXPECT_EQ(row.getPropertyInt64(strings::InstanceID), kInstance);
    EXPECT_EQ(row.getPropertyInt32(strings::LineStyle), 0);
    std::vector<char> color;
    row.getPropertyBlob(strings::Color, color);
    EXPECT_EQ(color.size(), 24u);
    EXPECT_EQ(first->getColor(), Signal::getDefaultKIVColors()[0]);
    EXPECT_EQ(second->getColor(), Signal::getDefaultKIVColors()[1]);

    std::unique_ptr<kiv::ObjectRef> type;
    row.getPropertyObject(strings::DataTypeID, type, strings::DataType);
    // Stops the test before the row is dereferenced.
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getPropertyStdString(strings::Classification), "Null");
    // The Null row is shared, and a signal of the Null type has no type.
    std::unique_ptr<kiv::ObjectRef> secondType;
    second->getImplObjectRef()->getPropertyObject(strings::DataTypeID, secondType, strings::DataType);
    ASSERT_TRUE(secondType);
    EXPECT_EQ(secondType->getObjectID(), type->getObjectID());
    EXPECT_FALSE(first->getDataType());

    EXPECT_EQ(first->getElementType(), "Signal");
    EXPECT_EQ(first->getCheckSum(), 0);
    EXPECT_EQ(first->getORQObjectRef().getID(), first->getID());
    EXPECT_EQ(first->getImplObjectManager(), &repo());
}

TEST_F(SignalLifecycle, EntriesGivenAtCreationFollowTheDefaultsAndLeaveTheTypeToTheCaller) {
    // The specs below are given the addresses of these values, so the values are named variables
    // that outlive the constructor call.
    const std::int32_t order = 7;
    const std::string className = "kivtest.Given";
    const std::vector<kiv::PropertySpec> entries = {
        kiv::PropertySpec(strings::OrderIndex, &order, kiv::PropInt32),
        kiv::PropertySpec(strings::SignalClassName, &className, kiv::PropStdString),
    };
    // Built with the constructor that takes entries and not with make(), because the given entries
    // change what is set up: the defaults still apply, but no data type is linked.
    Signal s(repo(), entries);
    kiv::ObjectRef& row = *s.getImplObjectRef();
    EXPECT_EQ(row.getPropertyInt32(strings::OrderIndex), 7);
    EXPECT_EQ(row.getPropertyStdString(strings::SignalClassName), className);
    // The interpolation setting and the instance id are not among the entries, so they show that
    // giving entries adds to the defaults and does not replace them.
    EXPECT_EQ(row.getPropertyStdString(strings::InterpSetting), "zoh");
    EXPECT_EQ(row.getPropertyInt64(strings::InstanceID), kInstance);
    std::unique_ptr<kiv::ObjectRef> type;
    row.getPropertyObject(strings::DataTypeID, type, strings::DataType);
    EXPECT_FALSE(type);
}

TEST_F(SignalLifecycle, PaletteCyclesThroughItsFourteenColoursFromTheFirst) {
    const std::vector<Signal::RGBColor>& palette = Signal::getDefaultKIVColors();
    ASSERT_EQ(palette.size(), 14u);
    Signal::resetColors();
    // Fifteen draws from fourteen colours, so the last one, at index 14, has to wrap round to
    // palette[0].
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(Signal::getNextColor(), palette[i % 14]) << i;
    // After fifteen draws the next colour would be palette[1], so getting palette[0] below proves
    // the reset and not another wrap.
    Signal::resetColors();
    EXPECT_EQ(Signal::getNextColor(), palette[0]);
}

TEST_F(SignalLifecycle, ColoursOutsideZeroToOneAreRefusedAndLeaveTheStoredColour) {
    SignalPtr s = make();
    const Signal::RGBColor accepted(0, 0, 1);
    s->setColor(accepted);
    EXPECT_EQ(s->getColor(), accepted);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One value above the range, one below it and a NaN. A NaN compares false with everything, so
    // a test for "below 0 or above 1" would let it through.
    for (const Signal::RGBColor& refused : {Signal::RGBColor(0, 0, 1.5), Signal::RGBColor(-0.1, 0, 0),
                                            Signal::RGBColor(nan, 0, 0)}) {
        EXPECT_EQ(raisedId([&] { s->setColor(refused); }), "kivstore:kvr:InvalidColor");
        // Checked after each refusal, so that a partly written colour would show up with the value
        // that caused it.
        EXPECT_EQ(s->getColor(), accepted);
    }
}

TEST_F(SignalLifecycle, RowsComeBackAsTheClassTheirClassNameRegisters) {
    Signal::registerSignalCreator("kivtest.Probe", noMaker(), probeWrapper(1));
    // A second registration of the name replaces the first pair.
    Signal::registerSignalCreator("kivtest.Probe", noMaker(), probeWrapper(2));

    // The cases are a registered name, a name nobody registered and an empty name. The last two
    // fall back to a plain Signal.
    struct Case {
        const char* className;
        bool probe;
    };
    const std::vector<Case> cases = {{"kivtest.Probe", true}, {"kivtest.Unknown", false}, {"", false}};
    for (const Case& c : cases) {
        SignalPtr s = make();
        s->setClassNameProperty(c.className);
        EXPECT_EQ(Signal::getClassNameProperty(s), c.className);

        // The same row is read back by id, by row reference and by lookupSignal, and the three
        // ways must agree on the class.
        std::unique_ptr<Signal> byID = Signal::getSignalFromID(repo(), s->getID());
        ASSERT_TRUE(byID) << c.className;
        EXPECT_EQ(byID->getID(), s->getID());
        const ProbeSignal* probe = dynamic_cast<const ProbeSignal*>(byID.get());
        EXPECT_EQ(probe != nullptr, c.probe) << c.className;
        if (probe) {
            // Maker 2 shows that the second registration won.
            EXPECT_EQ(probe->maker, 2);
        } else {
            // A failed cast only rules out ProbeSignal. Comparing the dynamic type through a
            // reference shows that the object is exactly a Signal.
            const Signal& plain = *byID;
            EXPECT_EQ(typeid(plain), typeid(Signal)) << c.className;
        }

        std::unique_ptr<Signal> byRef = Signal::getSignalFromObjRef(repo().findObject(s->getID(), strings::Signal));
        EXPECT_EQ(dynamic_cast<const ProbeSignal*>(byRef.get()) != nullptr, c.probe) << c.className;

        SignalPtr looked;
        ASSERT_TRUE(Signal::lookupSignal(s->getID(), looked, repo()));
        EXPECT_EQ(dynamic_cast<const ProbeSignal*>(looked.get()) != nullptr, c.probe) << c.className;
    }
    // A null signal gives an empty class name and raises nothing.
    EXPECT_EQ(Signal::getClassNameProperty(SignalPtr()), "");
}

TEST_F(SignalLifecycle, IdsWithoutARowGiveNoSignal) {
    SignalPtr s = make();
    // Far enough above the newest id that no row made in this test can have it.
    const int missing = s->getID() + 1000;
    EXPECT_FALSE(Signal::getSignalFromID(repo(), missing));
    EXPECT_FALSE(Signal::getSignalFromID(repo(), 0));
    EXPECT_FALSE(Signal::getSignalFromObjRef(nullptr));
    // Starts out holding a real signal, to show that a failed lookupSignal clears the pointer. A
    // failed lookupVisibleSignal leaves it as it was.
    SignalPtr out = s;
    EXPECT_FALSE(Signal::lookupSignal(missing, out, repo()));
    EXPECT_FALSE(out);
}

TEST_F(SignalLifecycle, SignalIsFoundByItsIdAloneThroughTheRebuiltDirectory) {
    SignalPtr s = make();
    // Creation writes no directory row: the first id-only lookup rebuilds it.
    for (const auto& entry : directoryRows(repo())) EXPECT_NE(entry.first, s->getID());
    bool found = false;
    std::unique_ptr<kiv::ObjectRef> row = repo().findObject(s->getID(), "", found);
    ASSERT_TRUE(found);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->getObjectType(), strings::Signal);
    // The wrapper takes over the row, so the local pointer must not be used after this.
    std::unique_ptr<Signal> wrapped = Signal::getSignalFromObjRef(std::move(row));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->getID(), s->getID());
    EXPECT_EQ(wrapped->getImplObjectRef()->getPropertyStdString(strings::InterpSetting), "zoh");
}

TEST_F(SignalLifecycle, VisibleLookupSkipsSignalsWithoutAShownRunAndLeavesOutAlone) {
    struct Case {
        const char* what;
        std::int32_t visible;  // stored inverted: 1 hides the run
        std::int32_t marked;
        bool withRun;
        bool found;
    };
    const std::vector<Case> cases = {
        {"shown run", 0, 0, true, true},
        {"hidden run", 1, 0, true, false},
        {"run marked for delete", 0, 1, true, false},
        {"no run", 0, 0, false, false},
    };
    // Stands in the output pointer before each lookup, so an unwanted write on failure can be
    // noticed.
    SignalPtr sentinel = make();
    for (const Case& c : cases) {
        std::unique_ptr<kiv::Set> run = newRun();
        run->getObjectReference()->setPropertyInt32(strings::Visible, c.visible);
        run->getObjectReference()->setPropertyInt32(strings::MarkedForDelete, c.marked);
        SignalPtr s = make();
        // Each case makes a run, but in the "no run" case the signal is not linked to it, which is
        // enough to hide the signal.
        if (c.withRun) setInt(*s, strings::FK_SetID, run->getID());
        SignalPtr out = sentinel;
        EXPECT_EQ(Signal::lookupVisibleSignal(s->getID(), out, repo()), c.found) << c.what;
        EXPECT_EQ(out->getID(), c.found ? s->getID() : sentinel->getID()) << c.what;
    }
    // Zero, a negative id and an id without a row all fail the same way. Here the pointer itself
    // is compared, not just the id.
    for (const int id : {0, -1, sentinel->getID() + 1000}) {
        SignalPtr out = sentinel;
        EXPECT_FALSE(Signal::lookupVisibleSignal(id, out, repo())) << id;
        EXPECT_EQ(out, sentinel);
    }
}

TEST_F(SignalLifecycle, ValidIdsNameSignalsOfThisInstanceWithoutRunOrOfAShownRun) {
    std::unique_ptr<kiv::Set> shown = newRun();
    std::unique_ptr<kiv::Set> hidden = newRun();
    hidden->setVisible(false);
    // A signal without a run is valid here, although lookupVisibleSignal refuses it. Code that
    // swaps one check for the other changes the result for such signals.
    struct Case {
        const char* what;
        int runID;
        std::int64_t instance;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"no run", 0, kInstance, true},
        {"shown run", shown->getID(), kInstance, true},
        {"hidden run", hidden->getID(), kInstance, false},
        {"other instance", 0, kInstance + 1, false},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        // A run id of 0 stands for no run.
        setInt(*s, strings::FK_SetID, c.runID);
        s->setInstanceID(c.instance);
        EXPECT_EQ(Signal::isValidSignalID(s->getID(), repo()), c.valid) << c.what;
    }
    EXPECT_FALSE(Signal::isValidSignalID(0, repo()));
    EXPECT_FALSE(Signal::isValidSignalID(shown->getID() + 1000, repo()));
}

TEST_F(SignalLifecycle, RunOfASignalIsTheRowItsRunIdNames) {
    std::unique_ptr<kiv::Set> run = newRun();
    SignalPtr s = make();
    // A new signal belongs to no run until its run id is written, so the result is null here.
    EXPECT_FALSE(s->getRun());
    setInt(*s, strings::FK_SetID, run->getID());
    std::unique_ptr<kiv::Set> found = s->getRun();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getID(), run->getID());
}

TEST_F(SignalLifecycle, SignalMadeWhileTheInstanceIsClosedHasNoRowAndRaisesInternalError) {
    // Must come before the signal is constructed: with the instance closed the constructor doesn't
    // raise, but leaves the object without a row.
    kiv::KIVInstance::getInstance()->uninit();
    Signal s(repo());
    EXPECT_EQ(s.getImplObjectRef(), nullptr);
    EXPECT_EQ(s.getObjectReference(), nullptr);
    // The error comes with the first use that needs the row, for reads and writes alike, while the
    // two accessors above just return null.
    EXPECT_EQ(raisedId([&] { s.getID(); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(raisedId([&] { s.setName(u"x"); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(raisedId([&] { s.getDimensions(); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(raisedId([&] { s.getParentSetID(); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(raisedId([&] { s.getParentSet(); }), "kivstore:kvr:InternalError");
}

TEST_F(SignalLifecycle, SignalWithoutSamplesHasAClearedRange) {
    SignalPtr s = make();
    const kiv::SignalDataRange empty = s->getDataRange();
    // A start above the end marks a range that holds nothing. The value and frequency ranges begin
    // at the largest double for the same purpose.
    EXPECT_GT(empty.timeRange.first, empty.timeRange.second);
    EXPECT_EQ(empty.valueRange.first, std::numeric_limits<double>::max());
    EXPECT_EQ(empty.frequencyRange.first, std::numeric_limits<double>::max());
    EXPECT_FALSE(empty.flag);
}

}  // namespace
}  // namespace kivtest

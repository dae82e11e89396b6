/*
 * Checks what the repair run after loading a session does to complex signals stored as separate
 * real and imaginary parts. Four runs receive the same set of signal forms but differ in
 * application, in support for composite values and in the instance their signals belong to. One
 * static call then goes over the whole repository, and the loop afterwards compares each run with
 * what its case allows. The setup must be complete before that call, because it takes no run as
 * argument.
 */
#include <gtest/gtest.h>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/runpak/MainRepositoryFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::Signal;
namespace strings = kiv::strings;
using SignalPtr = boost::shared_ptr<Signal>;

// Builds the stored forms through property writes on signal rows, so that the repair meets them as
// it would after a load.
class ComplexRepairAfterLoad : public MainRepositoryTest {
protected:
    // The stored forms of complex values the repair tells apart, in one run.
    struct Loaded {
        // A complex scalar whose imaginary part holds data and is plotted:
        // shown as is where the variant takes complex values, else split.
        SignalPtr shownWhole, shownReal, shownImag;
        // Like the shown group, with plotted data in the imaginary part, but without a time mode
        // of its own; after the repair its members are real signals.
        SignalPtr splitWhole, splitReal, splitImag;
        // An imaginary part without data: nothing to do.
        SignalPtr emptyWhole, emptyReal, emptyImag;
        // A real part whose imaginary sibling was not stored.
        SignalPtr loneWhole, loneReal;
        // Interleaved in one leaf: no parts to recreate.
        SignalPtr interleaved;
    };

    Loaded loadedInto(const Set& run) {
        const int runID = run.getID();
        Loaded l;
        complexParts(runID, l.shownWhole, &l.shownReal, &l.shownImag);
        complexParts(runID, l.splitWhole, &l.splitReal, &l.splitImag);
        complexParts(runID, l.emptyWhole, &l.emptyReal, &l.emptyImag);
        // The null pointer leaves the imaginary part out, which is the gap the repair has to fill.
        complexParts(runID, l.loneWhole, &l.loneReal, nullptr);
        l.interleaved = signalOf(runID);
        // Complexity is set but no child is made, which distinguishes this form from a composite
        // one.
        setInt(*l.interleaved, strings::Complexity, 1);
        // The time mode of the imaginary part is the one difference between the shown and the
        // split group, so it alone decides between keeping the complex form and splitting it.
        l.shownImag->getImplObjectRef()->setPropertyUString(strings::TmMode, u"none");
        // The part without data is checked too. Its plot mark surviving the repair then shows that
        // missing data, not a missing mark, kept it out.
        for (const SignalPtr& imag : {l.shownImag, l.splitImag, l.emptyImag}) imag->setChecked({1});
        // A last chunk index above zero stands for stored data; no chunk is written.
        for (const SignalPtr& imag : {l.shownImag, l.splitImag}) setInt(*imag, strings::LastChunkIndex, 1);
        return l;
    }

    void moveToInstance(const Loaded& l, std::int64_t instance) {
        for (const SignalPtr& s : {l.shownWhole, l.shownReal, l.shownImag, l.splitWhole, l.splitReal, l.splitImag,
                                   l.emptyWhole, l.emptyReal, l.emptyImag, l.loneWhole, l.loneReal, l.interleaved}) {
            // Moves whole signals and parts alike, so no member of the group still belongs to the
            // current instance.
            s->getImplObjectRef()->setPropertyInt64(strings::InstanceID, instance);
        }
    }

    static std::int32_t getInt(const Signal& s, const std::string& property) {
        return s.getImplObjectRef()->getPropertyInt32(property);
    }

    // Gives the children in the order getChildren lists them; the check of the lone group relies
    // on the original real part coming first.
    static std::vector<int> childIDs(const Signal& parent) {
        boost::ptr_vector<kiv::ObjectRef> children;
        parent.getChildren(children);
        std::vector<int> ids;
        for (kiv::ObjectRef& child : children) ids.push_back(child.getObjectID());
        return ids;
    }

private:
    SignalPtr signalOf(int runID) {
        SignalPtr s(new Signal(repo()));
        s->setParentSetID(&runID);
        return s;
    }

    // A complex signal with a source row and its parts below it.
    void complexParts(int runID, SignalPtr& whole, SignalPtr* real, SignalPtr* imag) {
        // Makes the parent first because both parts are hung below it; a null real or imag pointer
        // skips that part.
        whole = signalOf(runID);
        setInt(*whole, strings::Complexity, 1);
        whole->createSignalSource();
        whole->setName(u"z");
        // False comes first, so the real part is made before the imaginary one.
        for (const bool imaginary : {false, true}) {
            SignalPtr* part = imaginary ? imag : real;
            if (!part) continue;
            *part = signalOf(runID);
            (*part)->setParent(whole);
            // The parts carry the complex mark as well as their parent. What tells them apart is
            // the flag on the next line, and a split has to reset both.
            setInt(**part, strings::Complexity, 1);
            setInt(**part, strings::IsImagPartOfComplex, imaginary ? 1 : 0);
        }
    }

    static void setInt(Signal& s, const std::string& property, std::int32_t value) {
        s.getImplObjectRef()->setPropertyInt32(property, value);
    }
};

TEST_F(ComplexRepairAfterLoad, RepairsOnlyThisInstancesSignalsInRunsStoringCompositeComplexValues) {
    struct Case {
        const char* what;
        Set::Application application;
        // Matters for the custom application; the inspector run is repaired with this set to
        // false.
        bool supportsComposite;
        // Moves the run's signals to an instance id that is not the repository's own.
        bool otherInstance;
        bool repaired;
    };
    const std::vector<Case> cases = {
        {"inspector run", Set::kiv, false, false, true},
        {"custom run storing composite complex values", Set::CustomApp, true, false, true},
        {"custom run without composite complex values", Set::CustomApp, false, false, false},
        {"signals of another instance", Set::kiv, false, true, false},
    };
    // Runs and loaded signals are kept in step by index, since the checks need the run ids and
    // signals long after the setup loop.
    std::vector<std::unique_ptr<Set>> runs;
    std::vector<Loaded> loaded;
    for (const Case& c : cases) {
        runs.push_back(newRun());
        runs.back()->setApplication(c.application, false);
        runs.back()->setSupportsCompositeComplex(c.supportsComposite);
        loaded.push_back(loadedInto(*runs.back()));
        // One more than the current id is enough to make the signals foreign; the run itself is
        // left as it is.
        if (c.otherInstance) moveToInstance(loaded.back(), static_cast<std::int64_t>(repo().getInstanceID()) + 1);
    }

    // A raised error ends the test here, since the checks below would only report follow-up
    // failures.
    ASSERT_EQ(raisedId([] { Set::updateAfterLoadedSessionForComplexInterleave(); }), kNothingRaised);

    const std::vector<std::uint8_t> plotted = {1};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const bool repaired = cases[i].repaired;
        const Loaded& l = loaded[i];

        // In the shown group the repair takes the plot mark off the imaginary part, while the
        // three signals remain complex in every case.
        EXPECT_EQ(l.shownImag->getChecked().empty(), repaired);
        for (const SignalPtr& s : {l.shownWhole, l.shownReal, l.shownImag}) {
            EXPECT_EQ(s->getComplexity(), kiv::COMPLEX_SIGNAL);
        }

        for (const SignalPtr& s : {l.splitWhole, l.splitReal, l.splitImag}) {
            // In the split group all three members change together, the parent included; where no
            // repair applies they keep the complex mark.
            EXPECT_EQ(s->getComplexity(), repaired ? kiv::REAL_SIGNAL : kiv::COMPLEX_SIGNAL);
        }
        // Once split, the former imaginary part is an ordinary real signal and must lose the flag.
        EXPECT_EQ(l.splitImag->getIsImagPartOfComplex(), !repaired);

        // The group without data must come out the same in all four runs, mark, children and
        // complexity.
        EXPECT_EQ(l.emptyImag->getChecked(), plotted);
        EXPECT_EQ(childIDs(*l.emptyWhole).size(), 2u);
        EXPECT_EQ(l.emptyImag->getComplexity(), kiv::COMPLEX_SIGNAL);

        const std::vector<int> loneParts = childIDs(*l.loneWhole);
        // A repaired run has the missing imaginary part added below the parent; otherwise the real
        // part remains alone. ASSERT guards the front() and back() calls that follow.
        ASSERT_EQ(loneParts.size(), repaired ? 2u : 1u);
        EXPECT_EQ(loneParts.front(), l.loneReal->getID());
        if (repaired) {
            const std::unique_ptr<Signal> imag = Signal::getSignalFromID(repo(), loneParts.back());
            ASSERT_TRUE(imag);
            EXPECT_TRUE(imag->getIsImagPartOfComplex());
            // The added part must belong to the same run as its parent, or queries by run would
            // miss it.
            EXPECT_EQ(getInt(*imag, strings::FK_SetID), runs[i]->getID());
        }

        // Having no children is not a gap for an interleaved signal, so nothing may be created
        // below it.
        EXPECT_TRUE(childIDs(*l.interleaved).empty());
        EXPECT_EQ(l.interleaved->getComplexity(), kiv::COMPLEX_SIGNAL);
    }
}

}  // namespace
}  // namespace kivtest

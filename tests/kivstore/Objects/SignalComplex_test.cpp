/*
 * Checks how a complex value, held as a parent signal with a real and an imaginary child, is
 * recognised, formatted, marked, split and repaired. The three rows come from complexBelow(), or
 * from complexInRun() when the answer also depends on the settings of a run. Many expectations
 * turn on which row is asked, since the real part answers for the pair while the whole and the
 * imaginary part are refused or say no. Some states are written straight into the properties, and
 * after a split the parts are loaded again by id before their names are read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// Adds runs to the shared fixture, because whether a real part stands for a composite value can
// depend on the application and the composite setting of its run.
class SignalComplex : public SignalTest {
protected:
    // A complex scalar whose three rows belong to a run of the application.
    ComplexScalar complexInRun(kiv::Set::Application application, bool supportsComposite) {
        runs_.push_back(newRun());
        runs_.back()->setApplication(application, false);
        runs_.back()->setSupportsCompositeComplex(supportsComposite);
        ComplexScalar c = complexBelow(SignalPtr());
        // All three rows join the run, so a question put to any of them meets the same run
        // settings.
        for (const SignalPtr& s : {c.whole, c.real, c.imag}) setInt(*s, strings::FK_SetID, runs_.back()->getID());
        return c;
    }

private:
    // Keeps the runs alive for the whole test, since complexInRun() hands back only the signals.
    std::vector<std::unique_ptr<kiv::Set>> runs_;
};

TEST_F(SignalComplex, ComplexityAndImaginaryMarkReadBack) {
    SignalPtr s = make();
    EXPECT_EQ(s->getComplexity(), kiv::REAL_SIGNAL);
    const kiv::complexity complexValue = kiv::COMPLEX_SIGNAL;
    s->setComplexity(&complexValue);
    EXPECT_EQ(s->getComplexity(), kiv::COMPLEX_SIGNAL);
    s->setIsImagPartOfComplex(true);
    EXPECT_TRUE(s->getIsImagPartOfComplex());
    // The mark is stored as an integer, and 3 must read as true as well, so a getter that compared
    // with 1 would fail here.
    setInt(*s, strings::IsImagPartOfComplex, 3);
    EXPECT_TRUE(s->getIsImagPartOfComplex());
}

TEST_F(SignalComplex, MagnitudeAndPhaseOnlyOnTheRealPartOfACompositeComplexValue) {
    // The composite setting is off on purpose: a run of this application qualifies without it.
    const ComplexScalar c = complexInRun(kiv::Set::kiv, false);
    const kiv::ComplexCoordSystem magPhase = kiv::COMPLEX_MAG_PHASE;
    const kiv::ComplexCoordSystem realImag = kiv::COMPLEX_REAL_IMAG;
    SignalPtr real = make();
    struct Case {
        const char* what;
        SignalPtr signal;
    };
    // Each refusal must also leave the format as it was, so the check for the error is followed by
    // a read of the old value.
    for (const Case& refused : std::vector<Case>{{"real signal", real},
                                                 {"complex signal with children", c.whole},
                                                 {"imaginary part", c.imag}}) {
        EXPECT_EQ(raisedId([&] { refused.signal->setComplexCoordSystem(&magPhase); }),
                  "kivstore:kvr:ComplexFormatOnRealSignal")
            << refused.what;
        EXPECT_EQ(refused.signal->getComplexCoordSystem(), kiv::COMPLEX_REAL_IMAG) << refused.what;
    }
    // Only magnitude and phase is refused on a real signal; setting real and imaginary raises
    // nothing.
    real->setComplexCoordSystem(&realImag);

    // The 2 is asserted first so that the 0 afterwards is known to come from the format change and
    // not from the starting state.
    ASSERT_EQ(getInt(*c.real, strings::MinMaxDirectReadOkay), 2);
    c.real->setComplexCoordSystem(&magPhase);
    EXPECT_EQ(c.real->getComplexCoordSystem(), kiv::COMPLEX_MAG_PHASE);
    EXPECT_EQ(getInt(*c.real, strings::MinMaxDirectReadOkay), 0);
}

TEST_F(SignalComplex, RealPartOfACompositeComplexValueNeedsARunThatStoresPartsTogetherOrACollapse) {
    struct Case {
        const char* what;
        kiv::Set::Application application;
        bool supportsComposite;
        std::int32_t lazyExpand;
        bool withRunCheck;
    };
    // With the run check on, any one of three conditions is enough: the application, the composite
    // setting or a LazyExpand of 1. The third row has none of them and is the only one to fail.
    const std::vector<Case> cases = {
        {"inspector run", kiv::Set::kiv, false, 0, true},
        {"run supporting composite complex", kiv::Set::CustomApp, true, 0, true},
        {"other run", kiv::Set::CustomApp, false, 0, false},
        {"collapsed, other run", kiv::Set::CustomApp, false, 1, true},
    };
    for (const Case& c : cases) {
        const ComplexScalar s = complexInRun(c.application, c.supportsComposite);
        setInt(*s.real, strings::LazyExpand, c.lazyExpand);
        // Without the run check the signal's own state decides, so the answer is the same in every
        // row of the table.
        EXPECT_TRUE(s.real->getImpl()->isRealPartOfCompositeComplex(false)) << c.what;
        EXPECT_EQ(s.real->getImpl()->isRealPartOfCompositeComplex(true), c.withRunCheck) << c.what;
        EXPECT_FALSE(s.imag->getImpl()->isRealPartOfCompositeComplex(false)) << c.what;
        EXPECT_FALSE(s.whole->getImpl()->isRealPartOfCompositeComplex(false)) << c.what;
    }
    // A complex signal with no children passes on its own state, but with no run to vouch for it
    // the stricter check says no.
    SignalPtr withoutRun = make();
    setInt(*withoutRun, strings::Complexity, 1);
    EXPECT_TRUE(withoutRun->getImpl()->isRealPartOfCompositeComplex(false));
    EXPECT_FALSE(withoutRun->getImpl()->isRealPartOfCompositeComplex(true));
    // An id that names no signal gives false and not an error.
    EXPECT_FALSE(Signal::isRealPartOfCompositeComplex(withoutRun->getID() + 1000, false));
}

TEST_F(SignalComplex, ImaginaryPartOfARealPartIsItsParentsLastChild) {
    const ComplexScalar c = complexBelow(SignalPtr());
    SignalPtr imag = c.real->getComplexChannelForRealChannel();
    ASSERT_TRUE(imag);
    EXPECT_EQ(imag->getID(), c.imag->getID());
    // The search goes through the parent, and the whole has none, so it returns an empty pointer
    // even though it has an imaginary child.
    EXPECT_FALSE(c.whole->getComplexChannelForRealChannel());
}

TEST_F(SignalComplex, PartsAreInterleavedWhenTheyShareOneDataHolder) {
    SignalPtr alone = make();
    SignalPtr imag;
    // A signal without parts also counts as interleaved and leaves the pointer empty. Callers must
    // test the pointer and not rely on the result alone.
    EXPECT_TRUE(alone->isComplexStoredInterleaved(imag));
    EXPECT_FALSE(imag);

    const ComplexScalar shared = complexBelow(SignalPtr());
    // Both parts name the whole as the holder of their data, and that shared holder is what makes
    // them interleaved. The last case leaves the parts as built and gets false.
    for (const SignalPtr& s : {shared.real, shared.imag}) setInt(*s, strings::IdOfSignalWhoHasMyData, shared.whole->getID());
    EXPECT_TRUE(shared.real->isComplexStoredInterleaved(imag));
    ASSERT_TRUE(imag);
    EXPECT_EQ(imag->getID(), shared.imag->getID());

    const ComplexScalar own = complexBelow(SignalPtr());
    EXPECT_FALSE(own.real->isComplexStoredInterleaved(imag));
}

TEST_F(SignalComplex, MarkingAPartMakesItsParentsComplexWithItsType) {
    Matrix m = matrixOf({2});
    // The part sits two levels below the matrix, so the checks show that the mark climbs past the
    // direct parent.
    SignalPtr part = childOf(m.leaves[0]);
    std::unique_ptr<kiv::ObjectRef> type;
    // The handle is declared outside so that it outlives the transaction and can be compared at
    // the end.
    inTransaction(repo(), [&] {
        type = repo().createObject(strings::DataType, false);
        type->setPropertyStdString(strings::Classification, "single");
    });
    // The type has to be set before marking, because marking is what hands it on to the parent.
    part->setDataType(*type);
    part->markAsImagPart(true);
    EXPECT_EQ(part->getComplexity(), kiv::COMPLEX_SIGNAL);
    EXPECT_TRUE(part->getIsImagPartOfComplex());
    EXPECT_EQ(m.leaves[0]->getComplexity(), kiv::COMPLEX_SIGNAL);
    EXPECT_EQ(m.matrix->getComplexity(), kiv::COMPLEX_SIGNAL);
    ASSERT_TRUE(m.leaves[0]->getDataType());
    EXPECT_EQ(m.leaves[0]->getDataType()->getObjectID(), type->getObjectID());

    SignalPtr orphan = make();
    // The parent id points to no signal. Marking must still make the signal complex, and the false
    // argument leaves the imaginary mark off.
    orphan->setParentSignalID(orphan->getID() + 1000);
    orphan->markAsImagPart(false);
    EXPECT_EQ(orphan->getComplexity(), kiv::COMPLEX_SIGNAL);
    EXPECT_FALSE(orphan->getIsImagPartOfComplex());
}

TEST_F(SignalComplex, SplittingNamesEachPartByItsDesignationOnASourceOfItsOwn) {
    const ComplexScalar c = complexBelow(SignalPtr());
    c.whole->createSignalSource();
    // The designation is built from the name of the whole, so "z" gives "real(z)" and "imag(z)"
    // while the parts' own names "re" and "im" are dropped.
    c.whole->setName(u"z");
    c.real->setName(u"re");
    c.imag->setName(u"im");
    // One call on the real part converts all three rows, including its sibling and the whole.
    c.real->separateComplexSignalAndMakeReal();
    // Fresh handles: the parts' rows now name new source rows.
    EXPECT_EQ(kiv::Signal::getSignalFromID(repo(), c.real->getID())->getSignalName(), u"real(z)");
    EXPECT_EQ(kiv::Signal::getSignalFromID(repo(), c.imag->getID())->getSignalName(), u"imag(z)");
    for (const SignalPtr& s : {c.whole, c.real, c.imag}) EXPECT_EQ(s->getComplexity(), kiv::REAL_SIGNAL);
    EXPECT_FALSE(c.imag->getIsImagPartOfComplex());
    const int realSource = kiv::Signal::getSignalFromID(repo(), c.real->getID())->getSignalSourceID();
    const int imagSource = kiv::Signal::getSignalFromID(repo(), c.imag->getID())->getSignalSourceID();
    EXPECT_NE(realSource, c.whole->getSignalSourceID());
    EXPECT_NE(imagSource, realSource);
}

// The copy, its links and its source row are one step: a parent without a
// source row to copy fails it, and no part is left behind.
TEST_F(SignalComplex, RecreatingAnImaginaryPartFailsWhole) {
    SignalPtr root = make();
    const std::size_t before = idsOfClass(kiv::strings::Signal).size();
    // Without a parent the call does nothing and raises nothing, so the row count stays the same.
    root->fixComplexSignalWithoutImagPart();
    EXPECT_EQ(idsOfClass(kiv::strings::Signal).size(), before) << "a root has no part to recreate";

    // Unlike the splitting test, no source is created for the whole, and this is what makes the
    // call fail.
    const ComplexScalar c = complexBelow(SignalPtr());
    const std::size_t rowsBefore = idsOfClass(kiv::strings::Signal).size();
    EXPECT_EQ(raisedId([&] { c.real->fixComplexSignalWithoutImagPart(); }), "kivstore:kvr:PropertyNotSet");
    EXPECT_EQ(idsOfClass(kiv::strings::Signal).size(), rowsBefore);
    Refs parts;
    // The row count shows that no copy was left, and the two children show that the existing parts
    // are still attached.
    c.whole->getChildren(parts);
    EXPECT_EQ(parts.size(), 2u);
}

}  // namespace
}  // namespace kivtest

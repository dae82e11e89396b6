/*
 * Checks how signals find their relatives: parent, siblings, children and leaves, the signal that
 * holds their data, and the signal they were derived from. Relations are stored as IDs in the
 * rows, and the tests often write those properties directly to reach a state. Results are compared
 * as lists of IDs, so the expected lists fix the order as well as the members. Out parameters are
 * often preset to the wrong answer to prove that the call writes them.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

class SignalHierarchy : public SignalTest {
protected:
    std::vector<int> siblingsOf(const SignalPtr& s) {
        Refs out;
        s->getSiblings(out);
        return idsOf(out);
    }
    std::vector<int> childrenOf(const SignalPtr& s) {
        // A new list each time, because getChildren() appends to the one it is given.
        Refs out;
        s->getChildren(out);
        return idsOf(out);
    }
    // Writes SourceSignalDataHierarchy of the signal's source as UTF-16 units.
    static void setHierarchyBlob(Signal& s, const std::u16string& units) {
        // The blob's size is in bytes, two for each UTF-16 unit. Empty text is passed as size zero
        // with a null pointer.
        const orq::BlobView blob{static_cast<std::uint32_t>(units.size() * sizeof(char16_t)),
                                 units.empty() ? nullptr : units.data()};
        s.getImpl()->setSignalSourceProperty(strings::SourceSignalDataHierarchy, blob);
    }
};

TEST_F(SignalHierarchy, RootSignalHasNoParentNoSiblingsAndNothingToDetach) {
    SignalPtr root = make();
    // A second signal without a parent: two roots both have parent ID 0 but must not count as
    // siblings.
    SignalPtr other = make();
    bool found = true;
    EXPECT_FALSE(root->getParent(found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(root->getImpl()->isRootSignal());
    EXPECT_TRUE(siblingsOf(root).empty());
    // Must leave a signal that has no parent unchanged.
    root->removeFromMyParent();
    EXPECT_EQ(getInt(*root, strings::FK_Parent), 0);
    EXPECT_TRUE(childrenOf(root).empty());
    EXPECT_TRUE(childrenOf(other).empty());
}

TEST_F(SignalHierarchy, ParentKeepsHasChildrenUntilItsLastChildLeaves) {
    SignalPtr bus = make();
    SignalPtr a = childOf(bus);
    SignalPtr b = childOf(bus);
    EXPECT_TRUE(bus->getHasChildren());
    bool found = false;
    SignalPtr parent = a->getParent(found);
    ASSERT_TRUE(found);
    EXPECT_EQ(parent->getID(), bus->getID());
    EXPECT_FALSE(a->getImpl()->isRootSignal());

    // One child is left after this, so the parent's flag must stay until b is detached too.
    a->removeFromMyParent();
    EXPECT_EQ(getInt(*a, strings::FK_Parent), 0);
    EXPECT_TRUE(bus->getHasChildren());
    b->removeFromMyParent();
    EXPECT_FALSE(bus->getHasChildren());
}

TEST_F(SignalHierarchy, ParentIdAloneChangesOnlyTheLink) {
    SignalPtr parent = make();
    SignalPtr child = make();
    // Writes the link in the child's row and leaves the parent's row alone, unlike setParent().
    // The child is then found by the link while the parent's HasChildren flag is still false.
    child->setParentSignalID(parent->getID());
    EXPECT_EQ(getInt(*child, strings::FK_Parent), parent->getID());
    EXPECT_FALSE(parent->getHasChildren());
    EXPECT_EQ(childrenOf(parent), std::vector<int>({child->getID()}));
}

TEST_F(SignalHierarchy, ChildrenAreAppendedInIdOrderAndCanBeFilteredBySourceType) {
    SignalPtr bus = make();
    SignalPtr a = childOf(bus);
    SignalPtr b = childOf(bus);
    // Gives b a source type that a does not have, so the filtered call below can tell them apart.
    setInt(*b, strings::SourceType, Signal::visualized);
    Refs out;
    bus->getChildren(out);
    // The repeated call on the same list shows that earlier entries stay and duplicates are not
    // dropped.
    bus->getChildren(out);
    EXPECT_EQ(idsOf(out), std::vector<int>({a->getID(), b->getID(), a->getID(), b->getID()}));

    Refs visualized;
    bus->getChildren(visualized, Signal::visualized);
    EXPECT_EQ(idsOf(visualized), std::vector<int>({b->getID()}));
}

TEST_F(SignalHierarchy, SiblingsOfABusElementAreTheOtherElements) {
    SignalPtr bus = make();
    SignalPtr a = childOf(bus);
    SignalPtr b = childOf(bus);
    SignalPtr c = childOf(bus);
    // The signal itself is left out and the others come in ascending ID order.
    EXPECT_EQ(siblingsOf(b), std::vector<int>({a->getID(), c->getID()}));
}

TEST_F(SignalHierarchy, PartsOfAComplexScalarAreEachOthersOnlySibling) {
    // An empty parent makes the complex signal a root, so the parts can find each other through
    // their container alone.
    const ComplexScalar c = complexBelow(SignalPtr());
    EXPECT_EQ(siblingsOf(c.real), std::vector<int>({c.imag->getID()}));
    EXPECT_EQ(siblingsOf(c.imag), std::vector<int>({c.real->getID()}));
}

TEST_F(SignalHierarchy, PartOfAComplexMatrixChannelListsThePartsOfTheOtherChannelsLastChannelFirst) {
    Matrix m = matrixOf({3});
    setInt(*m.matrix, strings::Complexity, 1);
    std::vector<ComplexScalar> channels;
    for (const SignalPtr& leaf : m.leaves) {
        // Each channel leaf becomes the container of its own real and imaginary part, which puts
        // the parts two levels below the matrix.
        setInt(*leaf, strings::Complexity, 1);
        ComplexScalar c;
        c.whole = leaf;
        c.real = partOf(leaf, false);
        c.imag = partOf(leaf, true);
        channels.push_back(c);
    }
    // The part's own counterpart comes first. The other channels follow from the last to the
    // first, each with its imaginary part before its real one: channel 3, then channel 2.
    EXPECT_EQ(siblingsOf(channels[0].real),
              std::vector<int>({channels[0].imag->getID(), channels[2].imag->getID(), channels[2].real->getID(),
                                channels[1].imag->getID(), channels[1].real->getID()}));
}

TEST_F(SignalHierarchy, ComplexPartWithoutItsOtherPartHasNoSibling) {
    SignalPtr whole = make();
    setInt(*whole, strings::Complexity, 1);
    SignalPtr real = partOf(whole, false);
    EXPECT_TRUE(siblingsOf(real).empty());
}

TEST_F(SignalHierarchy, LeafTestAnswersTrueForChildlessAndMissingSignals) {
    SignalPtr bus = make();
    SignalPtr leaf = childOf(bus);
    EXPECT_FALSE(Signal::isLeafSignal(repo(), bus->getID()));
    EXPECT_TRUE(Signal::isLeafSignal(repo(), leaf->getID()));
    // An ID with no row behind it also counts as a leaf, so true does not prove that the signal
    // exists.
    EXPECT_TRUE(Signal::isLeafSignal(repo(), leaf->getID() + 1000));
}

TEST_F(SignalHierarchy, DataHolderIsTheRecordedOneOrTheSignalItself) {
    SignalPtr holder = make();
    SignalPtr leaf = make();
    // With no holder recorded, the signal's own ID is the answer.
    EXPECT_EQ(leaf->getIdOfSignalWhoHasMyData(), leaf->getID());
    // Passing false shows the missing record as 0 in place of the signal's own ID.
    EXPECT_EQ(leaf->getImpl()->getIdOfSignalWhoHasMyData(false), 0);
    EXPECT_EQ(leaf->getHierarchicalSignalRootID(), 0);

    const int elemSize = 8;
    const int recordSize = 16;
    const int offset = 8;
    const int holderID = holder->getID();
    // Describes a record of 16 bytes in the holder's data, of which this leaf owns the 8 bytes
    // from offset 8, the second half.
    leaf->setLeafInfoForCompositeSignal(&elemSize, &recordSize, &offset, &holderID);
    EXPECT_EQ(getInt(*leaf, strings::ObservedElemSize), 8);
    EXPECT_EQ(getInt(*leaf, strings::CompositeDataSize), 16);
    EXPECT_EQ(getInt(*leaf, strings::CompositeSigByteOffset), 8);
    EXPECT_EQ(leaf->getIdOfSignalWhoHasMyData(), holder->getID());
    EXPECT_EQ(leaf->getHierarchicalSignalRootID(), holder->getID());
    EXPECT_TRUE(leaf->isInHierarchy());
    // The holder has no record of its own, so holding data for another signal does not put it in a
    // hierarchy.
    EXPECT_FALSE(holder->isInHierarchy());
}

TEST_F(SignalHierarchy, SignalsWhoseDataIHoldNeverIncludeMyself) {
    SignalPtr holder = make();
    SignalPtr a = make();
    SignalPtr b = make();
    // The holder names itself too, so a plain search for its ID would also return the holder.
    for (const SignalPtr& s : {holder, a, b}) setInt(*s, strings::IdOfSignalWhoHasMyData, holder->getID());
    EXPECT_EQ(idsOf(holder->getOtherSignalsWhosDataIHave()), std::vector<int>({a->getID(), b->getID()}));
    EXPECT_TRUE(a->getOtherSignalsWhosDataIHave().empty());
}

TEST_F(SignalHierarchy, SignalWithTheDataOfANonBusIsFoundAtOrBelowIt) {
    // A signal holding its own samples.
    SignalPtr own = make();
    setInt(*own, strings::IdOfSignalWhoHasMyData, own->getID());
    std::vector<std::uint64_t> dims;
    bool isComplex = true;
    SignalPtr found = Signal::getSignalWithDataForNonBus(own, dims, isComplex);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getID(), own->getID());
    EXPECT_FALSE(isComplex);

    // A childless signal without a holder.
    SignalPtr none = make();
    // An empty pointer is the answer when neither the signal nor anything below it names a holder.
    EXPECT_FALSE(Signal::getSignalWithDataForNonBus(none, dims, isComplex));

    // A bus with two leaves: the first names the second as holder.
    SignalPtr bus = make();
    bus->setDimensions(std::vector<int>{2});
    setInt(*bus, strings::Complexity, 1);
    setInt(*bus, strings::HasDataHierarchy, 1);
    SignalPtr first = childOf(bus);
    SignalPtr second = childOf(bus);
    // The first leaf names its neighbour, so the result must be the recorded holder and not the
    // leaf at which the search found the record.
    setInt(*first, strings::IdOfSignalWhoHasMyData, second->getID());
    setInt(*second, strings::IdOfSignalWhoHasMyData, second->getID());
    found = Signal::getSignalWithDataForNonBus(bus, dims, isComplex);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getID(), second->getID());
    // The dimensions and the complex flag match what was set on the bus, from which the search
    // started.
    EXPECT_EQ(dims, std::vector<std::uint64_t>({2}));
    EXPECT_TRUE(isComplex);
}

TEST_F(SignalHierarchy, SearchForTheDataHolderStopsOnAParentCycle) {
    SignalPtr a = make();
    SignalPtr b = make();
    // Both rows claim a data hierarchy and neither names a holder, so the search has a reason to
    // go on.
    for (const SignalPtr& s : {a, b}) setInt(*s, strings::HasDataHierarchy, 1);
    // The two links make each signal the child of the other. A search that went down without
    // noticing this would never end.
    a->setParentSignalID(b->getID());
    b->setParentSignalID(a->getID());
    std::vector<std::uint64_t> dims;
    bool isComplex = false;
    EXPECT_FALSE(Signal::getSignalWithDataForNonBus(a, dims, isComplex));
}

TEST_F(SignalHierarchy, SourceDataHierarchyIsReadAsPairsOfTerminatedTexts) {
    struct Case {
        const char* what;
        std::u16string units;
        std::vector<std::pair<std::u16string, std::u16string>> pairs;
    };
    // The lengths are given because the texts contain zero units, at which a constructor without a
    // length would stop. The two pairs take 9 units: a, 0, b, 0, c, d, 0, e, 0. A single text
    // without a partner gives a pair with an empty second text.
    const std::vector<Case> cases = {
        {"empty", std::u16string(), {}},
        {"two pairs", std::u16string(u"a\0b\0cd\0e\0", 9), {{u"a", u"b"}, {u"cd", u"e"}}},
        // The blob ends inside the second text: read up to the end, no further.
        {"truncated", std::u16string(u"a\0bc", 4), {{u"a", u"bc"}}},
        {"one text", std::u16string(u"x", 1), {{u"x", u""}}},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        setHierarchyBlob(*s, c.units);
        std::vector<std::pair<std::u16string, std::u16string>> out;
        s->getSourceSignalDataHierarchy(out);
        EXPECT_EQ(out, c.pairs) << c.what;
    }
}

TEST_F(SignalHierarchy, LeavesOfAnInstrumentedComplexSignalLeaveOutImaginaryPartsWhereRunsStoreThemTogether) {
    struct Case {
        const char* what;
        kiv::Set::Application application;
        bool supportsComposite;
        bool withImaginary;
    };
    // The imaginary part is expected just in the custom run without composite complex support; the
    // inspector run leaves it out even with that support switched off.
    const std::vector<Case> cases = {
        {"inspector run", kiv::Set::kiv, false, false},
        {"custom run with composite complex", kiv::Set::CustomApp, true, false},
        {"custom run", kiv::Set::CustomApp, false, true},
    };
    // Needs more than 32 bits, so it is stored and looked up as a 64-bit property.
    const std::int64_t uuid = 0x1234567890LL;
    for (const Case& c : cases) {
        std::unique_ptr<kiv::Set> run = newRun();
        run->setApplication(c.application, false);
        run->setSupportsCompositeComplex(c.supportsComposite);
        const ComplexScalar complexLeaf = complexBelow(SignalPtr());
        // Belongs to the same run but gets uuid + 1, so the search has to filter by UUID and not
        // by run alone.
        SignalPtr otherUUID = make();
        // The container gets the UUID as well, yet it is missing from the expected list because it
        // has children.
        for (const SignalPtr& s : {complexLeaf.whole, complexLeaf.real, complexLeaf.imag, otherUUID}) {
            setInt(*s, strings::FK_SetID, run->getID());
            s->getImplObjectRef()->setPropertyInt64(strings::InstrumentedSignalUUID, s == otherUUID ? uuid + 1 : uuid);
        }
        Refs out;
        Signal::getLeavesForInstrumentedSignal(repo(), run->getID(), uuid, out);
        std::vector<int> expected = {complexLeaf.real->getID()};
        if (c.withImaginary) expected.push_back(complexLeaf.imag->getID());
        EXPECT_EQ(idsOf(out), expected) << c.what;
    }
}

TEST_F(SignalHierarchy, SourceSignalIsTheRowItsReferenceNames) {
    SignalPtr original = make();
    SignalPtr derived = make();
    // Without a stored reference the result is an empty pointer.
    EXPECT_FALSE(derived->getSourceSignal());
    // Stores a reference to the other signal's row, which getSourceSignal() turns back into a
    // signal with the same ID.
    derived->getImplObjectRef()->setPropertyObject(strings::SourceSignal, *original->getImplObjectRef());
    SignalPtr source = derived->getSourceSignal();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->getID(), original->getID());
}

}  // namespace
}  // namespace kivtest

/*
 * Checks the shape of signals: their dimensions, channel indices and for-each iterations, and the
 * links between a matrix signal, its channel leaves and the parts of complex values. Small trees
 * are built from plain signals, and the tests ask a node for something that may be stored on
 * another one, such as the channel of the leaf above it or the matrix at the top. Others look at
 * how vectors survive storage as blobs of 32-bit words, and at which values are refused before
 * they get there.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;
using U64 = std::vector<std::uint64_t>;

class SignalDimensions : public SignalTest {
protected:
    // The mask holds one bit per plot, and the lowest bit is plot 1.
    static void setChecked(Signal& s, std::int64_t mask) {
        s.getImplObjectRef()->setPropertyInt64(strings::Checked, mask);
    }
    // Writes the bytes past the typed setters, so a test can store a blob that they would not
    // produce, such as one whose length is not a whole number of words.
    static void setBlob(Signal& s, const std::string& property, const std::vector<char>& bytes) {
        s.getImplObjectRef()->setPropertyConstBlob(
            property, orq::BlobView{static_cast<std::uint32_t>(bytes.size()), bytes.data()});
    }
};

TEST_F(SignalDimensions, DimensionsReadBackAndGiveTheChannelCount) {
    SignalPtr s = make();
    // A signal without dimensions is a scalar and counts as one channel, not as none.
    EXPECT_TRUE(s->getDimensions().empty());
    EXPECT_EQ(s->getTotalChannels(), 1u);
    EXPECT_EQ(s->getTotalChannelsStored(), 1u);

    s->setDimensions(std::vector<int>{2, 3});
    EXPECT_EQ(s->getDimensions(), U64({2, 3}));
    EXPECT_EQ(s->getTotalChannels(), 6u);

    // Setting an empty vector leaves the stored dimensions alone; it is not a way to clear them.
    s->setDimensions(std::vector<int>());
    EXPECT_EQ(s->getDimensions(), U64({2, 3}));
    s->setDimensions(U64{4, 1, 5});
    EXPECT_EQ(s->getDimensions(), U64({4, 1, 5}));
    EXPECT_EQ(s->getTotalChannels(), 20u);
}

TEST_F(SignalDimensions, DimensionsThatWouldNotSurviveStorageAreRefused) {
    const std::int64_t big = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::function<void(Signal&)> write;
    };
    // Storage keeps each dimension as a signed 32-bit word. The second case is 2^31, one more than
    // fits. The third, all bits set, would turn into -1 if it were simply cast. In the last, each
    // value fits on its own, but the product of three is near 2^93 and overflows even 64 bits.
    const std::vector<Case> cases = {
        {"negative value", [](Signal& s) { s.setDimensions(std::vector<int>{2, -1}); }},
        {"value beyond int32", [big](Signal& s) { s.setDimensions(U64{static_cast<std::uint64_t>(big) + 1}); }},
        {"wrapping negative value", [](Signal& s) { s.setDimensions(U64{~std::uint64_t(0)}); }},
        {"channel count overflows",
         [big](Signal& s) { s.setDimensions(std::vector<int>{int(big), int(big), int(big)}); }},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        s->setDimensions(std::vector<int>{2});
        EXPECT_EQ(raisedId([&] { c.write(*s); }), "kivstore:kvr:InvalidDimensions") << c.what;
        // The check must come before the write, so the earlier {2} is still there after the
        // refusal.
        EXPECT_EQ(s->getDimensions(), U64({2})) << c.what;
    }
    EXPECT_EQ(raisedId([] { Signal::castDimsVec(U64{1u << 31}); }), "kivstore:kvr:InvalidDimensions");
    // Zero is a valid dimension; only values that do not fit into an int are turned away.
    EXPECT_EQ(Signal::castDimsVec(U64{3, 0, 2}), std::vector<int>({3, 0, 2}));
}

TEST_F(SignalDimensions, VectorBlobsReadWholeWordsWidenedWithTheirSign) {
    SignalPtr s = make();
    // Ten bytes hold two 32-bit words and two bytes left over, which the reader drops. The -2 must
    // be widened with its sign: as an unsigned word it would read back as 4294967294.
    std::vector<char> bytes(10, 0);
    const std::int32_t values[2] = {7, -2};
    std::memcpy(bytes.data(), values, sizeof values);
    setBlob(*s, strings::Dimensions, bytes);
    EXPECT_EQ(s->getDimensions(), U64({7, static_cast<std::uint64_t>(std::int64_t(-2))}));
}

TEST_F(SignalDimensions, ModesMarksAndIterationsReadBack) {
    SignalPtr s = make();
    const kiv::dimsMode variable = kiv::VARIABLE_SIZE_DIMS;
    s->setDimMode(&variable);
    EXPECT_EQ(s->getDimMode(), kiv::VARIABLE_SIZE_DIMS);
    const kiv::sampleTimeContinuity discrete = kiv::DISCRETE_SAMPLE_TIME;
    s->setSampleTimeContinuity(&discrete);
    EXPECT_EQ(s->getSampleTimeContinuity(), kiv::DISCRETE_SAMPLE_TIME);
    s->setIsForEachSignal(Signal::FOR_EACH_ITERATION);
    EXPECT_EQ(s->getIsForEachSignal(), Signal::FOR_EACH_ITERATION);
    s->setForEachIteration(U64{3, 1});
    // As with dimensions, an empty vector changes nothing, so {3, 1} is still read back.
    s->setForEachIteration(U64());
    EXPECT_EQ(s->getForEachIteration(), U64({3, 1}));
    s->setWasManuallyCollapsed(true);
    EXPECT_TRUE(s->getWasManuallyCollapsed());
}

// Both vectors wait in the same batch until the commit. Their lengths and contents differ, so a
// buffer shared between the two, or one overwritten before the commit, would show up in the
// result.
TEST_F(SignalDimensions, OneBulkUpdateKeepsDimensionsAndIterationApart) {
    SignalPtr s = make();
    s->beginBulkPropertyUpdate();
    s->setDimensions(std::vector<int>{2, 2});
    s->setForEachIteration(U64{5});
    const kiv::dimsMode fixed = kiv::FIXED_SIZE_DIMS;
    s->setDimMode(&fixed);
    s->commitBulkPropertyUpdate();
    EXPECT_EQ(s->getDimensions(), U64({2, 2}));
    EXPECT_EQ(s->getForEachIteration(), U64({5}));
    EXPECT_EQ(s->getDimMode(), kiv::FIXED_SIZE_DIMS);
}

TEST_F(SignalDimensions, ChannelOfAComplexPartIsItsLeafsChannel) {
    Matrix m = matrixOf({2, 2});
    // Channels run with the first index fastest, so in a 2 by 2 matrix the second leaf is {2, 1}
    // and not {1, 2}.
    SignalPtr leaf = m.leaves[1];
    EXPECT_EQ(leaf->getChannel(false), U64({2, 1}));
    setInt(*leaf, strings::Complexity, 1);
    SignalPtr part = partOf(leaf, false);
    // The part stores no channel of its own. With true it answers for the leaf it belongs to, and
    // with false it reports only what is on its own row.
    EXPECT_EQ(part->getChannel(true), U64({2, 1}));
    EXPECT_TRUE(part->getChannel(false).empty());

    // Unlike dimensions, a channel is cleared by setting an empty vector, with the same effect as
    // removeChannel.
    leaf->setChannel(U64());
    EXPECT_TRUE(leaf->getChannel(false).empty());
    m.leaves[2]->removeChannel();
    EXPECT_TRUE(m.leaves[2]->getChannel(false).empty());
}

// The signal's own indices come first and those of its ancestors follow, nearest first. middle has
// no channel and adds nothing, but the walk must go on past it to reach the {3] of top.
TEST_F(SignalDimensions, ChannelIncludingParentsAppendsEveryAncestorsChannel) {
    SignalPtr top = make();
    top->setChannel(U64{3});
    SignalPtr middle = childOf(top);
    SignalPtr leaf = childOf(middle);
    leaf->setChannel(U64{1, 2});
    EXPECT_EQ(leaf->getImpl()->getChannelIncludingParents(), U64({1, 2, 3}));
    EXPECT_EQ(make()->getImpl()->getChannelIncludingParents(), U64());
}

TEST_F(SignalDimensions, StoredChannelsFollowTheDeinterleavedCopy) {
    Matrix m = matrixOf({3, 2});
    EXPECT_EQ(m.matrix->getTotalChannelsStored(), 6u);
    EXPECT_EQ(m.leaves[0]->getTotalChannelsStored(), 6u);
    // The state is set on the matrix alone, yet the leaf's count drops from 6 to 1 too, so a leaf
    // takes its answer from the matrix.
    m.matrix->setDeinterleavedCacheState(Signal::CACHE_PARTIAL);
    EXPECT_EQ(m.matrix->getTotalChannelsStored(), 1u);
    EXPECT_EQ(m.leaves[0]->getTotalChannelsStored(), 1u);
}

TEST_F(SignalDimensions, PortAndChannelHashTreatsTheFirstChannelLikeNoChannel) {
    SignalPtr first = make();
    first->setChannel(U64{1, 1});
    SignalPtr none = make();
    SignalPtr second = make();
    second->setChannel(U64{2, 1});
    // With true the channel is left out of the hash. A first channel of all ones and a missing
    // channel must give the same value, so that a matrix, its first leaf and a plain signal on one
    // port can be matched.
    const std::size_t topLevel = first->getImpl()->getPortAndChannelHash(2, true);
    EXPECT_EQ(first->getImpl()->getPortAndChannelHash(2, false), topLevel);
    EXPECT_EQ(none->getImpl()->getPortAndChannelHash(2, false), topLevel);
    EXPECT_NE(second->getImpl()->getPortAndChannelHash(2, false), topLevel);
    EXPECT_NE(first->getImpl()->getPortAndChannelHash(3, false), topLevel);

    // The imaginary part must hash differently from a real one on the same port, or the two would
    // be taken for each other.
    setInt(*none, strings::IsImagPartOfComplex, 1);
    EXPECT_NE(none->getImpl()->getPortAndChannelHash(2, false), topLevel);
}

TEST_F(SignalDimensions, EveryElementEqualHoldsForTheEmptyList) {
    // No element contradicts the claim, so an empty list passes. Callers that need at least one
    // element have to check for that themselves.
    EXPECT_TRUE(Signal::SignalImpl::allElementsEqualToValue(U64(), 1));
    EXPECT_TRUE(Signal::SignalImpl::allElementsEqualToValue(U64{1, 1}, 1));
    EXPECT_FALSE(Signal::SignalImpl::allElementsEqualToValue(U64{1, 2}, 1));
}

TEST_F(SignalDimensions, MarkingAChannelGivesTheParentTheTypeAndTheLeafTheMatrixDimensions) {
    SignalPtr matrix = make();
    matrix->setDimensions(std::vector<int>{2, 2});
    SignalPtr leaf = childOf(matrix);
    std::unique_ptr<kiv::ObjectRef> type;
    // Creating a row has to happen inside a transaction. Only the leaf is given this type, so
    // finding the same id on the matrix afterwards shows that marking passed it upwards.
    inTransaction(repo(), [&] {
        type = repo().createObject(strings::DataType, false);
        type->setPropertyStdString(strings::Classification, "double");
    });
    leaf->setDataType(*type);
    leaf->markSignalAsChannel(U64{2, 2});
    EXPECT_EQ(leaf->getChannel(false), U64({2, 2}));
    EXPECT_EQ(leaf->getDimensions(), U64({2, 2}));
    std::unique_ptr<kiv::ObjectRef> parentType = matrix->getDataType();
    ASSERT_TRUE(parentType);
    EXPECT_EQ(parentType->getObjectID(), type->getObjectID());

    SignalPtr orphan = make();
    // Points to a parent id that does not exist. Marking must still store the channel and simply
    // skip what it would have copied to or from the parent.
    orphan->setParentSignalID(orphan->getID() + 1000);
    orphan->markSignalAsChannel(U64{1});
    EXPECT_EQ(orphan->getChannel(false), U64({1}));
}

TEST_F(SignalDimensions, MatrixParentOfEachKindOfSignal) {
    Matrix real = matrixOf({2});
    Matrix complexMatrix = matrixOf({2});
    setInt(*complexMatrix.matrix, strings::Complexity, 1);
    setInt(*complexMatrix.leaves[1], strings::Complexity, 1);
    SignalPtr channelPart = partOf(complexMatrix.leaves[1], true);
    const ComplexScalar scalar = complexBelow(SignalPtr());
    SignalPtr plain = make();
    SignalPtr orphanLeaf = make();
    orphanLeaf->setChannel(U64{1});
    orphanLeaf->setParentSignalID(orphanLeaf->getID() + 1000);

    struct Case {
        const char* what;
        SignalPtr signal;
        SignalPtr matrix;
    };
    // A part of a channel climbs two levels, through its leaf to the matrix, and a part of a
    // complex scalar climbs one. A signal with nothing above it, or whose parent cannot be found,
    // answers itself, so the result is never null in these cases.
    const std::vector<Case> cases = {
        {"plain signal", plain, plain},
        {"matrix", real.matrix, real.matrix},
        {"channel leaf", real.leaves[1], real.matrix},
        {"part of a channel", channelPart, complexMatrix.matrix},
        {"part of a complex scalar", scalar.imag, scalar.whole},
        {"leaf whose matrix is missing", orphanLeaf, orphanLeaf},
    };
    for (const Case& c : cases) {
        SignalPtr found = c.signal->getMatrixParent();
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->getID(), c.matrix->getID()) << c.what;
    }
}

TEST_F(SignalDimensions, EveryLeafOfAMatrixAnswersItsFirstLeaf) {
    Matrix m = matrixOf({3});
    for (const SignalPtr& leaf : m.leaves) EXPECT_EQ(leaf->getFirstMatrixLeaf()->getID(), m.leaves[0]->getID());
    EXPECT_EQ(m.matrix->getFirstMatrixLeaf()->getID(), m.leaves[0]->getID());

    Matrix c = matrixOf({2});
    setInt(*c.matrix, strings::Complexity, 1);
    std::vector<SignalPtr> realParts;
    for (const SignalPtr& leaf : c.leaves) {
        setInt(*leaf, strings::Complexity, 1);
        realParts.push_back(partOf(leaf, false));
        partOf(leaf, true);
    }
    // Among complex channels the answer stays on the same level: the real part of the second leaf
    // finds the real part of the first, not the leaf above it.
    EXPECT_EQ(realParts[1]->getFirstMatrixLeaf()->getID(), realParts[0]->getID());
}

TEST_F(SignalDimensions, FilteringDropsChannelLeavesAndComplexPartsAndKeepsTheOrder) {
    Matrix m = matrixOf({2});
    SignalPtr scalar = make();
    const ComplexScalar complexScalar = complexBelow(SignalPtr());
    Refs rows;
    for (const SignalPtr& s : {m.matrix, m.leaves[0], scalar, complexScalar.real, complexScalar.whole}) {
        // release hands the row over to the list, which matters because filtering takes rows out
        // of it.
        rows.push_back(repo().findObject(s->getID(), strings::Signal).release());
    }
    const std::vector<int> kept = Signal::filterMatrixChannelLeaves(rows);
    // The matrix, the plain scalar and the complex whole remain in the order given. The channel
    // leaf and the real part are dropped, since the signals above them already stand for them.
    EXPECT_EQ(kept, std::vector<int>({m.matrix->getID(), scalar->getID(), complexScalar.whole->getID()}));
    // The list is used up by the call, including the rows that were kept; only their ids survive.
    EXPECT_TRUE(rows.empty());
}

TEST_F(SignalDimensions, AnotherLeafCheckedIncludesTheAskingLeafItself) {
    Matrix m = matrixOf({3});
    EXPECT_FALSE(m.leaves[0]->isAnotherMatrixLeafChecked());
    setChecked(*m.leaves[0], 1);
    // The asking leaf is the only one checked, and the answer is still true. Callers cannot use
    // this to learn about the other leaves alone.
    EXPECT_TRUE(m.leaves[0]->isAnotherMatrixLeafChecked());
    EXPECT_TRUE(m.leaves[2]->isAnotherMatrixLeafChecked());
    EXPECT_EQ(m.leaves[0]->getChecked(), std::vector<std::uint8_t>({1}));
    // 5 is binary 101, so the first and third bits are set, which gives plots 1 and 3.
    EXPECT_EQ(Signal::getPlotIndicesFromInt(5), std::vector<std::uint8_t>({1, 3}));
}

TEST_F(SignalDimensions, SingleChannelsArePlottableUnlessVariableSizeOrCollapsed) {
    struct Case {
        std::int32_t dimensionMode;
        std::int32_t lazyExpand;
        bool plottable;
    };
    // Dimension mode 1 or lazy-expand state 1 alone is enough to rule out plotting. The other
    // lazy-expand states, 0, 2 and 3, do not matter.
    const std::vector<Case> cases = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {0, 2, true}, {0, 3, true}};
    for (const Case& c : cases) {
        SignalPtr s = make();
        setInt(*s, strings::DimensionMode, c.dimensionMode);
        setInt(*s, strings::LazyExpand, c.lazyExpand);
        EXPECT_EQ(s->canPlotSingleChannel(), c.plottable) << c.dimensionMode << " " << c.lazyExpand;
    }
}

TEST_F(SignalDimensions, CollapseStateReachesTheWholeSubtreeWhenAsked) {
    Matrix m = matrixOf({2});
    // Sits two levels under the matrix, so a change that reached only direct children would miss
    // it.
    SignalPtr below = childOf(m.leaves[1]);
    // With both flags false the state stays on the matrix and the manual mark is not set. With
    // both true, the new state and the mark go to the whole subtree.
    m.matrix->setShouldLazyExpandSignal(Signal::COLLAPSED, false, false);
    EXPECT_EQ(m.matrix->getShouldLazyExpandSignal(), Signal::COLLAPSED);
    EXPECT_EQ(m.leaves[0]->getShouldLazyExpandSignal(), Signal::NOT_COLLAPSED);
    EXPECT_FALSE(m.matrix->getWasManuallyCollapsed());

    m.matrix->setShouldLazyExpandSignal(Signal::EXPANDED, true, true);
    for (const SignalPtr& s : {m.matrix, m.leaves[0], m.leaves[1], below}) {
        EXPECT_EQ(s->getShouldLazyExpandSignal(), Signal::EXPANDED);
        EXPECT_TRUE(s->getWasManuallyCollapsed());
    }
}

}  // namespace
}  // namespace kivtest

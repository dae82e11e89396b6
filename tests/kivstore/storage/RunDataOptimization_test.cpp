/*
 * Builds signals out of chunk rows, runs the chunk merging, run optimization and interleaving
 * entries on them, and judges each call by the rows it leaves in the store. withChunks writes the
 * chunks and their bookkeeping, the entry under test gets ids and repo(), and numChunks, allValues
 * or the chunk ids are read afterwards. Two sizes recur: chunks of two or three doubles, which
 * merge unasked, and chunks of 1250 doubles, which merge only when forced. The closed-instance
 * test has to count rows with its own query, because the usual readers stop working with the
 * instance.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orq/Query.hpp>

#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalEnums.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/storage/MergeFixture.hpp"
#include "kivstore/storage/RunDataOptimization.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

class RunDataOptimization : public MergeTest {
protected:
    // A signal of the given chunks of doubles, with its bookkeeping as the
    // append path leaves it.
    SignalPtr withChunks(const std::vector<std::size_t>& points, kiv::Set* run = nullptr) {
        SignalPtr s = make();
        if (run != nullptr) {
            const int runID = run->getID();
            s->setParentSetID(&runID);
        }
        // Time runs on from chunk to chunk. For {2, 2}, sized gets index 1 at 0.0 and index 2 at
        // 2.0, and bytes ends at 4 * 8 = 32.
        double t = 0.0;
        std::int64_t bytes = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            sized(*s, static_cast<std::int32_t>(i + 1), t, points[i]);
            t += static_cast<double>(points[i]);
            bytes += static_cast<std::int64_t>(points[i] * 8);
        }
        // Chunk indexes start at 1, so the last index equals the number of chunks.
        setInt(*s, strings::LastChunkIndex, static_cast<std::int32_t>(points.size()));
        s->getImplObjectRef()->setPropertyInt64(strings::TotalNumBytesWritten, bytes);
        return s;
    }

    std::size_t numChunks(kiv::Signal& s) { return chunksOf(s).size(); }
};

TEST_F(RunDataOptimization, ListsWithoutSignalsChangeNothing) {
    SignalPtr s = withChunks({2, 2});
    kiv::mergeChunks(std::vector<std::int32_t>{}, repo(), true);
    // Neither 0 nor 987654 names a signal. Force is on, so chunk size cannot be the reason that
    // nothing changes.
    kiv::mergeChunks(std::vector<std::int32_t>{0, 987654}, repo(), true);
    EXPECT_EQ(numChunks(*s), 2u);
}

TEST_F(RunDataOptimization, ChunksWorthKeepingMergeOnlyWhenForced) {
    SignalPtr s = withChunks({1250, 1250});  // 2 x 10,000 bytes
    kiv::mergeChunks(std::vector<std::int32_t>{s->getID()}, repo(), false);
    // The overload for a single id has no force argument and keeps large chunks, like the unforced
    // list.
    kiv::mergeChunks(s->getID(), repo());
    EXPECT_EQ(numChunks(*s), 2u);
    kiv::mergeChunks(std::vector<std::int32_t>{s->getID()}, repo(), true);
    EXPECT_EQ(numChunks(*s), 1u);
}

TEST_F(RunDataOptimization, SmallChunksMergeWithoutForce) {
    SignalPtr listed = withChunks({2, 2, 2});
    SignalPtr alone = withChunks({2, 2});
    kiv::mergeChunks(std::vector<std::int32_t>{listed->getID()}, repo(), false);
    kiv::mergeChunks(alone->getID(), repo());
    EXPECT_EQ(numChunks(*listed), 1u);
    EXPECT_EQ(numChunks(*alone), 1u);
    // Six samples from three chunks come back in their old order, so the merge neither drops nor
    // reorders values.
    EXPECT_EQ(allValues(*listed), (std::vector<double>{0, 10, 20, 30, 40, 50}));
}

TEST_F(RunDataOptimization, BenefitNeedsAFixedSizeSignalWithManySmallChunksOutsideAStream) {
    EXPECT_FALSE(kiv::signalWillBenefitFromChunksMerging(0, repo()));
    EXPECT_FALSE(kiv::signalWillBenefitFromChunksMerging(987654, repo()));
    // One small chunk gives no benefit here, yet optimizeRunData does rewrite such a signal, as a
    // later test shows. The two rules must not be taken for one.
    EXPECT_FALSE(kiv::signalWillBenefitFromChunksMerging(withChunks({2})->getID(), repo()));
    EXPECT_TRUE(kiv::signalWillBenefitFromChunksMerging(withChunks({2, 2})->getID(), repo()));

    SignalPtr variable = withChunks({2, 2});
    const kiv::dimsMode mode = kiv::VARIABLE_SIZE_DIMS;
    variable->setDimMode(&mode);
    EXPECT_FALSE(kiv::signalWillBenefitFromChunksMerging(variable->getID(), repo()));

    std::unique_ptr<kiv::Set> run = newRun();
    // The chunks match the signal that answered true above, so it is the streaming run that turns
    // the answer.
    SignalPtr streaming = withChunks({2, 2}, run.get());
    run->setIsActivelyStreaming(true);
    EXPECT_FALSE(kiv::signalWillBenefitFromChunksMerging(streaming->getID(), repo()));
}

TEST_F(RunDataOptimization, RunMergesItsSignalsWithSmallChunks) {
    std::unique_ptr<kiv::Set> run = newRun();
    SignalPtr small = withChunks({2, 2}, run.get());
    SignalPtr single = withChunks({3}, run.get());
    SignalPtr large = withChunks({1250, 1250}, run.get());
    // Same chunks as small but outside the run, to show that only the run's own signals are
    // touched.
    SignalPtr elsewhere = withChunks({2, 2});
    // A rewritten single chunk is still one chunk, so only a change of ids can reveal the rewrite.
    const std::vector<int> singleBefore = chunkIdsOf(*single);
    kiv::optimizeRunData(run->getID(), repo());
    EXPECT_EQ(numChunks(*small), 1u);
    EXPECT_EQ(numChunks(*large), 2u);
    EXPECT_EQ(numChunks(*elsewhere), 2u);
    // A single small chunk qualifies and is written again.
    EXPECT_NE(chunkIdsOf(*single), singleBefore);
    EXPECT_EQ(allValues(*single), (std::vector<double>{0, 10, 20}));
}

TEST_F(RunDataOptimization, StreamingOrChunklessRunOrNoRunChangesNothing) {
    std::unique_ptr<kiv::Set> streaming = newRun();
    SignalPtr s = withChunks({2, 2}, streaming.get());
    streaming->setIsActivelyStreaming(true);
    std::unique_ptr<kiv::Set> empty = newRun();
    SignalPtr chunkless = make();
    const int emptyID = empty->getID();
    chunkless->setParentSetID(&emptyID);
    // Comparing ids across the whole store also catches a chunk that was replaced by another,
    // which a count would miss.
    const std::vector<int> before = idsOfClass(strings::Chunk);
    kiv::optimizeRunData(streaming->getID(), repo());
    kiv::optimizeRunData(emptyID, repo());
    kiv::optimizeRunData(987654, repo());
    EXPECT_EQ(idsOfClass(strings::Chunk), before);
}

TEST_F(RunDataOptimization, LeafIdMergesTheChunksOfItsHolder) {
    SignalPtr root = withChunks({2, 2});
    SignalPtr leaf = childOf(root);
    // The leaf has no chunks of its own. This property leads from it to root, whose two chunks
    // become one.
    setInt(*leaf, strings::IdOfSignalWhoHasMyData, root->getID());
    kiv::mergeChunks(std::vector<std::int32_t>{leaf->getID()}, repo(), false);
    EXPECT_EQ(numChunks(*root), 1u);
}

TEST_F(RunDataOptimization, InterleavingAnswersWhetherItMovedTheSamples) {
    SignalPtr a = withChunks({3, 3});
    SignalPtr b = withChunks({3, 3});
    SignalPtr foreign = withChunks({3, 3});
    // The holder must be among the listed signals. foreign is not, so the call answers false and b
    // keeps its chunks.
    EXPECT_FALSE(kiv::interleaveSignals({a->getID(), b->getID()}, foreign->getID(), repo()));
    EXPECT_EQ(numChunks(*b), 2u);
    EXPECT_TRUE(kiv::interleaveSignals({a->getID(), b->getID()}, a->getID(), repo()));
    EXPECT_EQ(numChunks(*b), 0u);
    // After the move b owns no chunks and names a as the holder of its samples.
    EXPECT_EQ(b->getIdOfSignalWhoHasMyData(), a->getID());
}

TEST_F(RunDataOptimization, ClosedInstanceRunsNoEntry) {
    std::unique_ptr<kiv::Set> run = newRun();
    SignalPtr s = withChunks({2, 2}, run.get());
    SignalPtr other = withChunks({2, 2});
    // Closing needs the instance's own manager to exist.
    kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    kiv::KIVInstance::getInstance()->setInstanceClosed();
    // Stops here if the instance is still open, since the checks below would then say nothing
    // about a closed one.
    ASSERT_FALSE(kiv::KIVInstance::getInstance()->isRepositoryLoaded());
    kiv::mergeChunks(std::vector<std::int32_t>{s->getID()}, repo(), true);
    kiv::mergeChunks(s->getID(), repo());
    kiv::optimizeRunData(run->getID(), repo());
    EXPECT_FALSE(kiv::interleaveSignals({s->getID()}, other->getID(), repo()));
    // Counted straight from the store: the manager's own reads no longer run.
    std::unique_ptr<orq::Query> count = repo().createObjectQuery();
    std::int32_t chunks = 0;
    orq::ObjectHandle any;
    // The count is delivered through this address when the result is fetched. Four means that both
    // signals still have their two chunks.
    count->addResultCount(&chunks);
    count->addResultObject(repo().findClass(strings::Chunk), &any);
    count->execute().getNextResult();
    EXPECT_EQ(chunks, 4);
}

}  // namespace
}  // namespace kivtest

/*
 * Turns one block of samples into its Chunk, TimeChunk and DataChunk rows. The builders are
 * prepared once per connection and read their values from shared fields, so a call first fills the
 * fields, then creates the rows, with the Chunk first because the others refer to it. The kind of
 * TimeChunk depends on the block: none without points, grid values for a time increment above 0,
 * stored times otherwise. Rows already made are recorded as the call goes on, so a later failure
 * can take them back before the error is passed on.
 */
#include "kivstore/storage/ChunkObjects.hpp"

#include <memory>
#include <string>

#include <orq/ClassHandle.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/SignalDataHandler.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "storage.ChunkObjects";

// The builders of one connection, each bound once to the fields below; a
// call sets the fields and creates.
class ChunkBuilders : public ConnectionCache {
public:
    // A builder is bound to field addresses and not to values. Fields keep what the last call left
    // in them, so each path must set the fields its builder reads.
    explicit ChunkBuilders(ObjectManager& manager) {
        orq::ClassHandle chunk = manager.requireClass(strings::Chunk);
        headerOnly = manager.createObjectConstructor(chunk);
        headerOnly->setPropertyValueSource(ObjectManager::requireProperty(chunk, strings::Signal), &signalID);
        header = manager.createObjectConstructor(chunk);
        header->setPropertyValueSource(ObjectManager::requireProperty(chunk, strings::Signal), &signalID);
        header->setPropertyValueSource(ObjectManager::requireProperty(chunk, strings::NumPoints), &numPoints);
        header->setPropertyValueSource(ObjectManager::requireProperty(chunk, strings::StartTime), &startTime);
        header->setPropertyValueSource(ObjectManager::requireProperty(chunk, strings::EndTime), &endTime);
        header->setPropertyValueSource(ObjectManager::requireProperty(chunk, strings::ChunkNum), &chunkNum);

        orq::ClassHandle time = manager.requireClass(strings::TimeChunk);
        const orq::PropertyHandle owner = ObjectManager::requireProperty(time, strings::Chunk);
        // Six builders, with or without epochs times three placements, so that a row is given only
        // the properties its block has values for.
        for (int epochs = 0; epochs < 2; ++epochs) {
            for (int placed = 0; placed < kPlacements; ++placed) {
                std::unique_ptr<orq::ObjectBuilder>& b = explicitTimes[epochs][placed];
                b = manager.createObjectConstructor(time);
                b->setPropertyValueSource(owner, &chunkID);
                b->setPropertyValueSource(ObjectManager::requireProperty(time, strings::BlobData), &timeBlob);
                if (epochs != 0)
                    b->setPropertyValueSource(ObjectManager::requireProperty(time, strings::EpochBlobData), &epochBlob);
                if (placed != kUnplaced)
                    b->setPropertyValueSource(ObjectManager::requireProperty(time, strings::CompressedSignalStartIndex),
                                              &startIndex);
                if (placed == kIndexAndOrigin)
                    b->setPropertyValueSource(ObjectManager::requireProperty(time, strings::CompressedSignalStartTime),
                                              &origin);
            }
        }
        compressed = manager.createObjectConstructor(time);
        compressed->setPropertyValueSource(owner, &chunkID);
        // The chunk's own first time, while origin below is the grid start of the signal. For 100
        // points from 50.0 at increment 0.5, on a grid from 0.0 with 100 samples before, the row
        // gets start 50.0, length 100, origin 0.0 and start index 100.
        compressed->setPropertyValueSource(ObjectManager::requireProperty(time, strings::CompressedTimeStart),
                                           &startTime);
        compressed->setPropertyValueSource(ObjectManager::requireProperty(time, strings::CompressedTimeInc),
                                           &increment);
        // The field that also fills NumPoints of the Chunk, so the two counts agree.
        compressed->setPropertyValueSource(ObjectManager::requireProperty(time, strings::CompressedTimeLen),
                                           &numPoints);
        compressed->setPropertyValueSource(
            ObjectManager::requireProperty(time, strings::CompressedSignalStartTime), &origin);
        compressed->setPropertyValueSource(
            ObjectManager::requireProperty(time, strings::CompressedSignalStartIndex), &startIndex);
    }

    std::unique_ptr<orq::ObjectBuilder> headerOnly;
    std::unique_ptr<orq::ObjectBuilder> header;
    // Explicit times by [with epochs][what of the grid they store].
    static constexpr int kUnplaced = 0, kIndex = 1, kIndexAndOrigin = 2, kPlacements = 3;
    std::unique_ptr<orq::ObjectBuilder> explicitTimes[2][kPlacements];
    std::unique_ptr<orq::ObjectBuilder> compressed;

    std::int32_t signalID = 0;
    std::int32_t chunkID = 0;
    std::int32_t numPoints = 0;
    std::int32_t chunkNum = 0;
    std::int32_t startIndex = 0;
    double startTime = 0.0;
    double endTime = 0.0;
    double increment = 0.0;
    double origin = 0.0;
    orq::BlobView timeBlob;
    orq::BlobView epochBlob;
};

ChunkBuilders& buildersOf(ObjectManager& manager) { return manager.connectionCache<ChunkBuilders>(kCacheName); }

// The rows a block has made so far and the signal's grid start before it,
// taken back when a later row fails: a block is all or nothing without a
// transaction level of its own. A failed undo (the database may have ended
// the transaction itself) leaves the row's failure to report.
struct MadeRows {
    // A null handle or pointer means that step has not happened. startBefore cannot show this
    // itself, as 0.0 may be a real earlier value.
    orq::ObjectHandle chunk;
    orq::ObjectHandle timePart;
    ObjectRef* startSetOn = nullptr;
    double startBefore = 0.0;

    // Undoes the steps in reverse: the time part refers to the chunk and must go before it. The
    // first step that fails ends the undo, and nothing is thrown out of here.
    void takeBack() noexcept {
        try {
            if (startSetOn != nullptr) startSetOn->setPropertyReal64(strings::CompressedTimeStart, startBefore);
            if (!timePart.isNull()) timePart.deleteObject();
            if (!chunk.isNull()) chunk.deleteObject();
        } catch (...) {
        }
    }
};

}  // namespace

orq::ObjectHandle createChunkObjects(ObjectManager& manager, ObjectRef& signalRow, const ChunkObjectsInput& block) {
    ChunkBuilders& b = buildersOf(manager);
    b.signalID = signalRow.getObjectID();
    MadeRows made;
    // A block without points uses the builder bound to the signal alone, so values left from an
    // earlier block do not reach its Chunk. chunkID stays unset, as no TimeChunk follows.
    if (block.numPoints == 0) {
        made.chunk = b.headerOnly->createObject();
    } else {
        b.numPoints = static_cast<std::int32_t>(block.numPoints);
        b.startTime = block.startTime;
        b.endTime = block.endTime;
        b.chunkNum = block.chunkNum;
        // Outside the try block because a failure here leaves no row to take back.
        made.chunk = b.header->createObject();
        b.chunkID = made.chunk.getID();
    }
    try {
        if (block.numPoints != 0 && block.timeIncrement > 0.0) {
            b.increment = block.timeIncrement;
            b.origin = block.gridOrigin;
            b.startIndex = static_cast<std::int32_t>(block.pointsBefore);
            made.timePart = b.compressed->createObject();
            if (block.chunkNum == 1) {
                // The first chunk fixes the grid start on the signal row. The old value is read
                // before the change, and startSetOn is set only after the change succeeded, so
                // takeBack restores only what was really replaced.
                made.startBefore = signalRow.getPropertyReal64(strings::CompressedTimeStart);
                signalRow.setPropertyReal64(strings::CompressedTimeStart, block.startTime);
                made.startSetOn = &signalRow;
            }
        } else if (block.numPoints != 0) {
            const std::uint32_t bytes = block.numPoints * static_cast<std::uint32_t>(sizeof(double));
            // Resolves the marker for all points to 8 bytes per point: 100 points give 800 bytes,
            // while a given 640 is stored as 640.
            const auto sized = [bytes](std::uint32_t given) {
                return given == ChunkObjectsInput::kAllPoints ? bytes : given;
            };
            const std::uint32_t timeBytes = sized(block.timeBytes);
            b.timeBlob = orq::BlobView{timeBytes, timeBytes != 0 ? block.times : nullptr};
            // An epoch array of zero bytes counts as no epochs, so the row is made by a builder
            // without the epoch property.
            const bool epochs = block.epochs != nullptr && sized(block.epochBytes) != 0;
            if (epochs) b.epochBlob = orq::BlobView{sized(block.epochBytes), block.epochs};
            int placed = ChunkBuilders::kUnplaced;
            // originOnExplicitTimes has an effect only together with indexExplicitTimes; alone it
            // leaves the row unplaced.
            if (block.indexExplicitTimes) {
                placed = block.originOnExplicitTimes ? ChunkBuilders::kIndexAndOrigin : ChunkBuilders::kIndex;
                b.startIndex = static_cast<std::int32_t>(block.pointsBefore);
                b.origin = block.gridOrigin;
            }
            made.timePart = b.explicitTimes[epochs ? 1 : 0][placed]->createObject();
        }
        // Null dims give 0 bytes whatever numDims says; two extents give 16.
        const std::uint32_t dimBytes =
            block.dims != nullptr ? static_cast<std::uint32_t>(block.numDims * sizeof(std::uint64_t)) : 0u;
        // The last row: when it fails it has made nothing.
        manager.getSignalDataHandler()->addDataChunk(made.chunk, block.valueBytes, block.values, dimBytes, block.dims);
    } catch (...) {
        // takeBack handles its own exceptions inside, so the throw below still passes on the error
        // that stopped the block.
        made.takeBack();
        throw;
    }
    return made.chunk;
}

}  // namespace kiv

/*
 * Replaces the stored chunks of one signal with fewer, larger ones. The worker copies the chunks
 * into memory through the reader, lets planMerge turn them into the new list, deletes the stored
 * objects, moves the temporal metadata to the new chunk numbers and hands the list to the writer.
 * The order matters: the samples must be in memory before the deletion, and the writer takes the
 * largest metadata block, which the renumbering returns. The checks that end a run early come
 * before the deletion, so the stored signal then stays as it was.
 */
#include "kivstore/storage/ChunkMergeWorker.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkMerging.hpp"
#include "kivstore/storage/ChunkReader.hpp"
#include "kivstore/storage/ChunkWriter.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "storage.MergedTemporalMetaData";

// The temporal metadata rows of a signal and the builder of merged rows.
class TemporalRows : public ConnectionCache {
public:
    // Query and builder are bound to the addresses of the fields below. A caller sets signalID
    // before execute, reads the row fields after getNextResult and fills the out fields before
    // createObject; signalID serves both sides.
    explicit TemporalRows(ObjectManager& manager) {
        metaClass = manager.requireClass(strings::TemporalMetaDataChunk);
        const orq::PropertyHandle signal = ObjectManager::requireProperty(metaClass, strings::Signal);
        const orq::PropertyHandle chunkNum = ObjectManager::requireProperty(metaClass, strings::ChunkNum);
        const orq::PropertyHandle name = ObjectManager::requireProperty(metaClass, strings::MetaDataName);
        const orq::PropertyHandle type = ObjectManager::requireProperty(metaClass, strings::DataTypeID);
        const orq::PropertyHandle blob = ObjectManager::requireProperty(metaClass, strings::BlobData);

        rows = manager.createObjectQuery();
        rows->addConstraint(signal, orq::MatchEqual, &signalID);
        rows->addResultObject(metaClass, &row);
        rows->addResultProperty(chunkNum, &rowChunk);
        rows->addResultProperty(name, &rowName);
        rows->addResultProperty(type, &rowType);
        rows->addResultProperty(blob, &rowBlob);
        // Ties by id: the order the rows of one chunk were written in.
        rows->setOrderByProperty(chunkNum, orq::Query::Ascending);

        builder = manager.createObjectConstructor(metaClass);
        builder->setPropertyValueSource(signal, &signalID);
        builder->setPropertyValueSource(chunkNum, &outChunk);
        builder->setPropertyValueSource(name, &outName);
        builder->setPropertyValueSource(type, &outType);
        builder->setPropertyValueSource(blob, &outBlob);
    }

    orq::ClassHandle metaClass;
    std::unique_ptr<orq::Query> rows;
    std::unique_ptr<orq::ObjectBuilder> builder;
    std::int32_t signalID = 0;
    orq::ObjectHandle row;
    std::int32_t rowChunk = 0;
    std::string rowName;
    std::int32_t rowType = 0;
    orq::BlobView rowBlob;
    std::int32_t outChunk = 0;
    std::string outName;
    std::int32_t outType = 0;
    orq::BlobView outBlob;
};

// One series' rows that become one row of a merged chunk.
struct MergedSeries {
    std::int32_t dataType = 0;
    std::vector<char> bytes;
    std::vector<orq::ObjectHandle> rows;
    bool renumbered = false;
};

// Moves the temporal metadata rows onto the chunk numbers of the written
// records: one row per series and record, old rows joined in chunk order,
// so later appends find the series' last block under the last chunk.
// Rows of a number no record came from stay. Returns the largest block.
std::uint64_t renumberTemporalMetaData(std::int32_t signalID, const ChunkDataList& written, ObjectManager& manager) {
    // From stored number to the number of the record that took the chunk in. If stored chunks 1, 2
    // and 3 were joined as 1 and chunk 4 became 2, the map holds 1 to 1, 2 to 1, 3 to 1 and 4 to
    // 2.
    std::map<std::int32_t, std::int32_t> newNumber;
    for (const ChunkDataPtr& r : written) {
        for (const std::int32_t old : r->sourceChunkNums) newNumber.emplace(old, r->ChunkNum);
    }
    TemporalRows& q = manager.connectionCache<TemporalRows>(kCacheName);
    q.signalID = signalID;
    std::map<std::pair<std::int32_t, std::string>, MergedSeries> merged;
    {
        orq::Query::Cursor cursor = q.rows->execute();
        while (cursor.getNextResult()) {
            const auto it = newNumber.find(q.rowChunk);
            if (it == newNumber.end()) continue;
            // With the map above, rows of one name at chunk 1 (8 bytes) and chunk 3 (16 bytes)
            // become one block of 24 bytes under chunk 1. The first row found gives the data type
            // of the block.
            MergedSeries& m = merged[{it->second, q.rowName}];
            if (m.rows.empty()) m.dataType = q.rowType;
            m.rows.push_back(q.row);
            // A series with a single row must still be rewritten when its number changes, as when
            // chunk 4 becomes 2.
            m.renumbered = m.renumbered || it->second != q.rowChunk;
            // Copied now because the next result rebinds rowBlob. A null blob adds no bytes, but
            // its row is still counted and replaced with the others.
            if (q.rowBlob.data != nullptr) {
                const char* bytes = static_cast<const char*>(q.rowBlob.data);
                m.bytes.insert(m.bytes.end(), bytes, bytes + q.rowBlob.size);
            }
        }
    }
    std::uint64_t largest = 0;
    bool anyChange = false;
    for (auto& entry : merged) {
        // Taken before the skip below, so blocks that stay in place count towards the largest too.
        largest = std::max<std::uint64_t>(largest, entry.second.bytes.size());
        if (entry.second.rows.size() == 1 && !entry.second.renumbered) continue;
        // Begun at the first series that changes; when none does, no bulk deletion is opened and
        // none is committed.
        if (!anyChange) manager.beginBulkObjectDeletion(q.metaClass);
        anyChange = true;
        for (orq::ObjectHandle& r : entry.second.rows) manager.addObjectForBulkDeletion(r);
    }
    if (!anyChange) return largest;
    manager.commitBulkObjectDeletion(q.metaClass);
    for (auto& entry : merged) {
        MergedSeries& m = entry.second;
        // Must be the same test as in the loop above: a series skipped only here would be lost,
        // one skipped only there would be stored twice.
        if (m.rows.size() == 1 && !m.renumbered) continue;
        q.outChunk = entry.first.first;
        q.outName = entry.first.second;
        q.outType = m.dataType;
        q.outBlob = orq::BlobView{static_cast<std::uint32_t>(m.bytes.size()), m.bytes.data()};
        q.builder->createObject();
    }
    // The builder lives on in the connection cache while the merged bytes end with this call, so
    // the view must not keep pointing at them.
    q.outBlob = orq::BlobView();
    return largest;
}

}  // namespace

ChunkMergeWorker::ChunkMergeWorker(std::int32_t signalID, std::shared_ptr<ChunkReader> reader,
                                   std::shared_ptr<ChunkWriter> writer)
    : m_signalID(signalID), m_reader(std::move(reader)), m_writer(std::move(writer)) {}

ChunkMergeWorker::~ChunkMergeWorker() = default;

void ChunkMergeWorker::run(ObjectManager& manager) {
    boost::shared_ptr<Signal> signal;
    // Variable-size samples carry Dimensions blobs the reader does not read.
    if (Signal::lookupSignal(m_signalID, signal, manager) && signal->getDimMode() == VARIABLE_SIZE_DIMS) return;
    ChunkDataList chunks;
    m_reader->readAllChunks(chunks);
    // A joined record takes its increment from its first chunk, so a mixed list would give the
    // later samples wrong times.
    if (!allChunksShareTimeIncrement(chunks)) return;
    planMerge(chunks, m_reader->getTotalDataBytes());
    // No chunk with points was read, so there is nothing to write in place of what a deletion
    // would remove.
    if (chunks.empty()) return;
    deleteChunks(manager);
    const std::uint64_t largestMetaData = renumberTemporalMetaData(m_signalID, chunks, manager);
    m_writer->writeAllChunks(chunks, manager, largestMetaData);
    Signal::updateTimeChunkMetaData(m_signalID, manager);
}

void ChunkMergeWorker::deleteChunks(ObjectManager& manager) { deleteAllChunksOfSignal(m_signalID, manager); }

}  // namespace kiv

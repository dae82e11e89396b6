/*
 * Merges the separately stored chunks of several signals into chunks of one holder signal, where
 * each element carries one sample of every own signal side by side. The work runs in a fixed
 * order: metadata is read, slots are computed and the signals are checked; only then are new
 * chunks written, old ones deleted and the signal rows repointed. The queries are bound to members
 * such as m_chunkSignal, so each step assigns those before it executes. When run returns false,
 * nothing has been stored, because the steps up to that point only read.
 */
#include "kivstore/storage/InterleaveWorker.hpp"

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cstring>
#include <orq/BulkDeleter.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/Query.hpp>
#include <set>

#include "kivstore/ObjectManager/ClassPropertyDefCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/InterleaveSignalWriter.hpp"

namespace kiv {
namespace {

using C = ClassPropertyDefCache;

std::uint64_t nonNegative(std::int32_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0u; }

// At most limit bytes of a lent blob; the vector ends at the bytes copied.
std::int32_t copyLent(const orq::BlobView& view, std::uint64_t limit, std::vector<char>& to) {
    const std::uint64_t n = std::min<std::uint64_t>(view.size, limit);
    to.resize(n);
    if (n != 0) std::memcpy(to.data(), view.data, n);
    return static_cast<std::int32_t>(n);
}

}  // namespace

InterleaveWorker::InterleaveWorker(const std::vector<std::int32_t>& signalIDs, std::int32_t holderID)
    : m_signalIDs(signalIDs), m_holderID(holderID) {}

InterleaveWorker::~InterleaveWorker() = default;

bool InterleaveWorker::run(ObjectManager& manager) {
    m_manager = &manager;
    // Handles of the manager the work runs on: another connection's handles
    // would name its own schema objects.
    m_cache = std::make_unique<ClassPropertyDefCache>(manager);
    m_allSignals.clear();
    m_ownSignals.clear();
    prepareMetaDataQuery();
    readMetaData();
    // The layout must be computed before canInterleave, which checks the element sizes, offsets
    // and stride filled in here.
    computeLayout();
    if (!canInterleave()) return false;
    if (!allocateBuffers()) return false;
    prepareChunkQuery();
    createWriter();
    // All new chunks are written before finish deletes the old ones, since the old chunks are the
    // source of every byte.
    writeChunks();
    finish();
    return true;
}

void InterleaveWorker::prepareMetaDataQuery() {
    const orq::ClassHandle signalClass = m_cache->getClass(C::SignalClass);
    const orq::ClassHandle typeClass = m_manager->requireClass(strings::DataType);
    m_metaDataQuery = m_manager->createObjectQuery();
    orq::Query& q = *m_metaDataQuery;
    q.addObjectConstraint(signalClass, &m_metaSignal);
    // Joins each signal to its data type: index 0 is the signal and index 1 the type, from which
    // only the classification is taken. A signal without a matching type yields no row, and
    // readMetaData leaves it out.
    q.addSubObjectConstraint(ObjectManager::requireProperty(signalClass, strings::DataTypeID), typeClass, 0, 1);
    q.addResultProperty(m_cache->getProperty(C::Signal_LargestChunkSize), &m_metaRow.LargestChunkSize);
    q.addResultProperty(m_cache->getProperty(C::Signal_LastChunkIndex), &m_metaRow.LastChunkIndex);
    q.addResultProperty(m_cache->getProperty(C::Signal_CompositeDataSize), &m_metaRow.CompositeDataSize);
    q.addResultProperty(m_cache->getProperty(C::Signal_CompressedTimeInc), &m_metaRow.CompressedTimeInc);
    q.addResultProperty(m_cache->getProperty(C::Signal_Complexity), &m_metaRow.Complexity);
    q.addResultProperty(m_cache->getProperty(C::Signal_CompositeSigByteOffset), &m_metaRow.CompositeSigByteOffset);
    q.addResultProperty(m_cache->getProperty(C::Signal_IdOfSignalWhoHasMyData), &m_metaRow.IdOfSignalWhoHasMyData);
    q.addResultProperty(m_cache->getProperty(C::Signal_IsImagPartOfComplex), &m_metaRow.IsImagPartOfComplex);
    q.addResultProperty(m_cache->getProperty(C::Signal_NumBytesInLastChunk), &m_metaRow.NumBytesInLastChunk);
    q.addResultProperty(m_cache->getProperty(C::Signal_ObservedElemSize), &m_metaRow.ObservedElemSize);
    q.addResultProperty(ObjectManager::requireProperty(typeClass, strings::Classification), &m_metaRow.classification,
                        1);
}

void InterleaveWorker::readMetaData() {
    orq::ClassHandle signalClass;
    for (const std::int32_t id : m_signalIDs) {
        orq::ObjectHandle row;
        if (!m_manager->getObjectRef(strings::Signal, signalClass, id, row)) continue;
        m_metaSignal = row;
        // The row is reset before each execution so that no value of the previous signal can
        // remain in it.
        m_metaRow = SignalMetaData();
        if (!m_metaDataQuery->execute().getNextResult()) continue;
        // The record is a copy, because m_metaRow is the query's bound target and is overwritten
        // for the next signal.
        auto record = std::make_shared<SignalMetaData>(m_metaRow);
        record->signalID = id;
        m_allSignals.push_back(record);
        // Own signals keep the order of m_signalIDs. The holder must therefore come before every
        // other own signal in that list, or canInterleave refuses.
        if (record->holdsOwnSamples()) m_ownSignals.push_back(record);
    }
}

// Gives every listed signal a slot, including those that hold no samples of their own. Three
// signals of 8 bytes get offsets 0, 8 and 16 and a CompositeDataSize of 24. Only the in-memory
// records change here; repointSignals stores them later.
void InterleaveWorker::computeLayout() {
    const std::int32_t n = static_cast<std::int32_t>(m_allSignals.size());
    std::int32_t offset = 0;
    for (const std::shared_ptr<SignalMetaData>& s : m_allSignals) {
        // A signal without an observed element size takes the size of its data type. If the first
        // own signal still has 0 after that, canInterleave refuses.
        if (s->ObservedElemSize == 0)
            s->ObservedElemSize = static_cast<std::int32_t>(
                DataTypeUtil::getDataSize(s->classification, nullptr, s->classification, true));
        s->CompositeSigByteOffset = offset;
        // The stride is a product, not a sum, so it matches the slots only when the sizes agree.
        // The checks in canInterleave compare the own signals' sizes and make sure their slots
        // fit.
        s->CompositeDataSize = n * s->ObservedElemSize;
        offset += s->ObservedElemSize;
    }
}

bool InterleaveWorker::canInterleave() {
    if (m_ownSignals.size() < 2) return false;
    const SignalMetaData& first = *m_ownSignals.front();
    if (first.ObservedElemSize == 0) return false;
    // The holder's chunk sets each element's point count and times, so it
    // must be read before any other signal's bytes are placed.
    if (first.signalID != m_holderID) return false;
    for (const std::shared_ptr<SignalMetaData>& s : m_ownSignals) {
        // The later steps take the chunk count and the stride from the first own signal alone, so
        // the others have to agree with it.
        if (s->Complexity != first.Complexity || s->LargestChunkSize != first.LargestChunkSize ||
            s->LastChunkIndex != first.LastChunkIndex || s->NumBytesInLastChunk != first.NumBytesInLastChunk ||
            s->ObservedElemSize != first.ObservedElemSize)
            return false;
    }
    // A complex sample takes both its own slot and its imaginary part's.
    const bool twoElements = doubleElement();
    // Complex signals are accepted only when the list has exactly one further signal for each of
    // them, which supplies the second half of the slot.
    if (first.Complexity != 0 && !twoElements) return false;
    // Every own signal's bytes must lie inside the element, apart from the
    // others', or one signal would overwrite another or run past the buffer.
    const std::uint64_t stride = nonNegative(first.CompositeDataSize);
    // Take two complex signals with 8-byte parts, each followed by its imaginary part: the stride
    // is 32, each sample takes 16 bytes, and offsets 0 and 16 pass. With both complex signals
    // listed first, the second has offset 8, which lies below the end at 16, and the merge is
    // refused.
    std::uint64_t end = 0;
    for (const std::shared_ptr<SignalMetaData>& s : m_ownSignals) {
        const std::uint64_t e = nonNegative(s->ObservedElemSize) * (twoElements ? 2 : 1);
        const std::uint64_t offset = nonNegative(s->CompositeSigByteOffset);
        if (offset < end || offset + e > stride) return false;
        end = offset + e;
    }
    // Each chunk number must hold as many points in every own signal as in
    // the holder, since the holder's chunk sizes the interleaved one.
    std::vector<std::int32_t> holderCounts, counts;
    if (!pointCountsOf(first.signalID, first.LastChunkIndex, holderCounts)) return false;
    // Starts at 1 because the first own signal is the holder, whose counts are the reference.
    for (std::size_t i = 1; i < m_ownSignals.size(); ++i) {
        if (!pointCountsOf(m_ownSignals[i]->signalID, first.LastChunkIndex, counts) || counts != holderCounts)
            return false;
    }
    return true;
}

// Collects the signal's point counts in ChunkNum order and returns true only if its chunks are
// numbered exactly 1 to n and each holds points. On false, counts may be partly filled.
bool InterleaveWorker::pointCountsOf(std::int32_t signalID, std::int32_t n, std::vector<std::int32_t>& counts) {
    if (!m_countQuery) {
        m_countQuery = m_manager->createObjectQuery();
        m_countQuery->addObjectConstraint(m_cache->getProperty(C::Chunk_Signal), true, &m_chunkSignal);
        m_countQuery->addResultProperty(m_cache->getProperty(C::Chunk_ChunkNum), &m_countNum);
        m_countQuery->addResultProperty(m_cache->getProperty(C::Chunk_NumPoints), &m_countPoints);
        m_countQuery->setOrderByProperty(m_cache->getProperty(C::Chunk_ChunkNum), orq::Query::Ascending);
    }
    // This operand is shared with the chunk query, so both this method and readChunk set it anew
    // before they execute.
    m_chunkSignal = m_manager->getObjectRef(signalID, m_cache->getClass(C::SignalClass));
    counts.clear();
    // The next number expected is one more than the counts collected so far: chunks 1, 2, 4 fail
    // at the third row, where 3 is due, and a repeated number fails in the same way.
    for (orq::Query::Cursor rows = m_countQuery->execute(); rows.getNextResult();) {
        // Chunks renumbered 1..n are the only ones rewritten; any other
        // chunk would be deleted with its samples. A chunk without points
        // has no place in an element.
        if (m_countNum != static_cast<std::int32_t>(counts.size()) + 1 || m_countPoints <= 0) return false;
        counts.push_back(m_countPoints);
    }
    // Catches chunks missing at the end, which the loop cannot see: rows 1 and 2 pass it, but fail
    // here when n is 3. A negative n counts as 0.
    return static_cast<std::int32_t>(counts.size()) == std::max(n, 0);
}

// Six listed signals of which three are own and complex give true; three listed and three own give
// false. Checking, reading and writing all ask this method, so they agree on the bytes per sample
// as long as the two lists stay unchanged.
bool InterleaveWorker::doubleElement() const {
    // Complex signals listed with their imaginary parts: each complex element
    // fills its own slot and its imaginary part's.
    return !m_ownSignals.empty() && m_allSignals.size() == 2 * m_ownSignals.size() &&
           m_ownSignals.front()->Complexity != 0;
}

bool InterleaveWorker::allocateBuffers() {
    if (m_ownSignals.empty() || m_ownSignals.front()->ObservedElemSize == 0) return false;
    // The record's buffers grow to each chunk's counted bytes; the stored
    // LargestChunkSize is not trusted to size them.
    m_chunk = ChunkData();
    return true;
}

void InterleaveWorker::prepareChunkQuery() {
    const orq::ClassHandle chunkClass = m_cache->getClass(C::ChunkClass);
    m_chunkQuery = m_manager->createObjectQuery();
    orq::Query& q = *m_chunkQuery;
    q.addObjectConstraint(m_cache->getProperty(C::Chunk_Signal), true, &m_chunkSignal);
    q.addConstraint(m_cache->getProperty(C::Chunk_ChunkNum), orq::MatchEqual, &m_chunkNum);
    // Optional parts: a chunk without times still gives its values.
    q.addOptionalSubObjectConstraint(m_cache->getProperty(C::TimeChunk_Chunk), chunkClass, 1, 0);
    // In the results below, index 1 means the TimeChunk and index 2 the DataChunk; those without
    // an index come from the chunk itself.
    q.addOptionalSubObjectConstraint(m_cache->getProperty(C::DataChunk_Chunk), chunkClass, 2, 0);
    q.addResultProperty(m_cache->getProperty(C::Chunk_NumPoints), &m_chunkRow.NumPoints);
    q.addResultProperty(m_cache->getProperty(C::Chunk_StartTime), &m_chunkRow.StartTime);
    q.addResultProperty(m_cache->getProperty(C::Chunk_EndTime), &m_chunkRow.EndTime);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_CompressedTimeStart), &m_chunkRow.CompressedTimeStart, 1);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_CompressedSignalStartTime),
                        &m_chunkRow.CompressedSignalStartTime, 1);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_CompressedSignalStartIndex),
                        &m_chunkRow.CompressedSignalStartIndex, 1);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_CompressedTimeInc), &m_chunkRow.CompressedTimeInc, 1);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_CompressedTimeLen), &m_chunkRow.CompressedTimeLen, 1);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_BlobData), &m_timeView, 1);
    q.addResultProperty(m_cache->getProperty(C::TimeChunk_EpochBlobData), &m_epochView, 1);
    q.addResultProperty(m_cache->getProperty(C::DataChunk_BlobData), &m_dataView, 2);
    q.setLimit(1);
}

// Loads chunk k of the signal into m_chunk, which is reused for every read, so its content must be
// consumed before the next call. A chunk that is not found still returns true, with all counts at
// 0.
bool InterleaveWorker::readChunk(const SignalMetaData& signal, std::int32_t k) {
    if (m_ownSignals.empty() || !m_chunkQuery || k > m_ownSignals.front()->LastChunkIndex) return false;
    m_chunkSignal = m_manager->getObjectRef(signal.signalID, m_cache->getClass(C::SignalClass));
    m_chunkNum = k;
    m_chunkRow = ChunkData();
    // Cleared so that a chunk lacking an optional part cannot show the views of the chunk read
    // before it.
    m_timeView = m_dataView = m_epochView = orq::BlobView();
    m_chunk.NumPoints = 0;
    // The byte vectors may still hold an earlier chunk's bytes; the zero counts keep the writer
    // from copying them.
    m_chunk.timeByteCount = m_chunk.dataByteCount = m_chunk.epochByteCount = 0;
    orq::Query::Cursor rows = m_chunkQuery->execute();
    if (!rows.getNextResult()) return true;
    // The lent bytes are copied while the cursor is on its row; each blob is
    // cut at the chunk's samples, so a reserved tail is never read.
    m_chunk.NumPoints = m_chunkRow.NumPoints;
    m_chunk.StartTime = m_chunkRow.StartTime;
    m_chunk.EndTime = m_chunkRow.EndTime;
    m_chunk.ChunkNum = k;
    m_chunk.CompressedTimeStart = m_chunkRow.CompressedTimeStart;
    m_chunk.CompressedTimeInc = m_chunkRow.CompressedTimeInc;
    m_chunk.CompressedSignalStartTime = m_chunkRow.CompressedSignalStartTime;
    m_chunk.CompressedTimeLen = m_chunkRow.CompressedTimeLen;
    m_chunk.CompressedSignalStartIndex = m_chunkRow.CompressedSignalStartIndex;
    const std::uint64_t points = nonNegative(m_chunk.NumPoints);
    // The doubling matches the one in InterleaveSignalWriter::addSignalChunk. A complex sample
    // with 8-byte parts takes 16 bytes, so 100 points are cut at 1600.
    const std::uint64_t element = nonNegative(signal.ObservedElemSize) * (doubleElement() ? 2 : 1);
    m_chunk.dataByteCount = copyLent(m_dataView, points * element, m_chunk.dataBytes);
    // The writer takes times and epochs from the holder's chunk alone, so for other signals they
    // are not copied and their counts stay 0.
    if (signal.signalID == m_holderID) {
        m_chunk.timeByteCount = copyLent(m_timeView, points * sizeof(double), m_chunk.timeBytes);
        m_chunk.epochByteCount = copyLent(m_epochView, points * sizeof(std::uint64_t), m_chunk.epochBytes);
    }
    return true;
}

void InterleaveWorker::createWriter() {
    m_writer = std::make_shared<InterleaveSignalWriter>(*m_manager, *m_cache, m_holderID, doubleElement());
    // The stride must be set before the first beginChunk, which sizes its buffer as points times
    // stride.
    m_writer->setStride(nonNegative(m_ownSignals.front()->CompositeDataSize));
}

// With two own signals of 8 bytes, a stride of 16 and 3 points, the holder's samples land at bytes
// 0, 16 and 32 and the other signal's at 8, 24 and 40, which makes a chunk of 48 bytes.
void InterleaveWorker::writeChunks() {
    const std::int32_t n = m_ownSignals.front()->LastChunkIndex;
    for (std::int32_t k = 1; k <= n; ++k) {
        for (const std::shared_ptr<SignalMetaData>& s : m_ownSignals) {
            readChunk(*s, k);
            // beginChunk zeroes the element buffer, so it has to run before any signal's bytes are
            // added. That holds because canInterleave requires the holder to be the first own
            // signal.
            if (s->signalID == m_holderID) m_writer->beginChunk(m_chunk);
            m_writer->addSignalChunk(m_chunk, *s);
        }
        m_writer->writeChunk(k);
    }
}

// Deletion needs the complete list of created chunks, so it can start only after the last
// writeChunk.
void InterleaveWorker::finish() {
    deleteOldChunks();
    m_writer->commit(*m_manager);
    repointSignals();
    resetDeinterleavedCacheStates();
}

void InterleaveWorker::deleteOldChunks() {
    orq::ClassHandle chunkClass = m_cache->getClass(C::ChunkClass);
    orq::ClassHandle timeClass = m_cache->getClass(C::TimeChunkClass);
    orq::ClassHandle dataClass = m_cache->getClass(C::DataChunkClass);
    const orq::ClassHandle signalClass = m_cache->getClass(C::SignalClass);
    // The holder's new chunks already name it and must stay.
    const std::set<orq::ObjectHandle> created(m_writer->getCreatedChunks().begin(), m_writer->getCreatedChunks().end());

    // The queries below are bound to these locals: signal is the operand of all three, while chunk
    // and part receive the results.
    orq::ObjectHandle signal, chunk, part;
    std::unique_ptr<orq::Query> chunks = m_manager->createObjectQuery();
    chunks->addObjectConstraint(m_cache->getProperty(C::Chunk_Signal), true, &signal);
    chunks->addResultObject(chunkClass, &chunk);
    // Every part of a chunk, not only its first, so no part is left behind.
    const auto partsQuery = [&](const orq::ClassHandle& cls, C::CachedProperty owner) {
        std::unique_ptr<orq::Query> q = m_manager->createObjectQuery();
        // Index 0 is the part and index 1 its owning chunk, whose Signal must match. The chunk is
        // returned too, because it decides whether the part is kept.
        q->addSubObjectConstraint(m_cache->getProperty(owner), chunkClass, 0, 1);
        q->addObjectConstraint(m_cache->getProperty(C::Chunk_Signal), true, &signal, 1);
        q->addResultObject(cls, &part, 0);
        q->addResultObject(chunkClass, &chunk, 1);
        return q;
    };
    std::unique_ptr<orq::Query> times = partsQuery(timeClass, C::TimeChunk_Chunk);
    std::unique_ptr<orq::Query> values = partsQuery(dataClass, C::DataChunk_Chunk);

    m_manager->beginBulkObjectDeletion(dataClass);
    m_manager->beginBulkObjectDeletion(timeClass);
    m_manager->beginBulkObjectDeletion(chunkClass);
    // The holder is in this list as well, and its old and new chunks carry the same numbers at
    // this point. Only the created set tells them apart.
    for (const std::int32_t id : m_signalIDs) {
        signal = m_manager->getObjectRef(id, signalClass);
        for (orq::Query::Cursor rows = chunks->execute(); rows.getNextResult();)
            if (created.count(chunk) == 0) m_manager->addObjectForBulkDeletion(chunk);
        for (orq::Query* q : {times.get(), values.get()})
            for (orq::Query::Cursor rows = q->execute(); rows.getNextResult();)
                if (created.count(chunk) == 0) m_manager->addObjectForBulkDeletion(part);
    }
    // Both kinds of parts are committed before the chunks they refer to.
    m_manager->commitBulkObjectDeletion(dataClass);
    m_manager->commitBulkObjectDeletion(timeClass);
    m_manager->commitBulkObjectDeletion(chunkClass);
}

void InterleaveWorker::repointSignals() {
    orq::ClassHandle signalClass;
    std::unique_ptr<orq::ObjectUpdater> update = m_manager->createObjectModifier(strings::Signal, signalClass);
    // The update reads these at each modifyObject.
    const std::int32_t holder = m_holderID;
    const std::int32_t stride = static_cast<std::int32_t>(m_writer->getStride());
    const std::int32_t cacheState = Signal::CACHE_NONE;
    // These two change per signal and must be assigned before each modifyObject; the other sources
    // stay the same for the whole loop.
    std::int32_t observed = 0, offset = 0;
    update->setPropertyValueSource(m_cache->getProperty(C::Signal_IdOfSignalWhoHasMyData), &holder);
    update->setPropertyValueSource(m_cache->getProperty(C::Signal_CompositeDataSize), &stride);
    update->setPropertyValueSource(m_cache->getProperty(C::Signal_ObservedElemSize), &observed);
    update->setPropertyValueSource(m_cache->getProperty(C::Signal_CompositeSigByteOffset), &offset);
    update->setPropertyValueSource(m_cache->getProperty(C::Signal_DeinterleavedCacheState), &cacheState);
    // Signals without samples of their own are updated too, since their place in the element has
    // changed with the new layout. The holder's row ends up naming the holder itself.
    for (const std::shared_ptr<SignalMetaData>& s : m_allSignals) {
        observed = s->ObservedElemSize;
        offset = s->CompositeSigByteOffset;
        update->modifyObject(m_manager->getObjectRef(s->signalID, signalClass));
    }
}

// Walks up from the holder's parent; the holder's own state was already reset by repointSignals if
// its row was listed. The walk stops at the first ancestor that is already CACHE_NONE, and those
// above it are not visited.
void InterleaveWorker::resetDeinterleavedCacheStates() {
    const std::unique_ptr<Signal> holder = Signal::getSignalFromID(*m_manager, m_holderID);
    if (!holder) return;
    bool found = false;
    boost::shared_ptr<Signal> parent = holder->getParent(found);
    while (found && parent && parent->getDeinterleavedCacheState() != Signal::CACHE_NONE) {
        parent->setDeinterleavedCacheState(Signal::CACHE_NONE);
        // Cleared before the next lookup so that an earlier success cannot keep the loop going.
        found = false;
        parent = parent->getParent(found);
    }
}

}  // namespace kiv

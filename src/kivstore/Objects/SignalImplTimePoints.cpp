// Editing which time points a signal holds after its samples were written:
// deleting the samples at given times, cutting a time window out, and
// inserting one sample. Edited chunks take explicit times for good.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cstdint>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <memory>
#include <orq/Value.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {
namespace {

using Refs = boost::ptr_vector<ObjectRef>;

// The samples of one chunk as the edits rewrite them.
struct ChunkSamples {
    std::vector<char> values;
    std::vector<double> times;
    std::vector<std::uint64_t> epochs;
};

ChunkSamples readSamples(Signal::SignalImpl& signal, ObjectRef& chunk) {
    ChunkSamples s;
    std::string typeText;
    std::vector<std::uint64_t> dims;
    signal.getDataTimeHelper(chunk, s.values, s.times, &s.epochs, false, typeText, false, false, &dims);
    return s;
}

template <class T>
orq::BlobView viewOf(const std::vector<T>& v) {
    return orq::BlobView{static_cast<std::uint32_t>(v.size() * sizeof(T)), v.empty() ? nullptr : v.data()};
}

// Writes the samples over every part of the chunk in the explicit time form.
// Epochs replace the stored ones only where the chunk had them.
void writeSamples(ObjectManager& manager, ObjectRef& chunk, const ChunkSamples& s) {
    Refs timeParts, dataParts;
    getChunkPartObjects(manager, chunk, strings::TimeChunk, timeParts);
    getChunkPartObjects(manager, chunk, strings::DataChunk, dataParts);
    for (ObjectRef& part : timeParts) {
        part.setPropertyConstBlob(strings::BlobData, viewOf(s.times));
        part.setPropertyReal64(strings::CompressedTimeStart, 0.0);
        part.setPropertyReal64(strings::CompressedTimeInc, 0.0);
        part.setPropertyInt32(strings::CompressedTimeLen, 0);
        if (!s.epochs.empty()) part.setPropertyConstBlob(strings::EpochBlobData, viewOf(s.epochs));
    }
    for (ObjectRef& part : dataParts) part.setPropertyConstBlob(strings::BlobData, viewOf(s.values));
    chunk.setPropertyReal64(strings::StartTime, s.times.front());
    chunk.setPropertyReal64(strings::EndTime, s.times.back());
    chunk.setPropertyInt32(strings::NumPoints, static_cast<std::int32_t>(s.times.size()));
}

// The signal that holds this one's samples, or null when this one does (or
// the holder is gone, then out says so).
std::unique_ptr<Signal> otherHolder(Signal::SignalImpl& signal, bool& gone) {
    gone = false;
    const int holder = signal.getIdOfSignalWhoHasMyData(true);
    if (holder == signal.getID()) return nullptr;
    std::unique_ptr<Signal> found = Signal::getSignalFromID(signal.manager(), holder);
    gone = !found;
    return found;
}

std::uint64_t nonNegative(std::int32_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0u; }

// Where a new sample at the time goes among a chunk's ascending times:
// after every sample of an equal time.
std::size_t insertionIndex(const std::vector<double>& times, double time) {
    if (times.empty() || !(time < times.back())) return times.size();
    if (time < times.front()) return 0;
    return static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), time) - times.begin());
}

}  // namespace

void Signal::deleteData(const std::vector<double>& times) { m_pImpl->deleteData(times); }

void Signal::SignalImpl::deleteData(const std::vector<double>& times) {
    if (times.empty()) return;
    // Nested in the caller's transaction; on its own a failed rewrite must not
    // leave the chunks removed.
    manager().runSafeTransaction([&] { deleteDataTransaction(times); });
}

void Signal::SignalImpl::deleteDataTransaction(const std::vector<double>& times) {
    DataList values;
    TimeList chunkTimes;
    getAllData(values, chunkTimes, false, nullptr, false);

    // Each pass offers every chunk the first time still unmatched, so a time
    // asked twice takes two samples, wherever they lie.
    std::vector<bool> matched(times.size(), false);
    std::size_t firstUnmatched = 0;
    std::size_t deleted = 0;
    for (bool progress = true; progress && firstUnmatched < times.size();) {
        progress = false;
        for (std::size_t c = 0; c < chunkTimes.size() && firstUnmatched < times.size(); ++c) {
            std::vector<double>& t = chunkTimes[c];
            const auto at = std::find(t.begin(), t.end(), times[firstUnmatched]);
            if (at == t.end()) continue;
            const std::size_t i = static_cast<std::size_t>(at - t.begin());
            t.erase(at);
            std::vector<char>& v = values[c];
            const std::size_t byteAt = std::min(i * sizeof(double), v.size());
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(byteAt),
                    v.begin() + static_cast<std::ptrdiff_t>(std::min(byteAt + sizeof(double), v.size())));
            matched[firstUnmatched] = true;
            ++deleted;
            progress = true;
            while (firstUnmatched < times.size() && matched[firstUnmatched]) ++firstUnmatched;
        }
    }
    if (deleted != times.size())
        throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::cloud_wick::NoDataPointsAtTimeValue));

    // Written back compressed, the kept samples would land on the grid.
    disableCompressedTime();
    // The removal takes the whole byte total off and the rewrite counts the
    // bytes kept, so the deleted bytes are not subtracted again.
    Signal(signaldetail::copyHandle(row())).removeAllChunks(true);
    for (std::size_t c = 0; c < chunkTimes.size(); ++c) {
        const std::vector<double>& t = chunkTimes[c];
        if (t.empty()) continue;
        // A chunk whose values fall short of its times is written padded,
        // never read past its end.
        values[c].resize(t.size() * sizeof(double));
        addDataFixedDims(values[c].data(), t.data(), builtInDTypeId::Double, nullptr, t.size(), sizeof(double), nullptr,
                         nullptr, nullptr);
        // The removal cleared the flag that the samples kept may still earn.
        calculateHasDuplicateTimes(t.data(), t.size(), true, nullptr);
    }
    updateTemporalMetaDataAfterChangingTimePoints(0);
}

void Signal::removeTimePoints(const double& t0, const double& t1) { m_pImpl->removeTimePoints(t0, t1); }

void Signal::SignalImpl::removeTimePoints(double t0, double t1) {
    manager().runSafeTransaction([&] { removeTimePointsTransaction(t0, t1); });
}

void Signal::SignalImpl::removeTimePointsTransaction(double t0, double t1) {
    // Every signal sharing the holder loses the same time points.
    bool gone = false;
    const std::unique_ptr<Signal> holder = otherHolder(*this, gone);
    if (gone) return;
    if (holder) {
        holder->getImpl()->removeTimePointsTransaction(t0, t1);
        return;
    }
    Refs chunks;
    getChunksInRange(t0, t1, chunks, false);
    if (chunks.empty()) return;
    // Before any edit, while every grid chunk's start index is still right.
    storeExplicitTimesOfCompressedChunks();
    for (ObjectRef& chunk : chunks) removeChunkPoints(chunk, t0, t1);
    disableCompressedTime();
    dirtyMinMaxForHierarchy();
}

void Signal::SignalImpl::removeChunkPoints(ObjectRef& chunk, double t0, double t1) {
    const double start = chunk.getPropertyReal64(strings::StartTime);
    const double end = chunk.getPropertyReal64(strings::EndTime);
    const std::int32_t numPoints = chunk.getPropertyInt32(strings::NumPoints);
    const auto removeWhole = [&] {
        removeChunkWithParts(&chunk, manager());
        updateTotalNumberOfPointsWritten(-static_cast<std::int64_t>(numPoints));
        updateTemporalMetaDataAfterChangingTimePoints(0);
    };
    if (t0 <= start && end <= t1) {
        removeWhole();
        return;
    }

    const ChunkSamples stored = readSamples(*this, chunk);
    const std::size_t n = stored.times.size();
    const std::size_t element = n == 0 ? 0 : stored.values.size() / n;
    ChunkSamples kept;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = stored.times[i];
        const bool keep = t0 <= start ? t > t1 : (t1 < end ? (t < t0 || t > t1) : t < t0);
        if (!keep) continue;
        kept.times.push_back(t);
        kept.values.insert(kept.values.end(), stored.values.begin() + static_cast<std::ptrdiff_t>(i * element),
                           stored.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * element));
        if (i < stored.epochs.size()) kept.epochs.push_back(stored.epochs[i]);
    }
    // Nothing kept of a chunk reaching past the window: its StartTime or
    // EndTime disagrees with its samples, and it goes whole.
    if (kept.times.empty()) {
        removeWhole();
        return;
    }
    writeSamples(manager(), chunk, kept);

    dirtyMinMaxForHierarchy();
    updateMetaDataForChunkWrite(true);
    updateTotalNumberOfBytesWritten(-static_cast<std::int64_t>(element * (n - kept.times.size())));
    updateTemporalMetaDataAfterChangingTimePoints(0);
}

void Signal::insertTimePoint(const double& time, const void* values, std::int64_t dataTypeHandle,
                             const std::uint64_t& elementCount) {
    m_pImpl->insertTimePoint(time, values, dataTypeHandle, elementCount);
}

void Signal::SignalImpl::validateTypeAndSizeForInsertion(std::int64_t dataTypeHandle, std::uint64_t elementCount,
                                                         std::uint64_t& elementSize) {
    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::int64_t typeID = type ? type->getObjectID() : 0;
    if (typeID != dataTypeHandle) raiseThroughFailureRoutine(msgid::kvr::InvalidData);
    std::uint64_t stored = nonNegative(row().getPropertyInt32(strings::CompositeDataSize));
    elementSize = nonNegative(row().getPropertyInt32(strings::ObservedElemSize));
    if (stored == 0) {
        const std::string classification = getDataTypeClassification(type.get());
        const std::unique_ptr<sclDataTypeProp> fxp = getFxpProps();
        stored = DataTypeUtil::getDataSize(classification, fxp.get(),
                                           DataTypeUtil::getBaseTypeClassification(classification, type.get()), true);
        elementSize = stored;
    }
    // No count fills an element of unknown size.
    if (elementSize == 0 || elementCount != stored / elementSize)
        raiseThroughFailureRoutine(msgid::kvr::InvalidDimensions);
}

void Signal::SignalImpl::insertTimePoint(double time, const void* values, std::int64_t dataTypeHandle,
                                         std::uint64_t elementCount) {
    requireNonNull({values});
    manager().runSafeTransaction([&] { insertTimePointTransaction(time, values, dataTypeHandle, elementCount); });
}

std::unique_ptr<ObjectRef> Signal::SignalImpl::chunkForInsertion(double time) {
    std::unique_ptr<ObjectRef> covering = locateChunk(time);
    if (covering) return covering;
    double before = 0.0, after = 0.0;
    bool inGap = false;
    getAdjacentTimeValues(time, before, after, inGap);
    // In a gap the sample extends the chunk that ends just before it.
    if (inGap) return locateChunk(before);
    std::vector<char> values;
    std::vector<double> times;
    std::vector<std::uint64_t> epochs;
    double compressedStart = 0.0, origin = 0.0;
    std::int32_t compressedLength = 0, startIndex = 0;
    std::unique_ptr<ObjectRef> last, lowest;
    getLastChunkData(values, times, compressedStart, compressedLength, origin, startIndex, epochs, last, lowest, true,
                     nullptr);
    if (!last || (!times.empty() && time > times.back())) return last;
    return lowest ? std::move(lowest) : std::move(last);
}

void Signal::SignalImpl::insertTimePointTransaction(double time, const void* values, std::int64_t dataTypeHandle,
                                                    std::uint64_t elementCount) {
    doLazyImportIfNeeded();
    bool gone = false;
    const std::unique_ptr<Signal> holder = otherHolder(*this, gone);
    if (gone) return;
    if (holder) {
        holder->getImpl()->insertTimePointTransaction(time, values, dataTypeHandle, elementCount);
        return;
    }
    std::uint64_t elementSize = 0;
    validateTypeAndSizeForInsertion(dataTypeHandle, elementCount, elementSize);
    const std::uint64_t sampleBytes = elementCount * elementSize;
    const char* sample = static_cast<const char*>(values);

    std::unique_ptr<ObjectRef> chunk = chunkForInsertion(time);
    disableCompressedTime();
    if (!chunk) {
        addDataImpl(sampleBytes, values, sizeof(double), &time, 0, nullptr, 0, nullptr, time, time, 1, nullptr, nullptr,
                    0);
    } else {
        ChunkSamples s = readSamples(*this, *chunk);
        const std::size_t at = insertionIndex(s.times, time);
        const std::size_t byteAt = std::min<std::size_t>(at * sampleBytes, s.values.size());
        s.values.insert(s.values.begin() + static_cast<std::ptrdiff_t>(byteAt), sample, sample + sampleBytes);
        if (!s.epochs.empty() && at <= s.epochs.size()) {
            const std::uint64_t epoch = at == 0 ? 0 : s.epochs[at - 1] + 1;
            s.epochs.insert(s.epochs.begin() + static_cast<std::ptrdiff_t>(at), epoch);
        }
        s.times.insert(s.times.begin() + static_cast<std::ptrdiff_t>(at), time);
        writeSamples(manager(), *chunk, s);
        storeExplicitTimesOfCompressedChunks();
    }
    updateMetaDataForChunkWrite(true);
    updateTotalNumberOfPointsWritten(1);
    updateTemporalMetaDataAfterChangingTimePoints(0);
}

void Signal::SignalImpl::storeExplicitTimesOfCompressedChunks() {
    Refs chunks;
    getHolderChunks(chunks);
    for (ObjectRef& chunk : chunks) {
        Refs timeParts;
        getChunkPartObjects(manager(), chunk, strings::TimeChunk, timeParts);
        for (ObjectRef& part : timeParts) {
            if (!(part.getPropertyReal64(strings::CompressedTimeInc) > 0.0)) continue;
            std::vector<double> times;
            getTimeHelper(times, nullptr, part, chunk.getPropertyInt32(strings::NumPoints));
            part.setPropertyConstBlob(strings::BlobData, viewOf(times));
            part.setPropertyReal64(strings::CompressedTimeStart, 0.0);
            part.setPropertyReal64(strings::CompressedTimeInc, 0.0);
            part.setPropertyInt32(strings::CompressedTimeLen, 0);
        }
    }
}

}  // namespace kiv

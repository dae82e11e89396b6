// Rolling a signal back: dropping the samples after a time, so samples that
// arrive again for times already written replace them.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <orq/Value.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/Objects/SignalImplUtils.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

using Refs = boost::ptr_vector<ObjectRef>;

std::uint64_t pointsOf(ObjectRef& chunk) {
    return static_cast<std::uint64_t>(std::max(0, chunk.getPropertyInt32(strings::NumPoints)));
}

// The holder's chunks whose EndTime is at or after t, in creation order:
// the first holds t or lies just after it, the others lie wholly after it.
void chunksFrom(Signal::SignalImpl& signal, double t, Refs& out) {
    const int holderID = signal.getIdOfSignalWhoHasMyData(true);
    std::unique_ptr<ObjectRef> holder =
        holderID == signal.getID()
            ? signaldetail::copyHandle(signal.row())
            : std::make_unique<ObjectRef>(signal.manager().getObjectRef(holderID, signal.row().getClassRef()),
                                          signal.row().getClassRef(), strings::Signal, signal.manager());
    signal.manager().findObjects(
        strings::Chunk,
        {FindConstraint(strings::EndTime, orq::ConstValue(t), orq::MatchGreaterOrEqual),
         FindConstraint(strings::StartTime, orq::ConstValue(std::numeric_limits<double>::max()),
                        orq::MatchLessOrEqual)},
        out, {ObjectConstraint(strings::Signal, holder.get())});
}

// The chunk's first NumPoints times.
std::vector<double> timesOf(Signal::SignalImpl& signal, ObjectRef& chunk) {
    std::vector<double> times;
    Refs parts;
    getChunkPartObjects(signal.manager(), chunk, strings::TimeChunk, parts);
    if (!parts.empty()) {
        signal.getTimeHelper(times, nullptr, parts.front(), chunk.getPropertyInt32(strings::NumPoints));
    }
    return times;
}

// Of ascending times, how many are at or before t.
std::uint64_t keptAtOrBefore(const std::vector<double>& times, double t) {
    return findTimeIndexRange(times, SignalImplUtils::ALL_OF_INSTANT, -std::numeric_limits<double>::infinity(), t)
        .second;
}

// Cuts the chunk to its first kept samples; its blobs keep their bytes.
void cutChunk(Signal::SignalImpl& signal, ObjectRef& chunk, const std::vector<double>& times, std::uint64_t kept) {
    chunk.setPropertyInt32(strings::NumPoints, static_cast<std::int32_t>(kept));
    chunk.setPropertyReal64(strings::EndTime, times[kept - 1]);
    signal.row().setPropertyReal64(strings::SimTimeOfNewestPoint, times[kept - 1]);
    Refs parts;
    getChunkPartObjects(signal.manager(), chunk, strings::TimeChunk, parts);
    for (ObjectRef& part : parts) {
        if (part.getPropertyReal64(strings::CompressedTimeInc) > 0.0)
            part.setPropertyInt32(strings::CompressedTimeLen, static_cast<std::int32_t>(kept));
    }
}

std::uint64_t samplesLeft(Signal::SignalImpl& signal) {
    Refs chunks;
    signal.getAllChunks(chunks);
    std::uint64_t n = 0;
    for (ObjectRef& c : chunks) n += pointsOf(c);
    return n;
}

}  // namespace

void Signal::rollback(double t, MetaDataForChunkWrite* record) { m_pImpl->rollback(t, record); }

void Signal::SignalImpl::rollback(double t) {
    manager().runSafeTransaction([&] { helperRollbackSignal(t); });
}

std::uint64_t Signal::SignalImpl::helperRollbackSignal(double t) {
    row().setPropertyInt32(strings::MinMaxDirectReadOkay, 0);
    Refs chunks;
    chunksFrom(*this, t, chunks);
    if (chunks.empty()) return 0;
    std::uint64_t removed = 0;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        removed += pointsOf(chunks[i]);
        removeChunkWithParts(&chunks[i], manager());
    }
    ObjectRef& first = chunks.front();
    const std::uint64_t noted = pointsOf(first);
    const boost::shared_ptr<Set> run = getParentSet();
    const double runStart = run ? run->getStartTime() : 0.0;
    // Back to the run's start: nothing of the first chunk stays either.
    if (run && runStart == t) {
        removeChunkWithParts(&first, manager());
        row().setPropertyReal64(strings::SimTimeOfNewestPoint, runStart);
        return removed + noted;
    }
    const std::vector<double> times = timesOf(*this, first);
    const std::uint64_t kept = keptAtOrBefore(times, t);
    if (kept == 0) {
        removeChunkWithParts(&first, manager());
        if (run) row().setPropertyReal64(strings::SimTimeOfNewestPoint, runStart);
        return removed + noted;
    }
    cutChunk(*this, first, times, kept);
    return removed + noted - std::min(noted, kept);
}

void Signal::SignalImpl::rollback(double t, MetaDataForChunkWrite* record) {
    Refs chunks;
    chunksFrom(*this, t, chunks);
    if (chunks.empty()) return;
    std::uint64_t removed = 0;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        removed += pointsOf(chunks[i]);
        removeChunkWithParts(&chunks[i], manager());
    }
    const auto deleted = static_cast<std::int32_t>(chunks.size() - 1);
    const std::int32_t lastIndex = row().getPropertyInt32(strings::LastChunkIndex) - deleted;
    row().setPropertyInt32(strings::LastChunkIndex, lastIndex);
    if (record != nullptr) {
        record->lastChunkIndex = static_cast<std::uint64_t>(std::max(0, lastIndex));
        record->newestTime = t;
    }
    ObjectRef& first = chunks.front();
    const std::uint64_t noted = pointsOf(first);
    const std::int64_t kept = updateChunkForRollback(first, t, record);
    // Every chunk of the signal went, with its bookkeeping.
    if (kept < 0) return;
    const std::int64_t change = kept == 0 ? -static_cast<std::int64_t>(noted) : kept - static_cast<std::int64_t>(noted);
    if (change != 0) updateTotalNumberOfPointsWritten(change);
    // The metadata loses the values of every sample removed, so it stays
    // aligned with the samples left.
    removed += static_cast<std::uint64_t>(-std::min<std::int64_t>(change, 0));
    if (removed != 0) updateTemporalMetaDataAfterChangingTimePoints(removed);
    // The next compressed chunk continues the grid after the samples left.
    if (record != nullptr) record->pointsWritten = static_cast<std::uint32_t>(samplesLeft(*this));
}

std::int64_t Signal::SignalImpl::updateChunkForRollback(ObjectRef& chunk, double t, MetaDataForChunkWrite* record) {
    const std::vector<double> times = timesOf(*this, chunk);
    std::uint64_t kept = keptAtOrBefore(times, t);
    // A sample one unit in the last place above t counts as at t.
    if (kept < times.size() && times[kept] <= std::nextafter(t, std::numeric_limits<double>::infinity())) ++kept;
    const bool keepOne = record != nullptr && record->rollbackFlag;
    if (keepOne && std::isinf(t)) kept = std::min<std::uint64_t>(1, times.size());
    const boost::shared_ptr<Set> run = getParentSet();
    if (!keepOne && run && std::isinf(t)) {
        boost::ptr_vector<ObjectRef> all;
        getAllChunks(all);
        for (ObjectRef& c : all) removeChunkWithParts(&c, manager());
        if (record != nullptr) {
            record->bytesInLastChunk = 0;
            record->lastChunkIndex = 0;
            record->largestChunkSize = 0;
            record->bytesWritten = 0;
        }
        return -1;
    }
    if (kept == 0) {
        removeChunkWithParts(&chunk, manager());
        if (run) row().setPropertyReal64(strings::SimTimeOfNewestPoint, run->getStartTime());
        const std::int32_t lastIndex = row().getPropertyInt32(strings::LastChunkIndex) - 1;
        row().setPropertyInt32(strings::LastChunkIndex, lastIndex);
        if (record != nullptr) {
            record->bytesInLastChunk = 0;
            record->lastChunkIndex = static_cast<std::uint64_t>(std::max(0, lastIndex));
        }
        return 0;
    }
    cutChunk(*this, chunk, times, kept);
    if (record != nullptr) {
        // Bytes per sample by the signal's type; the stored bytes may reach
        // past the samples into reserved capacity.
        Refs data;
        getChunkPartObjects(manager(), chunk, strings::DataChunk, data);
        std::uint64_t sample = getSampleSizeInBytes();
        if (!data.empty()) {
            for (const std::uint64_t d : getVarDimsForDataChunk(data.front())) sample *= d;
            if (sample == 0 && !times.empty()) {
                std::vector<char> bytes;
                data.front().getPropertyBlob(strings::BlobData, bytes);
                sample = bytes.size() / times.size();
            }
        }
        record->bytesInLastChunk = sample * kept;
        record->lastChunkIndex = static_cast<std::uint64_t>(std::max(0, chunk.getPropertyInt32(strings::ChunkNum)));
    }
    return static_cast<std::int64_t>(kept);
}

}  // namespace kiv

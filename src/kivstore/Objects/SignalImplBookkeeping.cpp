// The chunk bookkeeping kept on the Signal row: writing a write cache back,
// the byte totals of signal and run, and small helpers of the sample storage.

#include <boost/shared_ptr.hpp>
#include <limits>
#include <orq/Value.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/GrowingChunk.hpp"

namespace kiv {

namespace {

// MinMaxDirectReadOkay written in a bulk update; static, so the pending
// update reads it at its commit.
const std::int32_t kMinMaxStale = 0;
// On a holder: stale for the holder and for the signals it holds.
const std::int32_t kMinMaxStaleWithDependents = 2;

// The properties are int32: the counts keep their lower 32 bits.
std::int32_t lower32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

void Signal::updateMetaDataForChunkWrite(const MetaDataForChunkWrite& record, bool countBytes, bool useHolder) {
    // The flush ends the run of appends: the last chunk stops growing.
    if (record.bytesInLastChunk != 0)
        cutReservedTail(m_pImpl->manager(), getImplObjectRef()->getObjRef(), record.bytesInLastChunk);
    m_pImpl->updateMetaDataForChunkWrite(record, countBytes, useHolder);
}

std::int32_t Signal::getNumChunks() const { return m_pImpl->getNumChunks(); }

void Signal::setGaps(const std::vector<double>& gaps) { m_pImpl->setGaps(gaps); }

void Signal::SignalImpl::updateMetaDataForChunkWrite(const MetaDataForChunkWrite& record, bool countBytes,
                                                     bool useHolder) {
    if (countBytes) {
        updateTotalNumberOfBytesWritten(static_cast<std::int64_t>(record.bytesWritten));
        record.bytesWritten = 0;
    }
    // Held here, so the holder outlives its write even if the owner drops it.
    const boost::shared_ptr<Signal> holder = record.holderSignal;
    ObjectRef& own = row();
    if (holder && useHolder) {
        holder->getImplObjectRef()->setPropertyInt32(strings::MinMaxDirectReadOkay, kMinMaxStaleWithDependents);
        own.beginBulkPropertyUpdate();
    } else {
        own.beginBulkPropertyUpdate();
        own.setPropertyWithBulkSupport(strings::MinMaxDirectReadOkay, &kMinMaxStale);
    }
    // The update reads these at its commit, below.
    const std::int32_t bytesInLastChunk = lower32(record.bytesInLastChunk);
    const std::int32_t lastChunkIndex = lower32(record.lastChunkIndex);
    const std::int32_t largestChunkSize = lower32(record.largestChunkSize);
    own.setPropertyWithBulkSupport(strings::SimTimeOfNewestPoint, &record.newestTime);
    own.setPropertyWithBulkSupport(strings::NumBytesInLastChunk, &bytesInLastChunk);
    own.setPropertyWithBulkSupport(strings::LastChunkIndex, &lastChunkIndex);
    own.setPropertyWithBulkSupport(strings::LargestChunkSize, &largestChunkSize);
    own.commitBulkPropertyUpdate();
}

void Signal::SignalImpl::updateTotalNumberOfBytesWritten(std::int64_t bytes) {
    const boost::shared_ptr<Set> run = getParentSet();
    if (run) {
        bool found = false;
        std::unique_ptr<ObjectRef> runRow = manager().findObject(run->getID(), strings::DataSet, found);
        if (found && runRow) {
            runRow->setPropertyInt64(strings::TotalNumBytesWritten,
                                     runRow->getPropertyInt64(strings::TotalNumBytesWritten) + bytes);
        }
    }
    ObjectRef& own = row();
    own.setPropertyInt64(strings::TotalNumBytesWritten, own.getPropertyInt64(strings::TotalNumBytesWritten) + bytes);
}

std::int32_t Signal::SignalImpl::getNumChunks() const { return row().getPropertyInt32(strings::LastChunkIndex); }

void Signal::SignalImpl::setGaps(const std::vector<double>& gaps) {
    // A blob's size is 32-bit: a longer list would be stored cut short.
    if (gaps.size() > std::numeric_limits<std::uint32_t>::max() / sizeof(double)) {
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    }
    const orq::BlobView view{static_cast<std::uint32_t>(gaps.size() * sizeof(double)),
                             gaps.empty() ? nullptr : gaps.data()};
    row().setPropertyConstBlob(strings::Gaps, view);
}

double Signal::SignalImpl::calcLinearInterpYValue(double x0, double x1, double y0, double y1, double x) {
    // Two points at one x give no line; the first point's value stands.
    if (y0 == y1 || x0 == x1) return y0;
    const double w = (x1 - x) / (x1 - x0);
    return y0 * w + (1 - w) * y1;
}

}  // namespace kiv

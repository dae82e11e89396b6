// Copying a signal's samples onto another signal: its chunks when it holds
// them, else the reference to the signal that does.

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <fxp/sclDataTypeProp.hpp>
#include <memory>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <unordered_map>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkCopier.hpp"
#include "kivstore/storage/GrowingChunk.hpp"

namespace kiv {
namespace {

// The signal's sample size as getSampleSizeInBytes gives it, its type read
// once: only a half or fixed-point type has a descriptor to read.
std::uint64_t sampleSizeOf(const Signal::SignalImpl& signal, bool& typed) {
    const std::int32_t composite = signal.row().getPropertyInt32(strings::CompositeDataSize);
    typed = composite != 0;
    if (composite != 0) return composite > 0 ? static_cast<std::uint64_t>(composite) : 0u;
    std::uint64_t size = 0;
    signal.manager().runSafeTransaction([&] {
        const std::unique_ptr<ObjectRef> type = signal.getDataType();
        std::string classification = signal.getDataTypeClassification(type.get());
        typed = !classification.empty();
        const std::string base = DataTypeUtil::getBaseTypeClassification(classification, type.get());
        if (classification.empty()) classification = strings::Null;
        const bool described = classification == strings::Half ||
                               classification == strings::FixedPointBinaryPointScalingType ||
                               classification == strings::FixedPointSlopeBiasScalingType ||
                               classification == strings::FixedPointUnspecifiedScalingType;
        const std::unique_ptr<sclDataTypeProp> fxp = described ? signal.getFxpProps() : nullptr;
        size = DataTypeUtil::getDataSize(classification, fxp.get(), base, true);
        if (signal.getComplexity() == 1) size *= 2;
    });
    return size;
}

}  // namespace

void Signal::copyChunksTo(const boost::shared_ptr<Signal>& target) {
    // Before the transaction: the host's import writes through its own.
    m_pImpl->doLazyImportIfNeeded();
    m_pImpl->manager().runSafeTransaction([&] { m_pImpl->copyChunksTo(target, 0, true, nullptr); });
}

void Signal::SignalImpl::copyChunksTo(const boost::shared_ptr<Signal>& target, int holderId, bool sameRepository,
                                      std::unordered_map<int, int>* idMap) {
    copyChunksTo(target, holderId, sameRepository, idMap, nullptr);
}

void Signal::SignalImpl::copyChunksTo(const boost::shared_ptr<Signal>& target, int holderId, bool sameRepository,
                                      std::unordered_map<int, int>* idMap, bool* duplicates) {
    requireNonNull({target.get()});
    doLazyImportIfNeeded();
    ObjectRef& own = row();
    ObjectRef& copy = *target->getImplObjectRef();
    const int ownID = getID();
    const int holder = getHierarchicalSignalRootID();
    int n = holder;
    std::unique_ptr<ChunkCopier> copier;
    bool targetHadChunks = true;
    bool found = false;
    if (holder == 0 || holder == ownID) {
        // Cut where readers cut value blobs: not at all when no type says
        // how big an element is.
        bool sized = false;
        const std::uint64_t sampleSize = sampleSizeOf(*this, sized);
        // A chunk still growing is copied at its exact size.
        cutReservedTailOfSignal(manager(), own.getObjRef(), sampleSize);
        targetHadChunks = target->getImpl()->hasOwnChunks();
        copier = std::make_unique<ChunkCopier>(own, sized ? sampleSize : 0);
        // The chunks read are the ones the walk over the samples would read,
        // block by block.
        if (duplicates != nullptr) {
            copier->visitTimes([&](const double* times, std::size_t count) {
                if (!found) calculateHasDuplicateTimes(times, count, false, &found);
            });
        }
        // Onto a signal without chunks the copies can be placed as the
        // rebuild would renumber them, and the bookkeeping follows from them.
        if (targetHadChunks) {
            copier->copyTo(copy);
        } else {
            copier->copyPlacedTo(copy);
        }
        if (duplicates != nullptr) own.setPropertyInt32(strings::HasDuplicateTimes, found ? 1 : 0);
        n = sameRepository ? target->getID() : ownID;
    } else if (duplicates != nullptr) {
        // The samples lie in the holder's chunks: the walk reads them.
        found = getHasDuplicateTimes();
    }

    // What the target learns here goes in one update of its row.
    ObjectRef& targetRow = target->getImpl()->row();
    const bool writes = duplicates != nullptr || n != 0;
    if (writes) targetRow.beginBulkPropertyUpdate();
    const std::int32_t duplicateTimes = found ? 1 : 0;
    if (duplicates != nullptr) {
        *duplicates = found;
        targetRow.setPropertyWithBulkSupport(strings::HasDuplicateTimes, &duplicateTimes);
    }
    std::int32_t observed = 0;
    std::int32_t composite = 0;
    std::int32_t offset = 0;
    if (n != 0) {
        observed = own.getPropertyInt32(strings::ObservedElemSize);
        composite = own.getPropertyInt32(strings::CompositeDataSize);
        offset = own.getPropertyInt32(strings::CompositeSigByteOffset);
        if (holderId > 0 && getDeinterleavedCacheState() == CACHE_NONE) n = holderId;
        // The copy reads through the copy of its holder there, never
        // through an id of this repository.
        if (!sameRepository) n = mappedId(idMap, n);
        target->getImpl()->setLeafInfoForCompositeSignal(&observed, &composite, &offset, &n);
    }
    if (writes) targetRow.commitBulkPropertyUpdate();

    // The source's bytes are added to the run's total and the target's, as
    // updateTotalNumberOfBytesWritten adds them; the target's new total goes
    // with the bookkeeping's update, which reads no total.
    const std::int64_t bytes = own.getPropertyInt64(strings::TotalNumBytesWritten);
    SignalImpl& to = *target->getImpl();
    if (const boost::shared_ptr<Set> run = to.getParentSet()) {
        bool runFound = false;
        std::unique_ptr<ObjectRef> runRow = to.manager().findObject(run->getID(), strings::DataSet, runFound);
        if (runFound && runRow) {
            runRow->setPropertyInt64(strings::TotalNumBytesWritten,
                                     runRow->getPropertyInt64(strings::TotalNumBytesWritten) + bytes);
        }
    }
    const std::int64_t total = targetRow.getPropertyInt64(strings::TotalNumBytesWritten) + bytes;
    targetRow.beginBulkPropertyUpdate();
    targetRow.setPropertyWithBulkSupport(strings::TotalNumBytesWritten, &total);
    if (copier && !targetHadChunks) {
        to.updateMetaDataForCopiedChunks(*copier);
    } else {
        target->updateMetaDataForChunkWrite(false);
    }
    // Written here when the bookkeeping wrote nothing.
    targetRow.commitBulkPropertyUpdate();
}

}  // namespace kiv

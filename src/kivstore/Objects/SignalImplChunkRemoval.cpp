// Removing all chunks of a signal, and the hand-over by which a holder's
// chunks outlive it while other signals still read through them.

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <orq/BulkDeleter.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/PropertyHandle.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/MetaDataForChunkWrite.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkMerging.hpp"

namespace kiv {
namespace {

// Empties a signal of its chunks, either by deleting them or by giving them to another signal that
// reads through them. The hand-over is tried first, unless the signal is itself being deleted or
// the caller rules it out; when it finds a taker, nothing is deleted. Otherwise the byte totals
// are lowered and the chunk rows go out in a bulk deletion. The outermost call then resets the
// bookkeeping on the signal's row, which has to come last because the hand-over copies that
// bookkeeping to the new holder.
const std::string kCacheName = "Objects.ChunkRemoval";

// The prepared statements of one connection, each bound to the fields below.
class RemovalStatements : public ConnectionCache {
public:
    explicit RemovalStatements(ObjectManager& manager) {
        chunkClass = manager.requireClass(strings::Chunk);
        timeClass = manager.requireClass(strings::TimeChunk);
        dataClass = manager.requireClass(strings::DataChunk);
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(chunkClass, strings::Signal);

        // One UPDATE moves every chunk of a signal to another.
        orq::ClassHandle updated;
        moveChunks = manager.createObjectModifier(strings::Chunk, updated);
        // The statement holds the addresses of the two fields, not their values, so both must be
        // set before each modifyObjects.
        moveChunks->setPropertyValueSource(chunkSignal, &newOwner);
        moveChunks->addObjectConstraint(chunkSignal, true, &signal);
    }

    orq::ClassHandle chunkClass, timeClass, dataClass;
    std::unique_ptr<orq::ObjectUpdater> moveChunks;
    orq::ObjectHandle signal;
    std::int32_t newOwner = 0;
};

RemovalStatements& statementsOf(ObjectManager& manager) {
    return manager.connectionCache<RemovalStatements>(kCacheName);
}

}  // namespace

void Signal::removeAllChunks(bool keepCompositeChunks) {
    // With keepCompositeChunks true the hand-over is skipped and the signal's chunks are deleted
    // even if others read through them. The result is ignored: the row is reset below in both
    // cases.
    m_pImpl->removeAllChunks(false, keepCompositeChunks, false);
    m_pImpl->updateMetaDataForChunkWrite(MetaDataForChunkWrite(), true, true);
    m_pImpl->setHasDuplicateTimes(false);
    m_pImpl->disableCompressedTime();
    // The signal is its own holder again, so its own row can turn up among its dependants later.
    m_pImpl->row().setPropertyInt32(strings::IdOfSignalWhoHasMyData, getID());
}

bool Signal::SignalImpl::removeAllChunks(bool insideDeletion, bool keepCompositeChunks, bool callerCommits) {
    removeTemporalMetaData();
    if (!insideDeletion && !keepCompositeChunks && moveChunksFromDeletedCompositeSignal()) return true;

    ObjectRef& own = row();
    // Adding the negated total takes it off the run as well: at 4096 bytes the signal drops to 0
    // and the run loses 4096. It must precede the deletion's end only in this path; a hand-over
    // has returned before it.
    updateTotalNumberOfBytesWritten(-own.getPropertyInt64(strings::TotalNumBytesWritten));

    ObjectManager& om = manager();
    RemovalStatements& s = statementsOf(om);
    // Inside a deletion, or when the caller commits, the rows are only added here; beginning and
    // committing the three bulk deletions is then left to the caller.
    const bool ownDeletions = !insideDeletion && !callerCommits;
    if (ownDeletions) {
        om.beginBulkObjectDeletion(s.chunkClass);
        om.beginBulkObjectDeletion(s.timeClass);
        om.beginBulkObjectDeletion(s.dataClass);
    }
    addChunksOfSignalForBulkDeletion(om, own.getObjRef());
    if (ownDeletions) {
        om.commitBulkObjectDeletion(s.chunkClass);
        om.commitBulkObjectDeletion(s.timeClass);
        om.commitBulkObjectDeletion(s.dataClass);
    }
    return false;
}

bool Signal::SignalImpl::moveChunksFromDeletedCompositeSignal() {
    const int ownID = getID();
    // A signal that reads through another holder has no chunks to hand over.
    if (getHierarchicalSignalRootID() != ownID) return false;

    ObjectManager& om = manager();
    boost::ptr_vector<ObjectRef> dependants;
    om.findObjects(strings::Signal, {signaldetail::equalInt32(strings::IdOfSignalWhoHasMyData, ownID)}, dependants);
    ObjectRef* newHolder = nullptr;
    for (ObjectRef& candidate : dependants) {
        if (candidate.getObjectID() == ownID) continue;
        // A signal pending in a bulk deletion would take the chunks with it.
        orq::ObjectHandle candidateHandle = candidate.getObjRef();
        if (om.getIsMarkedForBulkDelete(candidateHandle)) continue;
        boost::shared_ptr<Signal> signal;
        // A row no signal can be made of counts as a real part.
        const bool imaginary =
            Signal::lookupSignal(candidate.getObjectID(), signal, om) && signal && signal->getIsImagPartOfComplex();
        if (!imaginary) {
            newHolder = &candidate;
            break;
        }
    }
    // With no dependant left but imaginary parts or signals marked for deletion, the caller goes
    // on to delete the chunks.
    if (newHolder == nullptr) return false;

    const std::int32_t newID = newHolder->getObjectID();
    // The new holder is re-pointed too, as are the dependants passed over above. If 7 hands over
    // to 9 and 12 also reads through 7, rows 9 and 12 both get 9, while row 7 is left alone.
    for (ObjectRef& dependant : dependants) {
        if (dependant.getObjectID() != ownID) dependant.setPropertyInt32(strings::IdOfSignalWhoHasMyData, newID);
    }
    RemovalStatements& s = statementsOf(om);
    s.signal = row().getObjRef();
    s.newOwner = newID;
    s.moveChunks->modifyObjects();
    // Must run before the caller resets this row, or the new holder would receive the emptied
    // values.
    copyChunksMetaDataTo(*newHolder);
    return true;
}

void Signal::SignalImpl::copyChunksMetaDataTo(ObjectRef& target) const {
    ObjectRef& own = row();
    // The update reads these at its commit, below.
    const std::int32_t bytesInLastChunk = own.getPropertyInt32(strings::NumBytesInLastChunk);
    const std::int32_t largestChunkSize = own.getPropertyInt32(strings::LargestChunkSize);
    const std::int32_t lastChunkIndex = own.getPropertyInt32(strings::LastChunkIndex);
    target.beginBulkPropertyUpdate();
    target.setPropertyWithBulkSupport(strings::NumBytesInLastChunk, &bytesInLastChunk);
    target.setPropertyWithBulkSupport(strings::LastChunkIndex, &lastChunkIndex);
    target.setPropertyWithBulkSupport(strings::LargestChunkSize, &largestChunkSize);
    target.commitBulkPropertyUpdate();
}

}  // namespace kiv

// Removing signals with everything that hangs on them, through the manager's
// pending bulk deletions where rows are collected and deleted at once.

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <cstring>
#include <hostarray/harray.hpp>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/Value.hpp>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kiv {

struct Signal::SignalImpl::RemovalWalk {
    // Every signal the removal has entered, or keeps: entered once, and never
    // taken again as an emptied parent, a companion or a comparison child.
    std::unordered_set<int> entered;
    // Chunks of a holder are deleted with it instead of handed to a sibling.
    bool deleteHeldChunks = false;
};

namespace {

using signaldetail::equalInt32;

using Refs = boost::ptr_vector<ObjectRef>;
using Walk = Signal::SignalImpl::RemovalWalk;

const char* const kPreDeleteFunction = "Pelorin.kiv.onPreSignalRunDelete";
const std::string kNoDomainSignals = "{}";
const std::int32_t kNoCompanion = -1;

// Chunks before their parts and signals before their sources, the order in
// which a removal hands rows over.
const std::string* const kBulkRemoveClasses[] = {&strings::Chunk, &strings::TimeChunk, &strings::DataChunk,
                                                 &strings::Signal, &strings::SignalSource};

template <class Step>
void forEachBulkRemoveClass(ObjectManager& manager, const Step& step) {
    for (const std::string* name : kBulkRemoveClasses) {
        std::string className;
        orq::PackageHandle package = manager.getPackageAndClass(*name, className);
        orq::ClassHandle cls = package.findClass(className);
        // A schema without the class has no rows of it to delete.
        if (!cls.isEmpty()) step(cls);
    }
}

void notifyHostOfSignalRemoval(int signalID) {
    try {
        const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
        if (!interpreter) return;
        std::vector<harray::array> args;
        args.push_back(harray::create("signal"));
        args.push_back(hostcall::int32Scalar(signalID));
        // The host may read the repository while this thread holds it.
        TransactionWithHVMGuard guard;
        hostcall::evaluateAndWait(interpreter, kPreDeleteFunction, std::move(args), 0);
    } catch (...) {
        // A failing notice never stops the removal.
        hostcall::discardCurrentException();
    }
}

// Deleted already, or waiting in a pending bulk deletion.
bool isGone(ObjectManager& manager, int signalID) {
    if (signalID <= 0) return true;
    orq::ClassHandle cls;
    orq::ObjectHandle handle;
    if (!manager.getObjectRef(strings::Signal, cls, signalID, handle)) return true;
    return manager.getIsMarkedForBulkDelete(handle);
}

bool isTaken(ObjectManager& manager, const Walk& walk, int signalID) {
    return walk.entered.count(signalID) != 0 || isGone(manager, signalID);
}

void removePlottedComparisonRecord(ObjectManager& manager, int signalID) {
    const std::int64_t instanceID = static_cast<std::int64_t>(manager.getInstanceID());
    Refs records;
    manager.findObjects(strings::PlottedComparisonSignal,
                        {FindConstraint(strings::InstanceID, orq::ConstValue(instanceID), orq::MatchEqual)}, records);
    // The instance plots one comparison: the first record is the one.
    if (!records.empty() && records.front().getPropertyInt32(strings::FK_SignalID) == signalID) {
        records.front().removeObject();
    }
}

// A companion goes as by its own remove(), sharing the signals the walk has
// entered so that companions naming each other are each removed once.
void removeCompanion(ObjectManager& manager, int companionID, Walk& walk) {
    if (isTaken(manager, walk, companionID)) return;
    std::unique_ptr<Signal> loaded = Signal::getSignalFromID(manager, companionID);
    if (!loaded) return;
    boost::shared_ptr<Signal> companion(std::move(loaded));
    if (std::unique_ptr<Set> run = companion->getRun()) run->removeElement(companion);
    // Only the entered signals are shared: a companion is a removal of its own.
    Walk own;
    own.entered.swap(walk.entered);
    manager.runSafeTransaction([&] {
        companion->onRemove(false);
        companion->getImpl()->remove(false, false, own);
    });
    walk.entered.swap(own.entered);
}

// The signal ids of a domain entry's JSON object, in ascending member-name
// order. A text that is no object or a member that is no number is skipped:
// a malformed entry must not make the signal impossible to remove.
std::vector<int> domainCompanionIDs(const std::string& text) {
    std::vector<int> ids;
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
        const Poco::Dynamic::Var parsed = parser.parse(text);
        object = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const std::exception&) {  // Poco's exceptions among them
        return ids;
    }
    if (object.isNull()) return ids;
    for (const std::string& name : object->getNames()) {
        try {
            ids.push_back(object->get(name).convert<int>());
        } catch (const std::exception&) {
            // This member names no companion; the others still count.
        }
    }
    return ids;
}

std::vector<int> int32sOf(const std::vector<char>& blob) {
    std::vector<int> ids(blob.size() / sizeof(std::int32_t));
    if (!ids.empty()) std::memcpy(ids.data(), blob.data(), ids.size() * sizeof(std::int32_t));
    return ids;
}

void emptyBlobEntry(ObjectRef& entry) {
    entry.setPropertyInt32(strings::Type, static_cast<std::int32_t>(orq::ValueKind::Blob));
    entry.setPropertyConstBlob(strings::BlobValue, orq::BlobView());
}

// Descendants first, each list last to first, so every part goes before the
// signal it belongs to.
void removeSubtree(Signal& signal, Walk& walk) {
    ObjectManager& om = *signal.getImplObjectManager();
    Refs children;
    signal.getChildren(children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (isTaken(om, walk, it->getObjectID())) continue;
        std::unique_ptr<Signal> child = Signal::getSignalFromObjRef(signaldetail::copyHandle(*it));
        if (child) removeSubtree(*child, walk);
    }
    if (isTaken(om, walk, signal.getID())) return;
    signal.onRemove(false);
    signal.getImpl()->remove(false, true, walk);
}

}  // namespace

// ---- Public members ----

void Signal::remove() {
    ObjectManager& om = m_pImpl->manager();
    om.runSafeTransaction([&] {
        onRemove(false);
        m_pImpl->remove(false, false);
    });
}

void Signal::bulkRemove() {
    // A signal a removal of its run has taken already goes once.
    if (isGone(m_pImpl->manager(), getID())) return;
    onRemove(true);
    m_pImpl->remove(true, false);
}

void Signal::removeSignals(ObjectManager& manager, const std::vector<boost::shared_ptr<Signal>>& signals) {
    if (signals.size() == 1) {
        if (signals.front()) signals.front()->remove();
        return;
    }
    beginBulkRemove(manager);
    SignalImpl::RemovalWalk walk;
    for (const boost::shared_ptr<Signal>& signal : signals) {
        // One the list has taken with another (a part, an emptied parent) goes once.
        if (!signal || isTaken(manager, walk, signal->getID())) continue;
        signal->onRemove(false);
        signal->m_pImpl->remove(false, true, walk);
    }
    commitBulkRemove(manager);
}

void Signal::beginBulkRemove(ObjectManager& manager) {
    forEachBulkRemoveClass(manager, [&](orq::ClassHandle& cls) { manager.beginBulkObjectDeletion(cls); });
}

void Signal::commitBulkRemove(ObjectManager& manager) {
    forEachBulkRemoveClass(manager, [&](orq::ClassHandle& cls) { manager.commitBulkObjectDeletion(cls); });
}

void Signal::bulkRemoveSignalRowOnly() { m_pImpl->bulkRemoveSignalRowOnly(); }

void Signal::removeObjectReference(std::unique_ptr<ObjectRef> ref, bool bulk) {
    if (!ref || ref->isNull()) return;
    if (bulk) {
        orq::ObjectHandle handle = ref->getObjRef();
        m_pImpl->manager().addObjectForBulkDeletion(handle);
    } else {
        ref->removeObject();
    }
}

void Signal::removeOrphanedSignals(ObjectManager& manager) {
    manager.runSafeTransaction([&] {
        const std::int64_t instanceID = static_cast<std::int64_t>(manager.getInstanceID());
        Refs rows;
        manager.findObjects(strings::Signal,
                            {FindConstraint(strings::InstanceID, orq::ConstValue(instanceID), orq::MatchEqual)}, rows);
        beginBulkRemove(manager);
        SignalImpl::RemovalWalk walk;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (isTaken(manager, walk, it->getObjectID())) continue;
            Signal signal(signaldetail::copyHandle(*it));
            if (signal.m_pImpl->getParentSet()) continue;
            signal.m_pImpl->remove(true, false, walk);
        }
        commitBulkRemove(manager);
    });
}

void Signal::removeOxSignals() {
    SignalImpl::RemovalWalk walk;
    m_pImpl->manager().runSafeTransaction([&] { m_pImpl->removeOxSignals(walk); });
}

void Signal::removeOxDomainSignals() {
    SignalImpl::RemovalWalk walk;
    m_pImpl->manager().runSafeTransaction([&] { m_pImpl->removeOxDomainSignals(walk); });
}

void Signal::removeOxResampledSignal() {
    SignalImpl::RemovalWalk walk;
    m_pImpl->manager().runSafeTransaction([&] { m_pImpl->removeOxResampledSignal(walk); });
}

void Signal::resetOxSignals() {
    m_pImpl->manager().runSafeTransaction([&] { m_pImpl->resetOxSignals(); });
}

void Signal::changeDimensionsAndReExpand(const std::vector<std::uint64_t>& dims,
                                         std::vector<std::tuple<long, std::vector<long>, ContainerType>>& out) {
    m_pImpl->changeDimensionsAndReExpand(dims, out);
}

void Signal::removeSignalTrees(ObjectManager& manager, const std::vector<int>& signalIDs) {
    beginBulkRemove(manager);
    SignalImpl::RemovalWalk walk;
    for (const int id : signalIDs) {
        if (isTaken(manager, walk, id)) continue;
        std::unique_ptr<Signal> signal = getSignalFromID(manager, id);
        if (signal) removeSubtree(*signal, walk);
    }
    commitBulkRemove(manager);
}

// ---- The removal routine ----

void Signal::SignalImpl::remove(bool withRun, bool inBulk) {
    RemovalWalk walk;
    remove(withRun, inBulk, walk);
}

void Signal::SignalImpl::remove(bool withRun, bool inBulk, RemovalWalk& walk) {
    ObjectManager& om = manager();
    const int ownID = getID();
    if (!walk.entered.insert(ownID).second || isGone(om, ownID)) return;

    if (!withRun && !inBulk) notifyHostOfSignalRemoval(ownID);

    const bool hasDimensions = !getDimensions().empty();
    const bool realPart = isRealPartOfCompositeComplex(true);
    bool parentFound = false;
    boost::shared_ptr<Signal> parent;
    if (hasDimensions || realPart) parent = getParent(parentFound);
    if (realPart && !withRun) {
        boost::shared_ptr<Signal> imag = getComplexChannelForRealChannel();
        if (imag && !isTaken(om, walk, imag->getID())) imag->getImpl()->remove(false, inBulk, walk);
    }

    removePlottedComparisonRecord(om, ownID);
    if (!withRun) removeChildrenWhenDeletingIfNeeded(inBulk, walk);

    const bool handedOver = removeAllChunks(withRun, walk.deleteHeldChunks, inBulk);
    removeSignalSource(withRun, inBulk);
    removeOxSignals(walk);
    removeMetaData();
    removeSignalMetrics();
    removeAllSignalObservers();
    removeStringDefinitions();
    removeWriterBlockPaths();

    orq::ObjectHandle handle = row().getObjRef();
    if (withRun) {
        om.addObjectForBulkDeletion(handle);
    } else {
        if (getParentSet()) updateTotalNumberOfBytesWritten(-row().getPropertyInt64(strings::TotalNumBytesWritten));
        if (inBulk) {
            om.addObjectForBulkDeletion(handle);
        } else {
            row().removeObject();
        }
    }
    if (withRun) return;

    if (realPart && parent) {
        // The complex container goes with its parts; its own parent is the
        // one that may now be empty.
        bool grandFound = false;
        boost::shared_ptr<Signal> grandParent = parent->getImpl()->getParent(grandFound);
        if (!isTaken(om, walk, parent->getID())) parent->getImpl()->remove(false, inBulk, walk);
        parent = grandParent;
    }

    if (handedOver || !hasDimensions || !parent) return;
    if (isTaken(om, walk, parent->getID())) return;
    Refs children;
    parent->getChildren(children);
    for (ObjectRef& child : children) {
        orq::ObjectHandle childHandle = child.getObjRef();
        if (!om.getIsMarkedForBulkDelete(childHandle)) return;
    }
    parent->getImpl()->remove(false, inBulk, walk);
}

void Signal::SignalImpl::removeChildrenWhenDeletingIfNeeded(bool inBulk, RemovalWalk& walk) {
    if (!getHasChildren()) return;
    // Read as stored: a value outside the enumeration is simply no comparison.
    if (row().getPropertyInt32(strings::SourceType) != static_cast<std::int32_t>(comparison)) return;
    Refs children;
    getChildren(children);
    ObjectManager& om = manager();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (isTaken(om, walk, it->getObjectID())) continue;
        signaldetail::plainSignal(signaldetail::copyHandle(*it))->getImpl()->remove(false, inBulk, walk);
    }
}

// ---- Companion signals ----

void Signal::SignalImpl::removeOxResampledSignal(RemovalWalk& walk) {
    const int companionID = getTmResampledSigID();
    if (isGone(manager(), companionID)) return;
    removeCompanion(manager(), companionID, walk);
    setTmResampledSigID(kNoCompanion);
}

void Signal::SignalImpl::removeOxDomainSignals(RemovalWalk& walk) {
    for (const std::string* name :
         {&strings::OxSpectrogramSigID, &strings::OxPersistenceSigID, &strings::OxScalogramSigID}) {
        // An entry of another kind names no companions; it is read as stored
        // so that no kind can fail the removal.
        std::unique_ptr<ObjectRef> entry;
        getMetaDataReference(*name, entry);
        if (!entry || entry->isNull()) continue;
        if (entry->getPropertyInt32(strings::Type) != static_cast<std::int32_t>(orq::ValueKind::String)) continue;
        const std::string text = entry->getPropertyStdString(strings::StringValue);
        for (const int id : domainCompanionIDs(text)) removeCompanion(manager(), id, walk);
    }
}

void Signal::SignalImpl::removeOxSignals(RemovalWalk& walk) {
    removeOxResampledSignal(walk);
    removeOxDomainSignals(walk);
    std::unique_ptr<ObjectRef> backups;
    getMetaDataReference(strings::OxPreprocessBackupIDs, backups);
    if (!backups || backups->isNull()) return;
    std::vector<char> blob;
    backups->getPropertyBlob(strings::BlobValue, blob);
    for (const int id : int32sOf(blob)) removeCompanion(manager(), id, walk);
    emptyBlobEntry(*backups);
}

void Signal::SignalImpl::resetOxSignals() {
    setTmResampledSigID(kNoCompanion);
    setTmResampledSigParentID(kNoCompanion);
    for (const std::string* name :
         {&strings::OxSpectrogramSigID, &strings::OxPersistenceSigID, &strings::OxScalogramSigID}) {
        setMetaData(*name, orq::ConstValue(kNoDomainSignals));
    }
    std::unique_ptr<ObjectRef> backups;
    getMetaDataReference(strings::OxPreprocessBackupIDs, backups);
    if (backups && !backups->isNull()) emptyBlobEntry(*backups);
}

// ---- Rows only, and the leaves of a matrix ----

void Signal::SignalImpl::bulkRemoveSignalRowOnly() {
    orq::ObjectHandle handle = row().getObjRef();
    manager().addObjectForBulkDeletion(handle);
}

void Signal::SignalImpl::changeDimensionsAndReExpand(
    const std::vector<std::uint64_t>& dims, std::vector<std::tuple<long, std::vector<long>, ContainerType>>& out) {
    ObjectManager& om = manager();
    om.runSafeTransaction([&] {
        // The old leaves go whole, and before the new ones exist: their
        // chunks hold samples of the old layout, so none are handed over, and
        // the matrix with the source its leaves share stays.
        RemovalWalk walk;
        const int ownID = getID();
        walk.entered.insert(ownID);
        walk.deleteHeldChunks = true;
        Refs children;
        getChildren(children);
        Signal::beginBulkRemove(om);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (isTaken(om, walk, it->getObjectID())) continue;
            std::unique_ptr<Signal> leaf = Signal::getSignalFromObjRef(signaldetail::copyHandle(*it));
            if (leaf) removeSubtree(*leaf, walk);
        }
        Signal::commitBulkRemove(om);

        setHasChildren(false);
        setDimensions(dims);
        SignalCreationUtil::ResultTuples created;
        SignalCreationUtil::reExpandMatrixSignal(om, ownID, created);
        for (auto& tuple : created) {
            std::vector<long> ids(std::get<1>(tuple).begin(), std::get<1>(tuple).end());
            out.emplace_back(static_cast<long>(std::get<0>(tuple)), std::move(ids), std::get<2>(tuple));
        }
    });
}

}  // namespace kiv

// Removing signal rows through the manager's pending bulk deletions.

#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <string>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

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

}  // namespace

void Signal::beginBulkRemove(ObjectManager& manager) {
    forEachBulkRemoveClass(manager, [&](orq::ClassHandle& cls) { manager.beginBulkObjectDeletion(cls); });
}

void Signal::commitBulkRemove(ObjectManager& manager) {
    forEachBulkRemoveClass(manager, [&](orq::ClassHandle& cls) { manager.commitBulkObjectDeletion(cls); });
}

void Signal::bulkRemoveSignalRowOnly() { m_pImpl->bulkRemoveSignalRowOnly(); }

void Signal::SignalImpl::bulkRemoveSignalRowOnly() {
    orq::ObjectHandle handle = row().getObjRef();
    manager().addObjectForBulkDeletion(handle);
}

}  // namespace kiv

#pragma once

// What the fuzz target and its seed writer share: a scratch repository and a
// snapshot of what a repository holds. The host functions are the tests' own.

#include <cstdint>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <map>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <string>

#include "ClassCounts.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "support/VexHostFunctions.hpp"

namespace kivfuzz {

inline std::unique_ptr<kiv::ObjectManager> scratchRepository(const std::string& path) {
    auto manager = std::make_unique<kiv::ObjectManager>();
    manager->setCustomRepositoryLocation(intl::to_ustring(path), false);
    manager->setInstanceID(4242);
    manager->initializeObjectManager(std::string(), std::string());
    return manager;
}

using Snapshot = ClassCounts;

inline Snapshot snapshot(kiv::ObjectManager& manager) {
    Snapshot s;
    pndiag::util::diagnostics diagnostics;
    manager.threadSafeEval([&] { s = classCounts(*manager.getRepository()); }, diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
    return s;
}

}  // namespace kivfuzz

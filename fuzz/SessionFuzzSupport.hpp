#pragma once

// What the session load's fuzz target and its seed writer share: the main
// repository of the process (where sessions load), a serializer whose every
// report raises, and a snapshot of what the repository holds.

#include <cstdint>
#include <map>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <vector>

#include "ClassCounts.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"

namespace kivfuzz {

inline kiv::ObjectManager& mainRepository() {
    return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Errors meant for the host's main thread raise here too: there is no host,
// and a failed load must not pass for one that ended.
class SessionSerializer : public kiv::RUNPAKSerializer {
public:
    explicit SessionSerializer(const std::string& path) : kiv::RUNPAKSerializer(u16(path), kiv::Set::kiv) {}
    void reportErrorOnNonTQThread(bool, std::shared_ptr<textcatalog::BaseMsgID> msg) override {
        reportSerializationError(true, *msg);
    }
};

// Per class: the number of objects and the sum of their ids; and the id the
// next object would get.
struct Snapshot {
    ClassCounts classes;
    std::int32_t nextID = 0;
    bool operator==(const Snapshot& o) const { return classes == o.classes && nextID == o.nextID; }
    bool operator!=(const Snapshot& o) const { return !(*this == o); }
};

inline Snapshot snapshot(kiv::ObjectManager& manager) {
    Snapshot s;
    pndiag::util::diagnostics diagnostics;
    manager.threadSafeEval(
        [&] {
            orq::Repository& repository = *manager.getRepository();
            s.classes = classCounts(repository);
            // The next id: a run row made and rolled back, which gives its id
            // back.
            repository.beginTransaction();
            try {
                orq::ObjectBuilder builder(manager.findClass(kiv::strings::DataSet), repository);
                s.nextID = builder.createObject().getID();
            } catch (...) {
                repository.rollbackTransaction();
                throw;
            }
            repository.rollbackTransaction();
        },
        diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
    return s;
}

}  // namespace kivfuzz

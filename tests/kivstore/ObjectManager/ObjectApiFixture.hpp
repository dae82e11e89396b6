/*
 * Fixture shared by the object API tests. It opens managers on files in the test's folder, owns
 * them until tear-down, and offers helpers to write a schema, run a checked transaction and read
 * the object-id directory. A test begins with open or openAllKinds and works through the reference
 * it gets, which is valid until TearDown.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <bedrock/core/except.hpp>
#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <orq/ObjectHandle.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/AllKindsSchema.hpp"
#include "support/RaisedId.hpp"
#include "support/RepositoryEnv.hpp"

namespace kivtest {

// Managers of their own on files of the test, with the helpers the object
// API tests share.
class ObjectApiTest : public RepositoryEnv {
protected:
    void TearDown() override {
        // Ends the managers before the base class tears down, since their files lie in the folder
        // it provides.
        managers_.clear();
        RepositoryEnv::TearDown();
    }

    // A connected manager of the main schema; at a custom location when asked.
    kiv::ObjectManager& open(const std::string& file = "objects.orq", bool customLocation = false,
                             const std::string& schemaPath = std::string(),
                             const std::string& repositoryName = std::string()) {
        auto manager = std::make_unique<kiv::ObjectManager>();
        manager->setCustomRepositoryLocation(intl::to_ustring((tmp() / file).string()), customLocation);
        manager->setInstanceID(4242);
        // Location and instance id have to be set by now: this call connects to that file and
        // writes the start-up records under that id.
        manager->initializeObjectManager(schemaPath, repositoryName);
        managers_.push_back(std::move(manager));
        // The vector holds pointers, so this reference stays valid when a later open makes the
        // vector grow. A test can therefore use two managers side by side.
        return *managers_.back();
    }

    // A connected manager of the all-kinds schema (class "Record").
    kiv::ObjectManager& openAllKinds(const std::string& file = "records.orq") {
        return open(file, false, allKindsSchemaPath(), kAllKindsPackage);
    }

    // A schema file of the test with one package.
    std::string writeSchema(const std::string& file, const std::string& packageBody,
                            const std::string& packageName) {
        const std::string path = (tmp() / file).string();
        // The body goes into the file as it stands, so it must be well-formed XML for the inside
        // of a Package element. The stream closes as the function returns, and the caller gets the
        // path of a complete file.
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Metamodel metamodelVersion=\"1\">\n  <Package name=\""
            << packageName << "\">\n"
            << packageBody << "\n  </Package>\n</Metamodel>\n";
        return path;
    }

    // Hands the diagnostics filled by safeTransaction to checkTransactionDiagnostics, so that a
    // failure recorded there does not pass unnoticed and let the test go on.
    template <class Body>
    static void inTransaction(kiv::ObjectManager& manager, const Body& body) {
        pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
        manager.safeTransaction(body, diagnostics);
        kiv::checkTransactionDiagnostics(diagnostics);
    }

    // (id, class) of every object-id directory row, in id order of the rows.
    static std::vector<std::pair<std::int32_t, std::string>> directoryRows(kiv::ObjectManager& manager,
                                                                         const std::string& package = "kiv") {
        std::vector<std::pair<std::int32_t, std::string>> rows;
        // The class handle and the rows below must come from the same package, so both use the
        // package argument; a schema without UUIDTypePair in that package cannot be read this way.
        const orq::ClassHandle cls =
            manager.getRepository()->metamodel().findPackage(package).findClass(kiv::strings::UUIDTypePair);
        for (const orq::ObjectHandle& row : objectsOf(manager, kiv::strings::UUIDTypePair, package)) {
            std::int32_t id = 0;
            std::string className;
            row.getPropertyValue(cls.findProperty(kiv::strings::IDLower), id);
            row.getPropertyValue(cls.findProperty(kiv::strings::ClassLower), className);
            rows.emplace_back(id, className);
        }
        return rows;
    }

    static bool exists(kiv::ObjectManager& manager, const orq::ObjectHandle& object) {
        return manager.getRepository()->objectExists(object);
    }

private:
    std::vector<std::unique_ptr<kiv::ObjectManager>> managers_;
};

}  // namespace kivtest

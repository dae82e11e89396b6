/*
 * Gives data-type tests repositories in the test's temporary folder and short helpers to fill and
 * read them. A test calls open() first and passes the manager it gets to the static helpers, which
 * identify rows by id and class name. The fixture owns all managers it opened and closes them at
 * teardown, so tests keep plain references.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <bedrock/core/except.hpp>
#include <boost/ptr_container/ptr_vector.hpp>
#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <orq/Value.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RaisedId.hpp"
#include "support/RepositoryEnv.hpp"

namespace kivtest {

// Main-schema repositories on files of the test, and the few row helpers
// the data-type tests need: rows by class, property reads, signals that use
// a type.
class DataTypeTest : public RepositoryEnv {
protected:
    void TearDown() override {
        // The managers go first, so that none still has a repository file in use when the base
        // class tears down the environment.
        managers_.clear();
        RepositoryEnv::TearDown();
    }

    // The location and the instance id are set before initializeObjectManager, which opens the
    // repository with them. Opening another file name in the same test gives a second, separate
    // repository.
    kiv::ObjectManager& open(const std::string& file = "types.orq", std::uint64_t instanceId = 4242) {
        auto manager = std::make_unique<kiv::ObjectManager>();
        manager->setCustomRepositoryLocation(intl::to_ustring((tmp() / file).string()), false);
        manager->setInstanceID(instanceId);
        manager->initializeObjectManager(std::string(), std::string());
        managers_.push_back(std::move(manager));
        // The vector holds pointers, so this reference stays valid when later calls to open() make
        // the vector grow.
        return *managers_.back();
    }

    static std::vector<std::int32_t> idsOf(kiv::ObjectManager& om, const std::string& className,
                                           const std::vector<kiv::FindConstraint>& constraints = {}) {
        // The container owns the found rows and frees them on return, so only their ids are passed
        // on, in the order findObjects delivered them.
        boost::ptr_vector<kiv::ObjectRef> rows;
        om.findObjects(className, constraints, rows);
        std::vector<std::int32_t> ids;
        for (kiv::ObjectRef& row : rows) ids.push_back(row.getObjectID());
        return ids;
    }

    static std::unique_ptr<kiv::ObjectRef> row(kiv::ObjectManager& om, long id,
                                               const std::string& className = kiv::strings::DataType) {
        std::unique_ptr<kiv::ObjectRef> r = om.findObject(static_cast<std::int32_t>(id), className);
        // A failed expectation does not end the test, so a missing row is reported here and still
        // returned as null. The helpers that read through the result need an id that exists in the
        // given class.
        EXPECT_TRUE(r) << className << " " << id;
        return r;
    }

    static std::string text(kiv::ObjectManager& om, long id, const std::string& property,
                            const std::string& className = kiv::strings::DataType) {
        return row(om, id, className)->getPropertyStdString(property);
    }

    static std::int32_t int32(kiv::ObjectManager& om, long id, const std::string& property,
                              const std::string& className = kiv::strings::DataType) {
        return row(om, id, className)->getPropertyInt32(property);
    }

    // A `Signal` row whose `DataTypeID` (or `SourceDataTypeID`) refers to the type.
    static std::int32_t signalUsing(kiv::ObjectManager& om, long typeId,
                                    const std::string& property = kiv::strings::DataTypeID) {
        // The reference property takes a row object and not an id, so the type row is fetched
        // first and must already exist in the same manager.
        std::unique_ptr<kiv::ObjectRef> signal = om.createObject(kiv::strings::Signal, false);
        signal->setPropertyObject(property, *row(om, typeId));
        return signal->getObjectID();
    }

    // The `DataType` row a signal's `DataTypeID` refers to; 0 for none.
    static std::int32_t typeOfSignal(kiv::ObjectManager& om, std::int32_t signalId) {
        std::unique_ptr<kiv::ObjectRef> type;
        row(om, signalId, kiv::strings::Signal)->getPropertyObject(kiv::strings::DataTypeID, type,
                                                                   kiv::strings::DataType);
        return type ? type->getObjectID() : 0;
    }

    static kiv::FindConstraint eq(const std::string& property, const orq::ConstValue& value) {
        return kiv::FindConstraint(property, value, orq::MatchEqual);
    }

private:
    // Declared as a member and not per test, so managers live until TearDown even if a test
    // returns early.
    std::vector<std::unique_ptr<kiv::ObjectManager>> managers_;
};

}  // namespace kivtest

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <gtest/gtest.h>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kivtest {

// A main repository of the test's own (instance 4242) and the few rows the
// run tests build by hand.
class RunsTest : public ObjectApiTest {
protected:
    using Refs = boost::ptr_vector<kiv::ObjectRef>;
    using IntProperties = std::vector<std::pair<std::string, std::int32_t>>;

    static constexpr std::int64_t kInstance = 4242;

    void SetUp() override {
        ObjectApiTest::SetUp();
        manager_ = &openRepository();
    }

    // The repository the helpers below work on.
    virtual kiv::ObjectManager& openRepository() { return open("runs.orq"); }

    kiv::ObjectManager& repo() { return *manager_; }

    std::unique_ptr<kiv::Set> newRun(bool numbered = true) {
        return std::make_unique<kiv::Set>(repo(), numbered);
    }

    using Rows = std::vector<std::unique_ptr<kiv::ObjectRef>>;

    // The objects of a class meeting the conditions, ascending id.
    Rows rows(const std::string& className, const std::vector<kiv::FindConstraint>& conditions = {}) {
        Refs found;
        repo().findObjects(className, conditions, found);
        Rows out;
        while (!found.empty()) out.emplace(out.begin(), found.pop_back().release());
        return out;
    }

    std::unique_ptr<kiv::ObjectRef> row(int id, const std::string& className = kiv::strings::DataSet) {
        return repo().findObject(id, className);
    }

    static kiv::FindConstraint is(const std::string& property, const orq::ConstValue& value) {
        return kiv::FindConstraint(property, value, orq::MatchEqual);
    }

    // The run-number record of a run (0: the counter) of this instance; -1
    // when there is none.
    int numberRecord(int runID) {
        Rows found = rows(kiv::strings::RunNumberByRunID,
                          {is(kiv::strings::FK_SetID, std::int32_t(runID)), is(kiv::strings::InstanceID, kInstance)});
        return found.empty() ? -1 : found.front()->getPropertyInt32(kiv::strings::RunNumber);
    }

    kiv::ObjectRef& orderRecord() {
        orderRecords_ = rows(kiv::strings::MinMaxOrderIndex, {is(kiv::strings::InstanceID, kInstance)});
        EXPECT_EQ(orderRecords_.size(), 1u);
        return *orderRecords_.front();
    }

    // A "Signal" row of the run with the given int32 properties.
    int addSignal(int runID, const IntProperties& ints = {}, const std::u16string& timeMode = u"") {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> signal = repo().createObject(kiv::strings::Signal, false);
            signal->setPropertyInt32(kiv::strings::FK_SetID, runID);
            signal->setPropertyInt64(kiv::strings::InstanceID, kInstance);
            for (const auto& p : ints) signal->setPropertyInt32(p.first, p.second);
            if (!timeMode.empty()) signal->setPropertyUString(kiv::strings::TmMode, timeMode);
            id = signal->getObjectID();
        });
        return id;
    }

    // A run row made by hand, as another instance or an older session left it.
    int addRunRow(std::int64_t instance, std::int32_t application, std::int32_t orderIndex) {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> run = repo().createObject(kiv::strings::DataSet, false);
            run->setPropertyInt64(kiv::strings::InstanceID, instance);
            run->setPropertyInt32(kiv::strings::Application, application);
            run->setPropertyInt32(kiv::strings::OrderIndex, orderIndex);
            id = run->getObjectID();
        });
        return id;
    }

    static std::vector<int> idsOf(Refs& refs) {
        std::vector<int> ids;
        for (kiv::ObjectRef& ref : refs) ids.push_back(ref.getObjectID());
        return ids;
    }

private:
    kiv::ObjectManager* manager_ = nullptr;
    Rows orderRecords_;
};

}  // namespace kivtest

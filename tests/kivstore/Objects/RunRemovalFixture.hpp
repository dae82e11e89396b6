#pragma once

#include <cstdint>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <orq/ObjectHandle.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/Objects/RunsFixture.hpp"

namespace kivtest {

// Runs of this and other instances, instance records and the per-instance
// records that run removal and adoption touch, with the host's removal
// notices recorded.
class RunRemovalTest : public RunsTest {
protected:
    static constexpr const char* kPreDelete = "Pelorin.kiv.onPreSignalRunDelete";

    void SetUp() override {
        RunsTest::SetUp();
        host_ = std::make_unique<hostfn::RecordingInterpreter>();
        host_->returnsNothing(kPreDelete);
    }

    void TearDown() override {
        host_.reset();
        RunsTest::TearDown();
    }

    hostfn::RecordingInterpreter& host() { return *host_; }

    // The run ids of the "run" notices so far.
    std::vector<int> announcedRuns() {
        std::vector<int> ids;
        for (const auto& call : host_->callsTo(kPreDelete)) {
            EXPECT_EQ(harray::to_string(call.arg(0)), "run");
            ids.push_back(hxGetScalarInt(call.arg(1)));
        }
        return ids;
    }

    std::unique_ptr<kiv::Set> runOf(kiv::Set::Application application, const std::u16string& model = u"") {
        std::unique_ptr<kiv::Set> run = newRun();
        run->setApplication(application, false);
        if (!model.empty()) run->setModel(model);
        return run;
    }

    // A run of another instance, without a number or place in this one.
    int runIn(std::int64_t instance, kiv::Set::Application application, std::int32_t orderIndex = 0,
              const std::u16string& model = u"") {
        const int id = addRunRow(instance, application, orderIndex);
        if (!model.empty()) kiv::Set(row(id)).setModel(model);
        return id;
    }

    // The instance record of another instance.
    void addInstance(std::int64_t id, bool closed) {
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> record = repo().createObject(kiv::strings::InstanceID, false);
            record->setPropertyInt64(kiv::strings::IDLower, id);
            record->setPropertyInt32(kiv::strings::IsClosed, closed ? 1 : 0);
        });
    }

    bool hasInstanceRecord(std::int64_t id) {
        return !rows(kiv::strings::InstanceID, {is(kiv::strings::IDLower, id)}).empty();
    }

    // A row of the class with only its InstanceID set.
    int addRecordOf(const std::string& className, std::int64_t instance) {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> record = repo().createObject(className, false);
            record->setPropertyInt64(kiv::strings::InstanceID, instance);
            id = record->getObjectID();
        });
        return id;
    }

    std::size_t countOf(const std::string& className, std::int64_t instance) {
        return rows(className, {is(kiv::strings::InstanceID, instance)}).size();
    }

    // An active simulation record naming the run; an empty target computer
    // is left unset, as a new record of a model without one has it.
    int addActiveRecord(const std::u16string& model, const std::u16string& computer, std::int64_t instance, int runID) {
        int id = 0;
        inTransaction(repo(), [&] {
            const orq::ObjectHandle run = repo().getObjectRef(runID, repo().requireClass(kiv::strings::DataSet));
            std::vector<kiv::PropertySpec> specs = {
                kiv::PropertySpec(kiv::strings::Model, &model, kiv::PropUString),
                kiv::PropertySpec(kiv::strings::InstanceID, &instance, kiv::PropInt64),
                kiv::PropertySpec(kiv::strings::RunID, &run, kiv::PropObjectRef)};
            if (!computer.empty()) {
                specs.push_back(kiv::PropertySpec(kiv::strings::TargetComputer, &computer, kiv::PropUString));
            }
            id = repo().createObject(kiv::strings::ActiveSimulation, specs, true)->getObjectID();
        });
        return id;
    }

    bool exists(int id, const std::string& className) { return row(id, className) != nullptr; }

    std::int32_t intOf(int id, const std::string& property, const std::string& className = kiv::strings::DataSet) {
        return row(id, className)->getPropertyInt32(property);
    }

    void setInt(int id, const std::string& property, std::int32_t value,
                const std::string& className = kiv::strings::DataSet) {
        row(id, className)->setPropertyInt32(property, value);
    }

private:
    std::unique_ptr<hostfn::RecordingInterpreter> host_;
};

}  // namespace kivtest

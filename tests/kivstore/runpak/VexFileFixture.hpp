#pragma once

#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <string>
#include <vector>
#include <vexapi/vexapi.hpp>

#include "kivstore/Objects/SampleFixture.hpp"
#include "support/VexHostFunctions.hpp"

namespace kivtest {

// A repository of signals and runs, the host functions of the data file and
// the file's path; variables of a written file read back by name.
class VexFileTest : public SampleTest {
protected:
    using Owned = harray::array;

    void SetUp() override {
        SampleTest::SetUp();
        registerVexHostFunctions(host_);
        path_ = intl::to_ustring((tmp() / "repository.kvx").string());
    }

    const std::u16string& path() const { return path_; }
    std::string pathUtf8() const { return (tmp() / "repository.kvx").string(); }

    void save(const std::string& text = std::string()) { repo().save(path_, text); }

    std::vector<std::string> variables(const std::string& pattern = "*") {
        vexapi::VEXFile* file = vexapi::vexOpen(path_, "r");
        EXPECT_NE(file, nullptr);
        std::vector<std::string> names = vexapi::vexListVariables(file, pattern);
        vexapi::vexClose(file);
        return names;
    }

    Owned variable(const std::string& name) {
        vexapi::VEXFile* file = vexapi::vexOpen(path_, "r");
        EXPECT_NE(file, nullptr);
        Owned value(vexapi::vexGetVariable(file, name.c_str()));
        vexapi::vexClose(file);
        return value;
    }

    // A run of this repository with the application.
    std::unique_ptr<kiv::Set> runOf(kiv::Set::Application application) {
        std::unique_ptr<kiv::Set> run = newRun();
        run->setApplication(application, false);
        run->setInstanceID(kInstance);
        return run;
    }

    // A signal of the run.
    SignalPtr signalIn(const kiv::Set& run) {
        SignalPtr s = make();
        int id = run.getID();
        s->setParentSetID(&id);
        s->getImplObjectRef()->setPropertyInt64(kiv::strings::InstanceID, kInstance);
        return s;
    }

    hostfn::RecordingInterpreter& host() { return host_; }

private:
    hostfn::RecordingInterpreter host_{false};
    std::u16string path_;
};

}  // namespace kivtest

/*
 * Gives tests of the data file a repository in a temporary folder, host functions for the save and
 * load code to call, and one fixed file path that save() writes and the read helpers reopen.
 * variables() and variable() open and close the file on their own for one question. Progress is
 * observed through factories registered by name: a factory creates logging trackers, and a tracker
 * adds its final figures to one shared log when it is destroyed. TearDown unregisters those
 * factories before the base fixture is torn down.
 */
#pragma once

#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <string>
#include <vector>
#include <vexapi/vexapi.hpp>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "support/VexHostFunctions.hpp"

namespace kivtest {

// What the trackers of one factory saw: the factory's name, the total, the
// increments and the step each ended in.
struct TrackerLog {
    struct Tracker {
        std::string factory;
        std::uint64_t total = 0;
        std::uint64_t value = 0;
        std::uint64_t lastStep = 0;
        std::size_t steps = 0;
    };
    std::vector<Tracker> trackers;
};

class LoggingTracker : public kiv::AbstractProgressTracker {
public:
    LoggingTracker(Steps s, std::uint64_t t, bool a, bool b, TrackerLog& log, std::string name)
        : AbstractProgressTracker(std::move(s), t, a, b), log_(log), name_(std::move(name)) {}
    // The record is made on destruction, so it holds the final figures and is missing while the
    // tracker still lives. The log is held by reference and has to outlive the tracker.
    ~LoggingTracker() override { log_.trackers.push_back({name_, total, value, currentStep, steps.size()}); }
    void setValue(const std::uint64_t* v) override { value = *v; }

private:
    TrackerLog& log_;
    std::string name_;
};

class LoggingFactory : public kiv::ProgressTrackerFactory {
public:
    LoggingFactory(TrackerLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    // The factory keeps no pointer to the new tracker. Steps are passed by const reference, so the
    // tracker gets its own copy.
    kiv::AbstractProgressTracker* create(const kiv::AbstractProgressTracker::Steps& steps, std::uint64_t total, bool a,
                                         bool b) override {
        return new LoggingTracker(steps, total, a, b, log_, name_);
    }

private:
    TrackerLog& log_;
    std::string name_;
};

// A repository of signals and runs, the host functions of the data file and
// the file's path; variables of a written file read back by name.
class VexFileTest : public SampleTest {
protected:
    using Owned = harray::array;

    void SetUp() override {
        // The base set-up runs before tmp() is used to build the path.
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
        // Owned takes over the array that was read, so the value can be used after the file is
        // closed.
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
        // Signal and run carry the same instance ID, kInstance.
        s->getImplObjectRef()->setPropertyInt64(kiv::strings::InstanceID, kInstance);
        return s;
    }

    hostfn::RecordingInterpreter& host() { return host_; }

    // Trackers of factories registered under these names, until the test ends.
    TrackerLog& trackFactories(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            kiv::AbstractProgressTracker::setFactory(name, new LoggingFactory(log_, name));
            // The name is remembered so that TearDown can unregister the factory, which refers to
            // log_ in this fixture.
            factories_.push_back(name);
        }
        return log_;
    }

    void TearDown() override {
        for (const std::string& name : factories_) kiv::AbstractProgressTracker::removeFactory(name);
        SampleTest::TearDown();
    }

private:
    TrackerLog log_;
    std::vector<std::string> factories_;
    hostfn::RecordingInterpreter host_{false};
    std::u16string path_;
};

}  // namespace kivtest

/*
 * Checks what saving a session through RUNPAKSerializer does: which runs it picks, which hooks it
 * calls, and what it leaves on disk after completing, failing or being cancelled. Many tests use a
 * subclass that logs its hooks and can block, throw or cancel inside them. The save works on a
 * copy of the serializer, so a test prepares the shared block before save() and reads the results
 * from it afterwards. A true result means the job was stopped, but false does not prove success: a
 * refused save and a save that is not waited for return it too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <runpak/DataExportFile.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/runpak/HookLog.hpp"
#include "kivstore/runpak/PackageReader.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/SessionErrors.hpp"
#include "kivstore/runpak/SessionFixture.hpp"
#include "kivstore/runpak/WorkCanceller.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using kiv::RUNPAKSerializer;

// Binary mode keeps zero bytes and line ends as they are on disk. A file that cannot be opened
// reads as an empty string, so a missing target shows up as a failed comparison.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives bare names from one folder level, which lets tests look for leftover working files without
// knowing how these are named in full.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A front-end serializer that records its hooks and errors, and can be told
// to stop, fail or cancel in them.
class RecordingSerializer : public RUNPAKSerializer {
public:
    // Each value acts in one hook of the job copy. The failing and cancelling ones leave
    // saveApplicationData before its base call; the blocking one delays saveView until the test
    // calls release().
    enum class Inject { Nothing, FailInApplicationData, CancelInApplicationData, BlockInSaveView };

    RecordingSerializer(const std::u16string& file, kiv::Set::Application app) : RUNPAKSerializer(file, app) {}
    // Copying the shared pointer, not the block behind it, is what lets hooks run on the copy be
    // seen through the test's own object.
    RecordingSerializer(const RecordingSerializer&) = default;

    // Must build this subclass: a copy of the base type would lose the overrides, and with them
    // the log and the injection.
    RUNPAKSerializer* clone() const override { return new RecordingSerializer(*this); }

    // Returns instead of throwing as the base does, so the save may carry on after a report. The
    // message arguments are kept apart from the log, which holds the id alone.
    void reportSerializationError(bool, const textcatalog::BaseMsgID& msg) override {
        shared->record("report " + msg.fullID());
        std::lock_guard<std::mutex> lock(shared->mutex);
        for (const textcatalog::MsgArg& arg : msg.args()) shared->reportArgs.push_back(arg.toString());
    }
    void saveView(const std::u16string& fileName) override {
        shared->record("saveView");
        // Waits before the base call, so the job is held while the target is still the empty file
        // made by the probe.
        if (shared->inject == Inject::BlockInSaveView) shared->waitForRelease();
        RUNPAKSerializer::saveView(fileName);
    }
    void writeRunsAdditionalInformation(const std::vector<int>& runIDs, opcpkg::Package& package) override {
        shared->record("writeRunsAdditionalInformation");
        {
            // The inner scope frees the mutex before the base call, so it is not held while the
            // package is being written.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->runs = runIDs;
        }
        RUNPAKSerializer::writeRunsAdditionalInformation(runIDs, package);
    }
    bool getSaveDataOnly() override {
        shared->record("getSaveDataOnly");
        return true;
    }
    // The base call is made for its effects and its result dropped; the path returned is the
    // test's own. With an empty path no file is made and an empty name goes back.
    std::u16string saveThumbnail(runpak::DataExportFile& file) override {
        shared->record("saveThumbnail");
        if (!shared->thumbnail.empty()) std::ofstream(shared->thumbnail) << "preview";
        RUNPAKSerializer::saveThumbnail(file);
        return std::u16string(shared->thumbnail.begin(), shared->thumbnail.end());
    }
    // The hooks before this one have already run, so an injected stop hits a save that is well
    // under way, not one that has barely begun.
    void saveApplicationData(const std::vector<int>& runIDs, runpak::DataExportFile& file) override {
        shared->record("saveApplicationData");
        if (shared->inject == Inject::FailInApplicationData) throw std::runtime_error("injected");
        if (shared->inject == Inject::CancelInApplicationData) {
            kiv::WorkCanceller::getInstance()->cancel();
            // Boost throws thread_interrupted here if this thread was asked to stop, so the cancel
            // takes effect inside the hook and not at some later point.
            boost::this_thread::interruption_point();
        }
        RUNPAKSerializer::saveApplicationData(runIDs, file);
    }
    // The last log entry of a stopped save, as onCompleteSave is of a completed one; tests read
    // the end of the log to tell them apart.
    void onCancelSave(bool wait) override {
        shared->record("onCancelSave");
        RUNPAKSerializer::onCancelSave(wait);
    }
    void onCompleteSave(bool wait) override {
        shared->record("onCompleteSave");
        RUNPAKSerializer::onCompleteSave(wait);
    }

    // What the serializer and its job copy share.
    struct Shared : HookLog {
        // The run ids as the hook received them, after the serializer has applied its rules for
        // choosing runs.
        std::vector<int> runs;
        std::vector<std::string> reportArgs;
        // Set it before save(), because the job copy reads it while running.
        Inject inject = Inject::Nothing;
        // Path of the preview file that the hook writes; empty means no preview.
        std::string thumbnail;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

class SessionSave : public SessionTest {
protected:
    // Widens each char by itself without decoding, which suits ASCII paths.
    std::u16string target(const std::string& name) const {
        const std::string path = (tmp() / name).string();
        return std::u16string(path.begin(), path.end());
    }

    // Polls without a time limit, so a blocked job must be released before this is called or the
    // test hangs.
    static void waitForJobEnd() {
        while (RUNPAKSerializer::isJobRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

// Pins down the base behaviour that other tests build on: with the base class a report is an
// exception, whereas the recording subclass turns it into a log entry.
TEST_F(SessionSave, BaseReportThrowsItsMessageWhateverTheFlag) {
    RUNPAKSerializer serializer(u"a.runpak", kiv::Set::kiv);
    for (const bool flag : {true, false}) {
        EXPECT_EQ(
            raisedId([&] { serializer.reportSerializationError(flag, KIV::kiv::InvalidRUNPAKFile(u"a.runpak")); }),
            "KIV:kiv:InvalidRUNPAKFile");
    }
}

// A folder that takes no new files fails in the probe, before any job.
TEST_F(SessionSave, UnwritableTargetIsReportedBeforeTheJob) {
    // The parent folders are not created, so no file can be made at this path.
    const std::u16string file = target("missing/folder/s.runpak");
    RUNPAKSerializer base(file, kiv::Set::kiv);
    // The base report throws before a job exists, so the exception reaches the caller of save()
    // itself.
    EXPECT_EQ(raisedId([&] { base.save(true, opcpkg::CompressionNone, true, {newRun()}); }),
              "KIV:kiv:RUNPAKInsufficientWritePermissions");
    RecordingSerializer recording(file, kiv::Set::kiv);
    // Here the report returns, and save() answers false because no job was started. The log then
    // holds the report alone, without even onCancelSave.
    EXPECT_FALSE(recording.save(false, opcpkg::CompressionNone, true, {newRun()}));
    EXPECT_EQ(recording.shared->logged(),
              std::vector<std::string>{"report KIV:kiv:RUNPAKInsufficientWritePermissions"});
    EXPECT_FALSE(RUNPAKSerializer::isJobRunning());
}

TEST_F(SessionSave, SecondSaveIsRefusedWhileAJobRuns) {
    const int run = newRun();
    RecordingSerializer first(target("first.runpak"), kiv::Set::kiv);
    first.shared->inject = RecordingSerializer::Inject::BlockInSaveView;
    // With false as third argument save() returns while the job is still held in saveView. The
    // other tests pass true and find the outcome ready on return.
    EXPECT_FALSE(first.save(true, opcpkg::CompressionNone, false, {run}));
    ASSERT_TRUE(RUNPAKSerializer::isJobRunning());
    // The probe made the new target at once, empty, before the job wrote anything.
    ASSERT_TRUE(fs::exists(tmp() / "first.runpak"));
    EXPECT_EQ(fs::file_size(tmp() / "first.runpak"), 0u);
    RecordingSerializer second(target("second.runpak"), kiv::Set::kiv);
    EXPECT_FALSE(second.save(true, opcpkg::CompressionNone, true, {run}));
    // The refusal comes before the probe and without a report: no hook is logged and no file
    // appears.
    EXPECT_TRUE(second.shared->logged().empty());
    EXPECT_FALSE(fs::exists(tmp() / "second.runpak"));
    first.shared->release();
    waitForJobEnd();
    // ZIP archives begin with the bytes PK, so the empty file from the probe has given way to a
    // written package.
    EXPECT_EQ(contentOf(tmp() / "first.runpak").substr(0, 2), "PK");
}

// One row of the run choice table. The three flags say which inputs are given, and the application
// decides when none of them is.
struct RunListCase {
    const char* name;
    bool presetList;  // setRunIDsToWrite with the first two runs
    bool filter;      // setSignalIDsToWrite with one id
    bool argument;    // the save's own run ids: the third run twice, then the first
    kiv::Set::Application application;
    std::vector<int> expected;  // positions in the runs made: kiv, kiv, KIVComparison, QTRRun
};

// GoogleTest finds this overload by argument type and shows the case name in failure messages
// instead of raw bytes.
void PrintTo(const RunListCase& c, std::ostream* os) { *os << c.name; }

class SessionRunList : public SessionSave, public ::testing::WithParamInterface<RunListCase> {};

TEST_P(SessionRunList, SavesTheRunsTheRulesChoose) {
    const RunListCase& c = GetParam();
    // The order here fixes what the positions in the table mean: 0 and 1 are kiv runs, 2 is the
    // comparison run, 3 the QTRRun one.
    const std::vector<int> runs{newRun(), newRun(), newRun(kiv::Set::KIVComparison), newRun(kiv::Set::QTRRun)};
    RecordingSerializer serializer(target("s.runpak"), c.application);
    if (c.presetList) serializer.setRunIDsToWrite({runs[0], runs[1]});
    if (c.filter) serializer.setSignalIDsToWrite({12345});
    // An empty argument leaves a preset list in force. A given one replaces it and loses its
    // repeats: preset {0, 1} with argument {2, 2, 0} saves {2, 0}.
    serializer.save(true, opcpkg::CompressionNone, true,
                    c.argument ? std::vector<int>{runs[2], runs[2], runs[0]} : std::vector<int>{});
    std::vector<int> expected;
    for (int i : c.expected) expected.push_back(runs[static_cast<std::size_t>(i)]);
    std::lock_guard<std::mutex> lock(serializer.shared->mutex);
    // Vectors are compared element by element, so the order of the runs counts as well as the
    // choice.
    EXPECT_EQ(serializer.shared->runs, expected);
}

// In the last row a signal filter without any run list gives an empty choice; later tests use the
// same setup to save a session without runs.
INSTANTIATE_TEST_SUITE_P(
    Rules, SessionRunList,
    ::testing::Values(RunListCase{"preset list kept", true, false, false, kiv::Set::kiv, {0, 1}},
                      RunListCase{"argument replaces, once each", true, false, true, kiv::Set::kiv, {2, 0}},
                      RunListCase{"kiv saves all visible kiv runs", false, false, false, kiv::Set::kiv, {0, 1, 2}},
                      RunListCase{
                          "comparison saves all kiv runs", false, false, false, kiv::Set::KIVComparison, {0, 1, 2}},
                      RunListCase{"other application its own", false, false, false, kiv::Set::QTRRun, {3}},
                      RunListCase{"filter without list saves none", false, true, false, kiv::Set::kiv, {}}));

struct UnfinishedCase {
    const char* name;
    RecordingSerializer::Inject inject;
};

void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.name; }

class UnfinishedSave : public SessionSave, public ::testing::WithParamInterface<UnfinishedCase> {};

// Whatever stops a save, the target keeps its bytes and no working file is
// left; the caller learns the save did not complete.
TEST_P(UnfinishedSave, LeavesAnExistingTargetByteForByte) {
    const fs::path file = tmp() / "kept.runpak";
    // The length is given because the text holds a zero byte: 15 characters, the zero and 5 more
    // make 21. Built without it, the string would stop at 15.
    std::ofstream(file, std::ios::binary) << std::string("earlier session\0bytes", 21);
    const std::string before = contentOf(file);
    RecordingSerializer serializer(target("kept.runpak"), kiv::Set::kiv);
    serializer.shared->inject = GetParam().inject;
    EXPECT_TRUE(serializer.save(true, opcpkg::CompressionNormal, true, {newRun()}));
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(serializer.shared->logged().back(), "onCancelSave");
    EXPECT_EQ(filesIn(tmp()).count("kept.runpak"), 1u);
    // The trailing dot lets the target itself pass while a name such as kept.runpak.x, the
    // target's name with a suffix, fails.
    for (const std::string& name : filesIn(tmp())) EXPECT_EQ(name.find("kept.runpak."), std::string::npos) << name;
}

// No target exists beforehand, so the file that the probe creates must go too. The search
// therefore has no trailing dot and also catches the target.
TEST_P(UnfinishedSave, RemovesTheFileItMadeForANewTarget) {
    RecordingSerializer serializer(target("new.runpak"), kiv::Set::kiv);
    serializer.shared->inject = GetParam().inject;
    EXPECT_TRUE(serializer.save(true, opcpkg::CompressionNone, true, {newRun()}));
    for (const std::string& name : filesIn(tmp())) EXPECT_EQ(name.find("new.runpak"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UnfinishedSave,
    ::testing::Values(UnfinishedCase{"failing hook", RecordingSerializer::Inject::FailInApplicationData},
                      UnfinishedCase{"cancel", RecordingSerializer::Inject::CancelInApplicationData}));

// A save of no runs still runs every hook of a front end, in this order.
TEST_F(SessionSave, FrontEndHooksRunInOrderAndTheThumbnailFileGoes) {
    RecordingSerializer serializer(target("hooks.runpak"), kiv::Set::kiv);
    serializer.shared->thumbnail = (tmp() / "thumbnail.png").string();
    // A filter with no run list selects no runs, which keeps this save down to the hooks.
    serializer.setSignalIDsToWrite({1});
    EXPECT_FALSE(serializer.save(true, opcpkg::CompressionNone, true, {}));
    EXPECT_EQ(serializer.shared->logged(),
              (std::vector<std::string>{"saveView", "writeRunsAdditionalInformation", "getSaveDataOnly",
                                        "saveThumbnail", "saveApplicationData", "onCompleteSave"}));
    // The serializer deletes the file whose path the hook returned, so a front end must hand over
    // a file it no longer needs.
    EXPECT_FALSE(fs::exists(serializer.shared->thumbnail));
    EXPECT_TRUE(fs::exists(tmp() / "hooks.runpak"));
}

// The working file replaces the target only at completion, and is gone then.
TEST_F(SessionSave, CompletedSaveReplacesAnExistingTarget) {
    const fs::path file = tmp() / "replaced.runpak";
    std::ofstream(file, std::ios::binary) << "earlier";
    RUNPAKSerializer serializer(target("replaced.runpak"), kiv::Set::kiv);
    serializer.setSignalIDsToWrite({1});
    EXPECT_FALSE(serializer.save(true, opcpkg::CompressionNone, true, {}));
    EXPECT_EQ(contentOf(file).substr(0, 2), "PK");
    for (const std::string& name : filesIn(tmp())) {
        // Accepts the target's exact name and unrelated names; a name that merely contains the
        // target's fails as a leftover.
        EXPECT_TRUE(name == "replaced.runpak" || name.find("replaced.runpak") == std::string::npos) << name;
    }
    // The serializer must still answer with the name it was given, not with that of the working
    // file.
    EXPECT_EQ(serializer.getOriginalFileName(), target("replaced.runpak"));
}

// A missing file is reported with its path; a hook that returns lets the
// save complete, without a part for that signal.
TEST_F(SessionSave, MissingExternalFileIsReportedAndTheSaveGoesOn) {
    const int run = newRun();
    const std::u16string path = target("gone.csv");
    // The file exists while the link is made and is removed before the save, so the signal is
    // valid but its file is gone.
    std::ofstream(tmp() / "gone.csv") << "t,v\n";
    const int linked = kiv::PluggableStorageAPI::createSignalForSoftLinkFile(mainRepository(), run, path, u"", u"");
    ASSERT_NE(linked, 0);
    fs::remove(tmp() / "gone.csv");
    RecordingSerializer serializer(target("external.runpak"), kiv::Set::kiv);
    EXPECT_FALSE(serializer.save(true, opcpkg::CompressionNone, true, {run}));
    const std::vector<std::string> log = serializer.shared->logged();
    // Counted, not just searched for, so a second report of the same file would fail the test.
    EXPECT_EQ(std::count(log.begin(), log.end(), "report KIV:kiv:InvalidFileName"), 1);
    EXPECT_EQ(log.back(), "onCompleteSave");
    EXPECT_EQ(serializer.shared->reportArgs, std::vector<std::string>{intl::to_string(path)});
    PackageReader package((tmp() / "external.runpak").string());
    EXPECT_TRUE(package.linkedAs("KIVSessionExternalSignalRelType").empty());
}

// With the base report the save ends there, and the target is not left behind.
TEST_F(SessionSave, MissingExternalFileEndsABaseSave) {
    const int run = newRun();
    newDoubleSignal(run, 0, "ExternalSignal");
    RUNPAKSerializer serializer(target("external.runpak"), kiv::Set::kiv);
    // This exception is thrown inside the job, so save() turns it into a true result. A report
    // from the probe, before the job, reaches the caller as an exception instead.
    EXPECT_TRUE(serializer.save(true, opcpkg::CompressionNone, true, {run}));
    EXPECT_FALSE(fs::exists(tmp() / "external.runpak"));
}

}  // namespace
}  // namespace kivtest

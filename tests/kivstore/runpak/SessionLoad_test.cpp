/*
 * Tests loading session packages: the result, the hook order, the progress unit, the journal
 * switch, the caller's id map and the rollback. Packages come from a real save, from writePackage
 * with handmade parts, or from rewritePackage, which edits the signal text of a saved one.
 * RecordingSerializer logs into a record shared with its copies, and RecordingTracker leaves its
 * values when destroyed, so most checks follow a load that waited for its job. In these tests load
 * gives 2 when the job completes or is left running, 1 when it is refused or fails, and 0 when it
 * ends before a job starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <iterator>
#include <memory>
#include <mutex>
#include <opcpkg/Package.hpp>
#include <pnsv/diagnostics.hpp>
#include <regex>
#include <runpak/DataExportFile.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/HookLog.hpp"
#include "kivstore/runpak/PostProcessOnLoad.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "kivstore/runpak/SessionErrors.hpp"
#include "kivstore/runpak/SessionFixture.hpp"
#include "kivstore/runpak/SignalEntriesLoad.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using kiv::RUNPAKSerializer;

// One part of a package made by hand.
struct PackagePart {
    std::u16string name;
    std::u16string relationshipType;
    std::string bytes;
    // Cast to opcpkg::CompressionType by writePackage.
    int compression = 1;
    // Spaces written after the first byte, a mebibyte at a time.
    std::size_t padding = 0;
};

const std::u16string kRunsPart = u"/runs/kiv_run_data.json";
const std::u16string kRunsRel = u"KIVSessionRunDataRelType";
const std::u16string kFlagRel = u"KIVSessionCompressionFlagRelType";
const std::u16string kPointsRel = u"KIVSessionSignalsNumPointsOnLoadRelType";
const std::u16string kTotalRel = u"KIVSessionNumPointsForLoadRelType";
const std::u16string kChunkRel = u"KIVSessionSignalsChunkRelType";

PackagePart runsPart(const std::string& table) { return {kRunsPart, kRunsRel, table}; }
PackagePart flagPart(const std::string& json) { return {u"/compression/compression_flag.json", kFlagRel, json}; }
// Stored with compression 0, unlike the other parts made by these helpers.
PackagePart pointsPart(const std::string& json) {
    return {u"/max_points/kiv_signal_pts_on_load.points", kPointsRel, json, 0};
}
PackagePart totalPart(const std::string& json) { return {u"/compression/num_points_for_load.json", kTotalRel, json}; }
// The number keeps the part names apart. The content is a dummy, since the tests that use these
// parts only have them counted.
PackagePart chunkPart(int i) {
    return {u"/chunks/kiv_signal_chunks" + intl::to_ustring(std::to_string(i)), kChunkRel, "x"};
}

// A runs table of one run whose table records the bytes.
std::string oneRun(std::int64_t bytes) {
    // oneRun(10) gives one run with id 9, named "loaded", whose TotalNumBytesWritten is 10.
    return R"([{"id":9,"UName":"loaded","TotalNumBytesWritten":)" + std::to_string(bytes) + "}]";
}
// 200 MiB, or 209715200 bytes: enough for the load to make a progress tracker, and so to read the
// compression flag. SmallRunsMakeNoTracker shows that one byte less than half of it is not enough.
constexpr std::int64_t kLargeRun = 200 << 20;

// Writes the parts exactly as given, without a serializer, so a test can leave out, contradict or
// spoil what a real save would keep consistent.
void writePackage(const fs::path& file, const std::vector<PackagePart>& parts) {
    runpak::DataExportFile out(false);
    std::u16string name = intl::to_ustring(file.string());
    out.create(name, u"Kivmira");
    opcpkg::Package& package = *out.getPackageImpl();
    package.open(opcpkg::Package::CreateMode);
    for (const PackagePart& item : parts) {
        const opcpkg::PartName partName(item.name);
        std::shared_ptr<opcpkg::Part> part =
            package.createPart(partName, opcpkg::ContentType(runpak::DataExportFile::contentType + u"+json"),
                               opcpkg::PartStorageInfo(opcpkg::CompressionType(item.compression)));
        package.createInternalRelationship(item.relationshipType, partName.getURI(), std::u16string());
        // This is the stream of the part; within the loop it hides the package's own out.
        opcpkg::PartOutputStream& out = *part->getOutputStream();
        if (item.padding == 0) {
            out.write(item.bytes.data(), item.bytes.size());
        } else {
            // The padding goes behind the first byte, the opening bracket of a JSON text, where
            // spaces are allowed. The text stays valid and only grows. A padded part needs at
            // least one byte of its own.
            out.write(item.bytes.data(), 1);
            const std::string spaces(std::size_t(1) << 20, ' ');
            // Each step takes off at most what is left, so the unsigned count ends at exactly 0. A
            // padding of 1 GiB takes 1024 writes of the same buffer and is never held in memory as
            // a whole.
            for (std::size_t left = item.padding; left > 0; left -= std::min(left, spaces.size())) {
                out.write(spaces.data(), std::min(left, spaces.size()));
            }
            out.write(item.bytes.data() + 1, item.bytes.size() - 1);
        }
        out.flush();
    }
    package.close(false);
}

// A front-end serializer that records its load hooks and reports; its
// reports return, as a presenting front end's do.
class RecordingSerializer : public RUNPAKSerializer {
public:
    // What a hook does besides logging: hold the job in loadView until the test releases it, or
    // throw from loadApplicationData.
    enum class Inject { Nothing, BlockInLoadView, FailInApplicationData };

    RecordingSerializer(const std::u16string& file, kiv::Set::Application app) : RUNPAKSerializer(file, app) {}
    RecordingSerializer(const RecordingSerializer&) = default;
    // The copy constructor copies the shared pointer, so hooks that run on a clone still write to
    // the log the test reads.
    RUNPAKSerializer* clone() const override { return new RecordingSerializer(*this); }

    void reportSerializationError(bool, const textcatalog::BaseMsgID& msg) override {
        shared->record("report " + msg.fullID());
    }
    void reportSerializationError(bool, const pndiag::util::diagnostics& list) override {
        shared->record("report " + list.GetID());
    }
    // The prefix differs from the one of the two reports above, so the log tells a failure handed
    // over by the worker from one reported directly.
    void reportErrorOnNonTQThread(bool, std::shared_ptr<textcatalog::BaseMsgID> msg) override {
        shared->record("reportOnMainThread " + msg->fullID());
    }
    bool loadView(std::shared_ptr<runpak::DataExportFile> file, kiv::Set::Application& app) override {
        // Logged before the wait, so the entry is there while the job is held. The result of the
        // base call is dropped and the hook reports success.
        shared->record("loadView");
        if (shared->inject == Inject::BlockInLoadView) shared->waitForRelease();
        RUNPAKSerializer::loadView(file, app);
        return true;
    }
    // This hook and the next two, like publishViewChanges, only log and do not call the base
    // class. loadView, onCancelLoad and onCompleteLoad pass the call on.
    void preLoadRuns() override { shared->record("preLoadRuns"); }
    void loadRunsAdditionalInformation(const IdMap&, const std::vector<int>&, runpak::DataExportFile&) override {
        shared->record("loadRunsAdditionalInformation");
    }
    void loadApplicationData(const IdMap&, const std::vector<int>&, runpak::DataExportFile&) override {
        shared->record("loadApplicationData");
        // A plain runtime_error, not an error about the package:
        // FailedJobIsRolledBackAndEndsLikeACancel expects it to undo the load without a report.
        if (shared->inject == Inject::FailInApplicationData) throw std::runtime_error("front end");
    }
    void publishViewChanges() override { shared->record("publishViewChanges"); }
    void onCancelLoad(bool wait) override {
        shared->record("onCancelLoad");
        RUNPAKSerializer::onCancelLoad(wait);
    }
    void onCompleteLoad(bool wait, std::shared_ptr<bool> checkMarks) override {
        shared->record("onCompleteLoad");
        RUNPAKSerializer::onCompleteLoad(wait, checkMarks);
    }

    // What the serializer and its job copy share.
    struct Shared : HookLog {
        // Read by the copy that runs the job, so a test sets it before it calls load.
        Inject inject = Inject::Nothing;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// The trackers the load makes, as they are when the load drops them.
struct TrackerRecord {
    std::uint64_t total = 0;
    // The unit of the tracker: 0 for bytes, 1 for chunk parts or signals, 2 for points. The -1 is
    // only the value before a tracker has filled the record.
    std::int32_t mode = -1;
    // Each value given to setValue, in call order.
    std::vector<std::uint64_t> values;
    std::uint64_t bytesDone = 0;
};

class RecordingTracker : public kiv::AbstractProgressTracker {
public:
    RecordingTracker(Steps s, std::uint64_t t, bool a, bool b, std::shared_ptr<std::vector<TrackerRecord>> out)
        : AbstractProgressTracker(std::move(s), t, a, b), out_(std::move(out)) {}
    // Takes the figures at the end of the tracker's life because the load may still raise the
    // total while it runs. The base members can be read here, since a derived destructor's body
    // runs before the base part is destroyed.
    ~RecordingTracker() override { out_->push_back(TrackerRecord{total, mode, values_, bytesDone}); }
    void setValue(const std::uint64_t* v) override {
        // Keeps the tracker's own value current as well as the list, as the base class's users may
        // read it.
        value = *v;
        values_.push_back(*v);
    }

private:
    std::shared_ptr<std::vector<TrackerRecord>> out_;
    std::vector<std::uint64_t> values_;
};

class RecordingFactory : public kiv::ProgressTrackerFactory {
public:
    // The list is shared by the test, the factory and its trackers, so a tracker can still write
    // to it on destruction, whichever of them goes first.
    explicit RecordingFactory(std::shared_ptr<std::vector<TrackerRecord>> out) : out_(std::move(out)) {}
    kiv::AbstractProgressTracker* create(const kiv::AbstractProgressTracker::Steps& steps, std::uint64_t total, bool a,
                                         bool b) override {
        return new RecordingTracker(steps, total, a, b, out_);
    }

private:
    std::shared_ptr<std::vector<TrackerRecord>> out_;
};

class SessionLoad : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        mainRepository();
    }
    void TearDown() override {
        // The registration is static and would carry over into the next test. It is removed after
        // each test, also after those that set no factory.
        kiv::AbstractProgressTracker::removeFactory("web_client");
        SessionTest::TearDown();
    }

    std::u16string file(const std::string& name) const { return intl::to_ustring((tmp() / name).string()); }
    // Writes the package and returns its path in the form the serializers take.
    std::u16string package(const std::string& name, const std::vector<PackagePart>& parts) const {
        writePackage(tmp() / name, parts);
        return file(name);
    }

    // Counts the runs of the whole repository, so it serves for comparing before and after and not
    // as a figure on its own.
    static std::size_t runCount() { return objectsOf(mainRepository(), kiv::strings::DataSet).size(); }

    static std::string journalMode() {
        std::string mode;
        pndiag::util::diagnostics diagnostics;
        kiv::ObjectManager::staticThreadSafeEval(
            [&] { mode = mainRepository().getRepository()->getDB().pragmaValue("journal_mode"); }, diagnostics);
        // Failures inside the call are gathered in diagnostics and must be looked at here;
        // otherwise a mode left empty could be taken for an answer.
        kiv::checkTransactionDiagnostics(diagnostics);
        return mode;
    }

    std::shared_ptr<std::vector<TrackerRecord>> recordTrackers() {
        // Each call starts a new list, so a test that loops over cases sees the trackers of the
        // current load only.
        auto out = std::make_shared<std::vector<TrackerRecord>>();
        kiv::AbstractProgressTracker::setFactory("web_client", new RecordingFactory(out));
        return out;
    }

    // A saved package of one run holding two signals whose block paths are
    // "A/B" and "X"; ids gets the saved ids.
    std::u16string savedRun(std::vector<int>& ids) {
        const int run = newRun();
        // The run's id comes first, then the signal with 5 samples, then the one without data. The
        // tests rely on saved[0] being the run.
        ids = {run, newDoubleSignal(run, 5), newDoubleSignal(run, 0)};
        // Starts at 1 because ids[0] is a run and not a signal.
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const std::unique_ptr<kiv::Signal> signal = kiv::Signal::getSignalFromID(mainRepository(), ids[i]);
            mainRepository().runSafeTransaction([&] {
                signal->setBlockPath({i == 1 ? std::u16string(u"A/B") : std::u16string(u"X"), u"tail"});
            });
        }
        RUNPAKSerializer saver(file("saved.runpak"), kiv::Set::kiv);
        EXPECT_FALSE(saver.save(true, opcpkg::CompressionNormal, true, {run}));
        return file("saved.runpak");
    }
};

TEST_F(SessionLoad, FileThatIsNoPackageGivesZeroAndNothingRuns) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the load opens the file.
    std::ofstream(tmp() / "text.runpak") << "not a zip";
    for (const std::u16string& name : {file("text.runpak"), file("missing.runpak")}) {
        RecordingSerializer serializer(name, kiv::Set::kiv);
        EXPECT_EQ(serializer.load(true, true, nullptr, nullptr), 0);
        // Not even loadView is called: the file is refused before a job is made.
        EXPECT_TRUE(serializer.shared->logged().empty());
        EXPECT_FALSE(RUNPAKSerializer::isJobRunning());
    }
}

TEST_F(SessionLoad, SecondLoadIsRefusedWhileAJobRuns) {
    const std::u16string name = package("a.runpak", {});
    // Made first: the blocked job holds the repository.
    const int run = newRun();
    RecordingSerializer first(name, kiv::Set::kiv);
    first.shared->inject = RecordingSerializer::Inject::BlockInLoadView;
    // Called without waiting, so 2 comes back while the job is still held in loadView.
    EXPECT_EQ(first.load(true, false, nullptr, nullptr), 2);
    RecordingSerializer second(name, kiv::Set::kiv);
    EXPECT_EQ(second.load(true, true, nullptr, nullptr), 1);
    EXPECT_TRUE(second.shared->logged().empty());
    // Tried while the job of the first load still runs.
    EXPECT_FALSE(second.save(true, opcpkg::CompressionNone, true, {run}));
    // Must come before the loop below: the held job cannot end without it, and the loop waits
    // until none runs, so that no job outlives the serializers and the fixture.
    first.shared->release();
    while (RUNPAKSerializer::isJobRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(SessionLoad, PackageWithoutRunsCallsTheDataHooksAndCompletes) {
    RecordingSerializer serializer(package("empty.runpak", {}), kiv::Set::kiv);
    auto checkMarks = std::make_shared<bool>(true);
    EXPECT_EQ(serializer.load(true, true, checkMarks, nullptr), 2);
    // preLoadRuns and loadRunsAdditionalInformation are missing because the package has no runs
    // part; the other hooks run all the same.
    EXPECT_EQ(serializer.shared->logged(),
              (std::vector<std::string>{"loadView", "loadApplicationData", "publishViewChanges", "onCompleteLoad"}));
    EXPECT_FALSE(*checkMarks);
}

TEST_F(SessionLoad, RunsOfARunsOnlyPackageLoadIntoTheCallersMap) {
    RecordingSerializer serializer(package("runs.runpak", {runsPart(R"([{"id":9},{"id":12}])")}), kiv::Set::kiv);
    // An entry left from before. A load that succeeds replaces the content of the map, so
    // afterwards only 9 and 12 are in it.
    RUNPAKSerializer::IdMap ids{{77, 77}};
    EXPECT_EQ(serializer.load(true, true, nullptr, &ids), 2);
    EXPECT_EQ(serializer.shared->logged(),
              (std::vector<std::string>{"loadView", "preLoadRuns", "loadRunsAdditionalInformation",
                                        "loadApplicationData", "publishViewChanges", "onCompleteLoad"}));
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.count(9) + ids.count(12), 2u);
}

// The size rule alone, with limits a front end may give.
TEST(SessionLoadRules, DiskJournalingFromWholeMebibytesAboveTheLimit) {
    // The size is cut to whole mebibytes and must exceed the limit. With a limit of 100, 105906175
    // bytes count as 100 and do not switch, while 105906176 bytes are exactly 101 and do. Without
    // a points part there is no switch, even at the largest size.
    struct Case {
        std::uint64_t runSize;
        bool noPointsPart;
        std::uint64_t limit;
        bool expected;
    };
    for (const Case& c :
         {Case{105906175, false, 100, false}, Case{105906176, false, 100, true}, Case{~0ULL, true, 100, false},
          Case{(1ULL << 20) - 1, false, 0, false}, Case{1ULL << 20, false, 0, true}}) {
        SCOPED_TRACE(c.runSize);
        EXPECT_EQ(kiv::runpakload::needsDiskJournaling(c.runSize, c.noPointsPart, c.limit), c.expected);
    }
}

// The switch happens before the job; what the job does after does not matter.
TEST_F(SessionLoad, LargeRunSizeSwitchesToDiskJournaling) {
    struct Case {
        const char* name;
        std::vector<PackagePart> parts;
        std::string mode;
    };
    // In the last case the sizes are added up over the entries: 105906175 and 1 give 105906176,
    // just over the line. The entry that has no NumBytesInRun adds nothing and is no error.
    const std::vector<Case> cases{
        {"no points part", {}, "truncate"},
        {"one byte below", {pointsPart(R"([{"NumBytesInRun":105906175,"RunID":1}])")}, "truncate"},
        {"summed over runs",
         {pointsPart(R"([{"NumBytesInRun":105906175},{"RunID":2},{"NumBytesInRun":1}])")},
         "delete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass has to begin in truncate mode, or the check after the load would not show what
        // this load did. The one case that switches stands last.
        ASSERT_EQ(journalMode(), "truncate");
        RUNPAKSerializer serializer(package(std::string(c.name) + ".runpak", c.parts), kiv::Set::kiv);
        serializer.load(true, true, nullptr, nullptr);
        EXPECT_EQ(journalMode(), c.mode);
    }
}

TEST_F(SessionLoad, TrackerCountsBytesChunkPartsOrPoints) {
    struct Case {
        const char* name;
        std::vector<PackagePart> parts;
        std::int32_t mode;
        std::uint64_t total;  // 0: the file's size
    };
    // A total of 0 points counts like a missing total, and the tracker falls back to the chunk
    // parts. Five of these give a total of 2, and two give 1. A package without a flag part is
    // taken as stored.
    const std::vector<Case> cases{
        {"stored", {runsPart(oneRun(kLargeRun)), flagPart(R"({"CompressionFlag":false})")}, 0, 0},
        {"no flag part, default stored", {runsPart(oneRun(kLargeRun))}, 0, 0},
        {"compressed, no total",
         {runsPart(oneRun(kLargeRun)), flagPart(R"({"CompressionFlag":true})"), chunkPart(1), chunkPart(2),
          chunkPart(3), chunkPart(4), chunkPart(5)},
         1,
         2},
        {"compressed, total 0",
         {runsPart(oneRun(kLargeRun)), flagPart(R"({"CompressionFlag":true})"), totalPart(R"({"NumPointsInRuns":0})"),
          chunkPart(1), chunkPart(2)},
         1,
         1},
        {"compressed, points",
         {runsPart(oneRun(kLargeRun)), flagPart(R"({"CompressionFlag":true})"),
          totalPart(R"({"NumPointsInRuns":123456})")},
         2,
         123456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case, so the count of one below is about this load alone.
        auto trackers = recordTrackers();
        const std::u16string name = package(std::string(c.name) + ".runpak", c.parts);
        RUNPAKSerializer serializer(name, kiv::Set::kiv);
        serializer.load(true, true, nullptr, nullptr);
        ASSERT_EQ(trackers->size(), 1u);
        EXPECT_EQ(trackers->front().mode, c.mode);
        EXPECT_EQ(trackers->front().total,
                  c.total ? c.total : fs::file_size(tmp() / (std::string(c.name) + ".runpak")));
        // The packages hold no signal parts, so nothing follows the starting 0.
        EXPECT_EQ(trackers->front().values, std::vector<std::uint64_t>{0});
    }
}

TEST_F(SessionLoad, SmallRunsMakeNoTracker) {
    auto trackers = recordTrackers();
    // 104857599 bytes, one below 100 MiB.
    RUNPAKSerializer serializer(package("small.runpak", {runsPart(oneRun(kLargeRun / 2 - 1))}), kiv::Set::kiv);
    serializer.load(true, true, nullptr, nullptr);
    EXPECT_TRUE(trackers->empty());
}

TEST_F(SessionLoad, FileKindQueries) {
    struct Case {
        const char* name;
        std::vector<PackagePart> parts;
        bool session;
        bool view;
        bool thumbnail;
    };
    // Linked under their own relationship types, which is how the queries find them, as the
    // unlinked runs part below shows for runs.
    const PackagePart view{u"/view/v.json", u"KIVViewMetaDataRelType", "{}"};
    const PackagePart thumbnail{u"/testing/RUNPAKThumbnailExistsFlag.json", u"RUNPAKThumbnailExistsFlagRelType", "{}"};
    const std::vector<Case> cases{
        {"session", {runsPart("[]")}, true, false, false},
        {"session with view", {runsPart("[]"), view, thumbnail}, true, false, true},
        {"view", {view}, false, true, false},
        {"neither", {}, false, false, false},
        // A part named as the runs part but not linked counts as absent.
        {"unlinked runs part", {{kRunsPart, u"OtherRelType", "[]"}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string name = package(std::string(c.name) + ".runpak", c.parts);
        RUNPAKSerializer serializer(name, kiv::Set::kiv);
        // A package with both runs and a view counts as a session and not as a view.
        EXPECT_EQ(serializer.isSessionFile(), c.session);
        EXPECT_EQ(serializer.isViewFile(), c.view);
        EXPECT_EQ(serializer.hasThumbnailPreview(), c.thumbnail);
        // Answered from the cache, also for another serializer of the file.
        fs::remove(tmp() / (std::string(c.name) + ".runpak"));
        // The file is gone by now, so a right answer can only come from what the first serializer
        // left in the cache.
        EXPECT_EQ(RUNPAKSerializer(name, kiv::Set::kiv).isSessionFile(), c.session);
    }
}

TEST_F(SessionLoad, UnreadableFileIsTakenForASessionNotAView) {
    std::ofstream(tmp() / "text.runpak") << "not a zip";
    RUNPAKSerializer serializer(file("text.runpak"), kiv::Set::kiv);
    EXPECT_TRUE(serializer.isSessionFile());
    EXPECT_FALSE(serializer.isViewFile());
    // Unlike the two queries above, which settle for an answer, this one lets the error of the
    // package reader through.
    EXPECT_EQ(raisedId([&] { serializer.hasThumbnailPreview(); }), "opcpkg:package:InvalidPackage");
}

// The runs are made before the compression flag is read for the tracker:
// what the failure leaves must be rolled back.
TEST_F(SessionLoad, FailedJobIsRolledBackAndEndsLikeACancel) {
    struct Case {
        const char* name;
        std::vector<PackagePart> parts;
        RecordingSerializer::Inject inject;
        std::vector<std::string> log;
    };
    // The three hooks run before the failure because the flag and the points total are read only
    // after the runs are made. A bad id stops earlier, while the runs are being made, so its log
    // lacks loadRunsAdditionalInformation.
    const std::vector<std::string> reported{"loadView", "preLoadRuns", "loadRunsAdditionalInformation",
                                            "reportOnMainThread KIV:kiv:InvalidRUNPAKFile", "onCancelLoad"};
    const std::vector<Case> cases{
        {"bad flag part", {runsPart(oneRun(kLargeRun)), flagPart("{")}, RecordingSerializer::Inject::Nothing, reported},
        {"flag not a boolean",
         {runsPart(oneRun(kLargeRun)), flagPart(R"({"CompressionFlag":"yes"})")},
         RecordingSerializer::Inject::Nothing,
         reported},
        {"total without its key",
         {runsPart(oneRun(kLargeRun)), flagPart(R"({"CompressionFlag":true})"), totalPart("{}")},
         RecordingSerializer::Inject::Nothing,
         reported},
        {"id a string",
         {runsPart(R"([{"id":"nine"}])")},
         RecordingSerializer::Inject::Nothing,
         {"loadView", "preLoadRuns", "reportOnMainThread KIV:kiv:InvalidRUNPAKFile", "onCancelLoad"}},
        // Not caused by the package: passes out of the job unreported.
        {"hook fails",
         {runsPart(oneRun(10))},
         RecordingSerializer::Inject::FailInApplicationData,
         {"loadView", "preLoadRuns", "loadRunsAdditionalInformation", "loadApplicationData", "onCancelLoad"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t runsBefore = runCount();
        RecordingSerializer serializer(package(std::string(c.name) + ".runpak", c.parts), kiv::Set::kiv);
        serializer.shared->inject = c.inject;
        // The entry must still be there afterwards: a failed load leaves the caller's map as it
        // was, while a successful one replaces it.
        RUNPAKSerializer::IdMap ids{{77, 77}};
        EXPECT_EQ(serializer.load(true, true, nullptr, &ids), 1);
        EXPECT_EQ(serializer.shared->logged(), c.log);
        // The runs made before the failure are gone again.
        EXPECT_EQ(runCount(), runsBefore);
        EXPECT_EQ(ids, (RUNPAKSerializer::IdMap{{77, 77}}));
        EXPECT_FALSE(RUNPAKSerializer::isJobRunning());
    }
}

TEST_F(SessionLoad, ContentFailureOnTheCallingThreadReachesTheCallerWithItsCause) {
    const std::u16string name = package("bad.runpak", {runsPart(oneRun(kLargeRun)), flagPart("{")});
    const std::size_t runsBefore = runCount();
    RUNPAKSerializer serializer(name, kiv::Set::kiv);
    RUNPAKSerializer::IdMap ids;
    try {
        // Runs the load on the calling thread, so the error arrives here as an exception and not
        // through the main-thread report that a job uses.
        serializer.loadNonKIV(ids);
        ADD_FAILURE() << "loadNonKIV returned";
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        EXPECT_EQ(e.GetID(), "KIV:kiv:InvalidRUNPAKFile");
        // The first argument of the message is the path of the package.
        EXPECT_EQ(e.GetMsgID().args().at(0).toString(), intl::to_string(name));
        // The error that was met while reading the part travels along as the one cause.
        EXPECT_EQ(e.getCauses().size(), 1u);
    }
    EXPECT_EQ(runCount(), runsBefore);

    // A presenting front end's report returns; the load still ends, undone.
    RecordingSerializer recording(name, kiv::Set::kiv);
    // The recorded report returns, so this call comes back normally. The log has "report" in place
    // of "reportOnMainThread", and onCancelLoad shows that the load was ended as a cancelled one.
    recording.loadNonKIV(ids);
    EXPECT_EQ(recording.shared->logged(),
              (std::vector<std::string>{"loadView", "preLoadRuns", "loadRunsAdditionalInformation",
                                        "report KIV:kiv:InvalidRUNPAKFile", "onCancelLoad"}));
    EXPECT_EQ(runCount(), runsBefore);
}

TEST_F(SessionLoad, UnreadablePointsPartIsReportedBeforeTheJob) {
    // Broken JSON, a negative size, and an object where an array is needed.
    const std::vector<std::string> cases{"[{", R"([{"NumBytesInRun":-5}])", R"({"NumBytesInRun":5})"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]);
        const std::u16string name = package("points" + std::to_string(i) + ".runpak", {pointsPart(cases[i])});
        RUNPAKSerializer base(name, kiv::Set::kiv);
        // The base serializer's report raises, so load does not return a value here.
        EXPECT_EQ(raisedId([&] { base.load(true, true, nullptr, nullptr); }), "KIV:kiv:InvalidRUNPAKFile");
        EXPECT_FALSE(RUNPAKSerializer::isJobRunning());
        RecordingSerializer recording(name, kiv::Set::kiv);
        // With a report that returns, load gives 0. The log holds the report and no hook, because
        // the points part is read for the journal switch before the job is made.
        EXPECT_EQ(recording.load(true, true, nullptr, nullptr), 0);
        EXPECT_EQ(recording.shared->logged(), std::vector<std::string>{"report KIV:kiv:InvalidRUNPAKFile"});
    }
}

// The worker only queues the report; the main thread, serving its queue
// while it waits for the job, raises it there.
TEST_F(SessionLoad, JobFailureReachesTheHostsMainThread) {
    hostfn::RecordingInterpreter host;
    // The runs part is broken JSON, so the job fails as soon as it reads the table.
    RUNPAKSerializer serializer(package("bad.runpak", {runsPart("[{]")}), kiv::Set::kiv);
    EXPECT_EQ(serializer.load(true, true, nullptr, nullptr), 1);
    host.pump();
    EXPECT_EQ(host.unobservedErrorIds(), std::vector<std::string>{"KIV:kiv:InvalidRUNPAKFile"});
}

TEST_F(SessionLoad, MainThreadReportWithoutInterpreterDoesNothing) {
    hostfn::RecordingInterpreter host(false);
    RUNPAKSerializer serializer(file("a.runpak"), kiv::Set::kiv);
    // Called from another thread because this report is the one meant for threads other than the
    // main one. The join makes sure it is done before the errors are read.
    std::thread worker(
        [&] { serializer.reportErrorOnNonTQThread(true, std::make_shared<KIV::kiv::InvalidRUNPAKFile>(u"a.runpak")); });
    worker.join();
    EXPECT_TRUE(host.unobservedErrorIds().empty());
}

TEST_F(SessionLoad, CallersMapGetsEverySavedRunAndSignal) {
    std::vector<int> saved;
    RUNPAKSerializer serializer(savedRun(saved), kiv::Set::kiv);
    RUNPAKSerializer::IdMap ids;
    ASSERT_EQ(serializer.load(true, true, nullptr, &ids), 2);
    // Runs and signals share the one map, so the first pass checks the run and the others its
    // signals.
    for (const int id : saved) {
        SCOPED_TRACE(id);
        ASSERT_EQ(ids.count(id), 1u);
        // The saved rows still exist in this repository, so the loaded ones must have got new ids.
        EXPECT_NE(ids.at(id), id);
    }
    std::vector<int> loadedSignals;
    kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, {ids.at(saved[0])}, loadedSignals);
    EXPECT_EQ(loadedSignals.size(), 2u);
}

TEST_F(SessionLoad, SignalsLoadIntoAnExistingRunUnderItsModel) {
    std::vector<int> saved;
    const std::u16string name = savedRun(saved);
    const int target = newRun();
    boost::shared_ptr<kiv::Set> run;
    ASSERT_TRUE(kiv::Set::lookupSet(target, run, mainRepository()));
    // The model has to be set before the load, which takes it over into the signals and into the
    // start of their block paths.
    mainRepository().runSafeTransaction([&] { run->setModel(u"M"); });
    RUNPAKSerializer serializer(name, kiv::Set::kiv);
    ASSERT_TRUE(serializer.loadSignalsToRun(target, u"Sub"));
    std::vector<int> loaded;
    kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, {target}, loaded);
    std::vector<std::vector<std::u16string>> paths;
    for (const int id : loaded) {
        const std::unique_ptr<kiv::Signal> signal = kiv::Signal::getSignalFromID(mainRepository(), id);
        EXPECT_EQ(signal->getModel(), u"M");
        paths.push_back(signal->getBlockPath());
    }
    // The order in which the signals come back is not part of the check.
    std::sort(paths.begin(), paths.end());
    // The first name in the path's first element gives way to "M/Sub": "A/B" becomes "M/Sub/B",
    // and "X", which has nothing behind it, becomes "M/Sub". The second element, "tail", is kept.
    EXPECT_EQ(paths, (std::vector<std::vector<std::u16string>>{{u"M/Sub", u"tail"}, {u"M/Sub/B", u"tail"}}));
}

std::string bytesOf(const fs::path& file) {
    // Binary mode here and in writeBytes, so no line end is converted and the zip offsets stay
    // right.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void putLE32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // Lowest byte first, as zip headers store numbers: 10 is written as 0a 00 00 00. A position
    // past the end throws instead of growing the string.
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The offset of the zip header of the given signature that names the entry.
std::size_t headerOf(const std::string& bytes, const std::string& signature, std::size_t nameOffset,
                     const std::string& entry) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        // The four signature bytes may also occur by chance inside compressed data, so a hit
        // counts only if the entry's name stands at its place behind them.
        if (bytes.compare(at + nameOffset, entry.size(), entry) == 0) return at;
    }
    ADD_FAILURE() << "no header for " << entry;
    return 0;
}

// Packages broken the ways a damaged or crafted file is: each is refused as
// an invalid session file, and the repository stays as it was.
TEST_F(SessionLoad, HostilePackagesAreRefusedAndLeaveTheRepositoryUnchanged) {
    // Zip entry names have no leading slash, unlike the part name in kRunsPart.
    const std::string entry = "runs/kiv_run_data.json";
    // The zip signatures of a local file header and of a central directory header. An entry has
    // one of each, and both repeat its name and sizes.
    const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
    struct Case {
        const char* name;
        std::vector<PackagePart> parts;
        // Changes the bytes of the finished file; an empty function leaves it as written, for the
        // cases whose fault is in the parts.
        std::function<void(std::string&)> damage;
        int outcome;  // of load (wait)
    };
    const std::string table = R"([{"id":9,"UName":"nine"},{"id":12,"UName":"twelve"}])";
    const std::vector<Case> cases{
        {"truncated", {runsPart(table)}, [](std::string& b) { b.resize(b.size() / 2); }, 0},
        {"flipped byte in a part",
         {runsPart(table)},
         [&](std::string& b) {
             const std::size_t at = headerOf(b, local, 30, entry);
             // A local header has 30 fixed bytes, then the name, then an extra field whose length
             // stands at offset 28, low byte first. The entry's data begins after all three.
             const std::size_t extra = static_cast<unsigned char>(b.at(at + 28)) | b.at(at + 29) << 8;
             // Changes the third byte of the entry's data. The exclusive or with a value other
             // than 0 never leaves the byte as it was.
             b.at(at + 30 + entry.size() + extra + 2) ^= 0x5a;
         },
         1},
        {"part inflating past its size",
         {runsPart(table)},
         [&](std::string& b) {
             // The uncompressed size stands at offset 22 of the local header and at 24 of the
             // central one. Both are set to 10, so they agree with each other, while the data
             // still inflates to the 52 bytes of the table.
             putLE32(b, headerOf(b, local, 30, entry) + 22, 10);
             putLE32(b, headerOf(b, central, 46, entry) + 24, 10);
         },
         1},
        {"1 GiB JSON part",
         {runsPart(oneRun(kLargeRun)),
          [] {
              // Valid JSON that is far too long. The run has to be large, since the flag is read
              // only for a load that makes a tracker.
              PackagePart flag = flagPart(R"({"CompressionFlag":true})");
              flag.padding = std::size_t(1) << 30;
              return flag;
          }()},
         nullptr,
         1},
        {"runs table not an array", {runsPart(R"({"id":9})")}, nullptr, 1},
        {"id an object", {runsPart(R"([{"id":{"a":1}}])")}, nullptr, 1},
        {"id out of range", {runsPart(R"([{"id":99999999999}])")}, nullptr, 1},
        {"nested too deep", {runsPart(std::string(200, '[') + std::string(200, ']'))}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp() / (std::string(c.name) + ".runpak");
        writePackage(path, c.parts);
        // The intact package is written first and then spoiled as raw bytes, because the package
        // writer would not produce such a file.
        if (c.damage) {
            std::string bytes = bytesOf(path);
            c.damage(bytes);
            writeBytes(path, bytes);
        }
        const std::u16string name = intl::to_ustring(path.string());
        const std::size_t runsBefore = runCount();
        RUNPAKSerializer::IdMap ids;
        RUNPAKSerializer base(name, kiv::Set::kiv);
        // The same error is expected for all the cases, whatever layer noticed the damage.
        EXPECT_EQ(raisedId([&] { base.loadNonKIV(ids); }), "KIV:kiv:InvalidRUNPAKFile");
        EXPECT_EQ(runCount(), runsBefore);

        RecordingSerializer recording(name, kiv::Set::kiv);
        const int outcome = recording.load(true, true, nullptr, &ids);
        EXPECT_EQ(outcome, c.outcome);
        const std::vector<std::string> log = recording.shared->logged();
        // The truncated file gives 0: it fails before a job exists, so there is no worker to hand
        // a report to the main thread.
        if (c.outcome == 1) {
            EXPECT_NE(std::find(log.begin(), log.end(), "reportOnMainThread KIV:kiv:InvalidRUNPAKFile"), log.end());
        }
        EXPECT_EQ(runCount(), runsBefore);
        // Used by both loads, and neither may leave an entry of its undone work.
        EXPECT_TRUE(ids.empty());
    }
}

// A run the table records as large gets a tracker; its unit follows the
// package: bytes of a stored one, signals of a compressed one without a
// points total, points otherwise (the byte count then goes to bytesDone).
TEST_F(SessionLoad, LoadProgressGoesInTheTrackersUnit) {
    struct Case {
        const char* name;
        int compression;
        std::uint32_t samples;
        std::int32_t mode;
    };
    // The case without samples has no points to count, so its tracker goes by signals although the
    // package is compressed.
    for (const Case& c :
         {Case{"stored", 0, 100, 0}, Case{"compressed, no points", 1, 0, 1}, Case{"compressed", 2, 100, 2}}) {
        SCOPED_TRACE(c.name);
        const int run = newRun();
        for (int i = 0; i < 3; ++i) newDoubleSignal(run, c.samples);
        const std::unique_ptr<kiv::ObjectRef> row = mainRepository().findObject(run, kiv::strings::DataSet);
        // The size is set by hand: the three small signals would not count as large, but the load
        // goes by the figure that the saved table records.
        mainRepository().runSafeTransaction(
            [&] { row->setPropertyInt64(kiv::strings::TotalNumBytesWritten, kLargeRun); });
        const std::u16string name = file(std::string(c.name) + ".runpak");
        ASSERT_FALSE(
            RUNPAKSerializer(name, kiv::Set::kiv).save(true, opcpkg::CompressionType(c.compression), true, {run}));
        // Set up after the save, so the single record can only come from the load.
        auto trackers = recordTrackers();
        ASSERT_EQ(RUNPAKSerializer(name, kiv::Set::kiv).load(true, true, nullptr, nullptr), 2);
        ASSERT_EQ(trackers->size(), 1u);
        const TrackerRecord& t = trackers->front();
        EXPECT_EQ(t.mode, c.mode);
        ASSERT_FALSE(t.values.empty());
        EXPECT_EQ(t.values.front(), 0u);
        EXPECT_TRUE(std::is_sorted(t.values.begin(), t.values.end()));
        switch (c.mode) {
            case 0:
                // At least the raw size of the samples, 3 * 100 * 8 = 2400 bytes.
                EXPECT_GT(t.values.back(), 3u * c.samples * sizeof(double) - 1);
                EXPECT_EQ(t.bytesDone, 0u);
                break;
            case 1: {
                // One step at a time, each signal adding its steps to the total.
                ASSERT_GT(t.total, 0u);
                // The three signals are alike, so they add the same number of steps and the total
                // divides by 3.
                EXPECT_EQ(t.total % 3, 0u);
                // Expects 0, 1, 2 and so on up to the total, which makes total + 1 values with no
                // step skipped or repeated.
                std::vector<std::uint64_t> steps(t.total + 1);
                for (std::uint64_t i = 0; i < steps.size(); ++i) steps[i] = i;
                EXPECT_EQ(t.values, steps);
                break;
            }
            default:
                // One step for each of the 300 points and one more for each of the 3 signals, 303
                // in all.
                EXPECT_EQ(t.total, 3u * c.samples + 3);
                EXPECT_GE(t.bytesDone, 3u * c.samples * sizeof(double));
        }
    }
}

// The package copied part by part, each signal part's text through edit.
void rewritePackage(const fs::path& from, const fs::path& to, const std::function<std::string(std::string)>& edit) {
    runpak::DataExportFile in(true);
    std::u16string inName = intl::to_ustring(from.string());
    in.initReadPackage(inName);
    in.modifyReadPackage(inName);
    runpak::DataExportFile out(false);
    std::u16string outName = intl::to_ustring(to.string());
    out.create(outName, u"Kivmira");
    opcpkg::Package& package = *out.getPackageImpl();
    package.open(opcpkg::Package::CreateMode);
    // Parts linked under other types are left out of the copy.
    for (const std::u16string& type :
         {kRunsRel, kFlagRel, std::u16string(u"KIVSessionSignalsDataRelType"), kChunkRel, kPointsRel, kTotalRel}) {
        for (const std::shared_ptr<opcpkg::Part>& part : in.getPartsByRelationshipType(type)) {
            std::string bytes;
            char buffer[4096];
            // The stream is asked for anew in each round, so the loop relies on getting the same
            // one back with its position kept; it ends when a read gives 0.
            for (std::size_t n; (n = part->getInputStream()->read(buffer, sizeof buffer)) != 0;)
                bytes.append(buffer, n);
            if (type == u"KIVSessionSignalsDataRelType") bytes = edit(bytes);
            // Keeps name, content type and compression, so the copy differs from the original in
            // the edited text alone.
            std::shared_ptr<opcpkg::Part> copy = package.createPart(
                part->getName(), part->getContentType(), opcpkg::PartStorageInfo(part->getCompressionType()));
            package.createInternalRelationship(type, part->getName().getURI(), std::u16string());
            copy->getOutputStream()->write(bytes.data(), bytes.size());
            copy->getOutputStream()->flush();
        }
    }
    package.close(false);
    // Closed last, because the parts are read from it while the copy is written.
    in.getPackageImpl()->close(false);
}

// Signal parts of a saved package edited the ways a crafted file is: wrong
// JSON types, a run the table lacks and overflowing dimensions are refused
// and leave the repository as it was; references that name nothing load
// cleared.
TEST_F(SessionLoad, HostileSignalPartsAreRefusedOrLoadCleared) {
    const int run = newRun();
    newDoubleSignal(run, 20);
    const fs::path saved = tmp() / "saved.runpak";
    ASSERT_FALSE(RUNPAKSerializer(intl::to_ustring(saved.string()), kiv::Set::kiv)
                     .save(true, opcpkg::CompressionNormal, true, {run}));
    struct Case {
        const char* name;
        const char* pattern;
        const char* replacement;
        const char* clearedProperty;  // null: the load is refused
    };
    // 4294967296 is 2 to the power 32, so the product of two of them is 2 to the power 64 and
    // wraps to 0 in 64 bits. The three dimensions of 2147483647 go far beyond that range as well.
    const std::vector<Case> cases{
        {"Dimensions an object", R"("Dimensions":\[\])", R"("Dimensions":{})", nullptr},
        {"overflowing dimensions", R"("Dimensions":\[\])", R"("Dimensions":[4294967296,4294967296])", nullptr},
        {"huge dimensions", R"("Dimensions":\[\])", R"("Dimensions":[2147483647,2147483647,2147483647])", nullptr},
        {"run id a string", R"("FK_SetID":\d+)", R"("FK_SetID":"four")", nullptr},
        {"run id not in the table", R"("FK_SetID":\d+)", R"("FK_SetID":424242)", nullptr},
        {"holder naming nothing", R"("IdOfSignalWhoHasMyData":\d+)", R"("IdOfSignalWhoHasMyData":987654)",
         "IdOfSignalWhoHasMyData"},
        {"parent naming nothing", R"("FK_Parent":\d+)", R"("FK_Parent":987654)", "FK_Parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp() / (std::string(c.name) + ".runpak");
        // Only the first match in each signal part is replaced; the rest of the text stays as the
        // save wrote it.
        rewritePackage(saved, path, [&](const std::string& text) {
            return std::regex_replace(text, std::regex(c.pattern), c.replacement,
                                      std::regex_constants::format_first_only);
        });
        const std::u16string name = intl::to_ustring(path.string());
        const std::size_t runsBefore = runCount();
        const std::size_t signalsBefore = objectsOf(mainRepository(), kiv::strings::Signal).size();
        // Filled by the successful load further down, which needs it to find the new run.
        RUNPAKSerializer::IdMap ids;
        if (c.clearedProperty == nullptr) {
            EXPECT_EQ(raisedId([&] { RUNPAKSerializer(name, kiv::Set::kiv).loadNonKIV(ids); }),
                      "KIV:kiv:InvalidRUNPAKFile");
            RecordingSerializer recording(name, kiv::Set::kiv);
            EXPECT_EQ(recording.load(true, true, nullptr, nullptr), 1);
            const std::vector<std::string> log = recording.shared->logged();
            EXPECT_NE(std::find(log.begin(), log.end(), "reportOnMainThread KIV:kiv:InvalidRUNPAKFile"), log.end());
            EXPECT_EQ(runCount(), runsBefore);
            EXPECT_EQ(objectsOf(mainRepository(), kiv::strings::Signal).size(), signalsBefore);
            // A refused load has left no signal to look at.
            continue;
        }
        ASSERT_EQ(RUNPAKSerializer(name, kiv::Set::kiv).load(true, true, nullptr, &ids), 2);
        std::vector<int> loaded;
        kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, {ids.at(run)}, loaded);
        ASSERT_EQ(loaded.size(), 1u);
        const std::unique_ptr<kiv::ObjectRef> row = mainRepository().findObject(loaded[0], kiv::strings::Signal);
        // The load went through, but the id that names nothing must not have been taken over into
        // the row.
        EXPECT_NE(row->getPropertyInt32(c.clearedProperty), 987654);
    }
}

// The signal parts are read and parsed ahead of the one loading: a failure
// of a later part still takes back the parts loaded before it.
TEST_F(SessionLoad, AFailingLaterSignalPartTakesBackTheWholeLoad) {
    const int first = newRun();
    newDoubleSignal(first, 20);
    const int second = newRun();
    newDoubleSignal(second, 20);
    const fs::path saved = tmp() / "two runs.runpak";
    ASSERT_FALSE(RUNPAKSerializer(intl::to_ustring(saved.string()), kiv::Set::kiv)
                     .save(true, opcpkg::CompressionNone, true, {first, second}));
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
    };
    const std::vector<Case> cases{
        {"not JSON", [](const std::string&) { return std::string("[{"); }},
        {"run id a string",
         [](const std::string& text) {
             return std::regex_replace(text, std::regex(R"("FK_SetID":\d+)"), R"("FK_SetID":"four")");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp() / (std::string(c.name) + ".runpak");
        int part = 0;
        // The function is called once for each signal part, so the count picks out the second; the
        // first goes through unchanged and can load before the failure.
        rewritePackage(saved, path, [&](const std::string& text) { return ++part == 2 ? c.damage(text) : text; });
        // Makes sure that the two runs gave two signal parts. With one part nothing would have
        // been damaged.
        ASSERT_EQ(part, 2);
        const std::u16string name = intl::to_ustring(path.string());
        const std::size_t runsBefore = runCount();
        const std::size_t signalsBefore = objectsOf(mainRepository(), kiv::strings::Signal).size();
        // Counted besides runs and signals, because the samples of the first part are stored as
        // rows of their own and must go too.
        const std::size_t chunksBefore = objectsOf(mainRepository(), kiv::strings::Chunk).size();
        RecordingSerializer recording(name, kiv::Set::kiv);
        EXPECT_EQ(recording.load(true, true, nullptr, nullptr), 1);
        RUNPAKSerializer::IdMap ids;
        // The same load on the calling thread has to undo its work as well, so the counts below
        // cover both ways.
        EXPECT_ANY_THROW(RUNPAKSerializer(name, kiv::Set::kiv).loadNonKIV(ids));
        EXPECT_EQ(runCount(), runsBefore);
        EXPECT_EQ(objectsOf(mainRepository(), kiv::strings::Signal).size(), signalsBefore);
        EXPECT_EQ(objectsOf(mainRepository(), kiv::strings::Chunk).size(), chunksBefore);
    }
}

TEST_F(SessionLoad, SignalsToAMissingRunLoadNothing) {
    RUNPAKSerializer serializer(package("runs.runpak", {runsPart("[]")}), kiv::Set::kiv);
    // No run has the id 987654, so the call gives false and does not make one.
    EXPECT_FALSE(serializer.loadSignalsToRun(987654, u"Sub"));
}

}  // namespace
}  // namespace kivtest

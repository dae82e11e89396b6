/*
 * Tests how a client repository takes in worker instances that arrive as host struct arrays: the
 * worker's record, the copies of finished runs out of the worker's own database file, and the
 * local runs made for streaming ones. Each test starts from a sound description, replaces single
 * fields or run entries, turns it into an array and passes that to addWKPWorker or updateWKPRuns.
 * The id lists handed to an import already hold a negative marker, so the checks can tell appended
 * ids from overwritten ones. Input that is refused must raise and leave the client without new
 * runs.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>
#include <hostarray/hx.hpp>

#include "kivstore/Objects/WorkerFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
using kiv::Signal;
namespace strings = kiv::strings;

// The first id is expected for a description of the wrong shape, the second for a worker path with
// no database file behind it.
const std::string kInvalidData = "kivstore:kvr:InvalidData";
const std::string kNoWorkerRepository = "kivstore:kvr:NoWorkerRepository";

using HxPtr = std::unique_ptr<hxArray, THxArrayDeleter>;
using Ids = std::vector<std::int32_t>;

// Copies the eight bytes of the value into a 1x1 array as they are, without conversion, so cls
// must be a class 64 bits wide. With HX_UINT64_CLASS the same bits become an unsigned id.
hxArray* int64Scalar(std::int64_t value, hxClassID cls = HX_INT64_CLASS) {
    hxArray* a = hxCreateNumericMatrix(1, 1, cls, HX_REAL);
    std::memcpy(hxGetData(a), &value, sizeof value);
    return a;
}

hxArray* text(const std::u16string& value) { return hxCreateString_UTF16(value); }

// One run entry of a worker description.
struct RunEntry {
    int runID;
    bool streaming;
};

// Builds a 1xN struct array with one element per run. Name, model and times are the same for all
// entries, so "Run 1" and the stop time 20.0 are what a test finds again in a run made from an
// entry. Without runs the result is a 1x0 struct that still has its six fields: an empty list, not
// a missing one.
hxArray* runList(const std::vector<RunEntry>& runs) {
    const char* names[] = {"RunID", "IsStreaming", "Name", "Model", "StartTime", "StopTime"};
    hxArray* list = hxCreateStructMatrix(1, runs.size(), 6, names);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The id travels as a double and the streaming flag as a logical. The import checks these
        // classes, so text for the id or a double for the flag is refused.
        hxSetField(list, i, "RunID", hxCreateDoubleScalar(runs[i].runID));
        hxSetField(list, i, "IsStreaming", hxCreateLogicalScalar(runs[i].streaming));
        hxSetField(list, i, "Name", text(u"Run 1"));
        hxSetField(list, i, "Model", text(u"vdp"));
        hxSetField(list, i, "StartTime", hxCreateDoubleScalar(0.0));
        hxSetField(list, i, "StopTime", hxCreateDoubleScalar(20.0));
    }
    return list;
}

// A worker description as the host builds it. A test replaces a field's
// maker (an empty one leaves the field out) before the array is made; the
// run list is made from the entries unless its maker is replaced.
struct Description {
    // A maker is called anew by each make(), so one description can give several independent
    // arrays.
    std::vector<std::pair<std::string, std::function<hxArray*()>>> fields;
    // False leaves the Runs field out altogether, which is a fault; an empty runs vector gives a
    // list without elements, which is not.
    bool hasRuns = true;
    std::function<hxArray*()> runsMaker;
    std::vector<RunEntry> runs;
    // Applied to the run list made from the entries.
    std::function<void(hxArray*)> editRuns;

    // Replaces the maker of a field that is already listed. A name that is neither "Runs" nor in
    // the vector changes nothing and gives no sign of it, so spell it as describe() does. "Runs"
    // is handled apart because its value normally comes from the entries.
    void set(const std::string& name, std::function<hxArray*()> maker) {
        if (name == "Runs") {
            // Has to come before the move: a moved-from std::function is left in an unspecified
            // state, so the flag could come out wrong.
            hasRuns = static_cast<bool>(maker);
            runsMaker = std::move(maker);
            return;
        }
        for (auto& f : fields) {
            if (f.first == name) f.second = std::move(maker);
        }
    }

    // Gathers the names first, because the struct is created with its list of fields, and then
    // fills them. Both passes skip empty makers, so a field left out is really absent and not
    // present without a value. The arrays set as fields belong to the struct from then on; the
    // returned pointer frees them all.
    HxPtr make() const {
        std::vector<const char*> names;
        for (const auto& f : fields) {
            if (f.second) names.push_back(f.first.c_str());
        }
        if (hasRuns) names.push_back("Runs");
        HxPtr d(hxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
        for (const auto& f : fields) {
            if (f.second) hxSetField(d.get(), 0, f.first.c_str(), f.second());
        }
        if (hasRuns) {
            hxArray* list = runsMaker ? runsMaker() : runList(runs);
            // A replaced maker may give something that is no struct array, such as a cell, so the
            // edit is kept to the list built here.
            if (!runsMaker && editRuns) editRuns(list);
            hxSetField(d.get(), 0, "Runs", list);
        }
        return d;
    }
};

class WorkerRepositories : public WorkerTest {
protected:
    // Gives a description that passes all checks, for tests to spoil or vary. The path is captured
    // by value because the maker runs only in make(), when the argument may be gone.
    static Description describe(const std::u16string& path, const std::vector<RunEntry>& runs = {}) {
        Description d;
        d.runs = runs;
        d.fields = {{"InstanceID", [] { return int64Scalar(kWorkerInstance); }},
                    {"ORQPath", [path] { return text(path); }},
                    {"HostName", [] { return text(u"node7"); }},
                    {"TaskID", [] { return hxCreateDoubleScalar(3.9); }},
                    {"TaskName", [] { return text(u"Task3"); }}};
        return d;
    }

    // The client's records of the worker instance.
    std::vector<std::unique_ptr<kiv::ObjectRef>> workerRecords() {
        Refs found;
        client().findObjects(strings::InstanceID,
                             {kiv::FindConstraint(strings::IDLower, kWorkerInstance, orq::MatchEqual)}, found);
        // The result hands out its elements from the back, so each goes in at the front and the
        // vector ends up in the order of the search.
        std::vector<std::unique_ptr<kiv::ObjectRef>> out;
        while (!found.empty()) out.emplace(out.begin(), found.pop_back().release());
        return out;
    }

    // Result lists holding an id from an earlier call.
    struct Lists {
        Ids newRuns = {-1}, streamingRuns = {-2}, signals = {-3}, copiedWorkerRuns = {-4};
    };
    // The array lives only for this call. The import appends to the lists, so a Lists object used
    // for two updates holds the results of both.
    void update(const Description& d, Lists& lists) {
        HxPtr array = d.make();
        client().updateWKPRuns(array.get(), lists.newRuns, lists.streamingRuns, lists.signals, lists.copiedWorkerRuns);
    }
};

// The instance id alone tells workers apart: a second description changes host, task id and task
// name on the one record, while the repository path stays that of the first. A fractional task id
// is cut towards zero, so 3.9 is stored as 3 and -7.5 as -7, not -8.
TEST_F(WorkerRepositories, SecondDescriptionOfAWorkerUpdatesItsRecordButKeepsItsPath) {
    client().addWKPWorker(describe(u"/first/worker.orq").make().get());
    std::vector<std::unique_ptr<kiv::ObjectRef>> records = workerRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getPropertyInt32(strings::TaskID), 3);
    EXPECT_EQ(records[0]->getPropertyInt32(strings::IsWKPWorker), 1);

    Description second = describe(u"/second/worker.orq");
    second.set("HostName", [] { return text(u"node8"); });
    second.set("TaskID", [] { return hxCreateDoubleScalar(-7.5); });
    second.set("TaskName", [] { return text(u"Task4"); });
    // An unsigned id of the same bits names the same worker.
    second.set("InstanceID", [] { return int64Scalar(kWorkerInstance, HX_UINT64_CLASS); });
    client().addWKPWorker(second.make().get());

    // Searched again instead of reading the old handle, so that a second record for the worker
    // would show up in the count.
    records = workerRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getPropertyUString(strings::RepoLocation), u"/first/worker.orq");
    EXPECT_EQ(records[0]->getPropertyUString(strings::HostName), u"node8");
    EXPECT_EQ(records[0]->getPropertyInt32(strings::TaskID), -7);
    EXPECT_EQ(records[0]->getPropertyUString(strings::TaskName), u"Task4");
    EXPECT_EQ(records[0]->getPropertyInt32(strings::IsWKPWorker), 1);
}

// Text fields are lenient where the numeric ones are strict: a double host name or a cell as task
// name reads as empty text and raises nothing. Only a text field that is absent is a fault.
TEST_F(WorkerRepositories, TextFieldOfAnotherClassReadsAsEmpty) {
    Description d = describe(u"/first/worker.orq");
    d.set("HostName", [] { return hxCreateDoubleScalar(4.0); });
    d.set("TaskName", [] { return hxCreateCellMatrix(1, 1); });
    client().addWKPWorker(d.make().get());
    std::vector<std::unique_ptr<kiv::ObjectRef>> records = workerRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getPropertyUString(strings::HostName), u"");
    EXPECT_EQ(records[0]->getPropertyUString(strings::TaskName), u"");
}

// Each case spoils one thing and starts with fresh lists. The client's repository is shared by all
// cases, so the checks for no runs and no worker records come once, after the loop, and cover them
// together.
TEST_F(WorkerRepositories, DescriptionThatIsNotSoundRaisesAndWritesNothing) {
    const int runID = workerRun()->getID();
    struct Case {
        const char* what;
        std::function<void(Description&)> spoil;
        // Faults of the run list concern the import only.
        bool workerFields;
    };
    // The nullptr turns into an empty std::function, which set() takes as leaving the field out.
    const auto without = [](const char* name) { return [name](Description& d) { d.set(name, nullptr); }; };
    const auto with = [](const char* name, std::function<hxArray*()> value) {
        return [name, value](Description& d) { d.set(name, value); };
    };
    // Of a streaming run behind the sound one.
    const auto runField = [](const char* name, std::function<hxArray*()> value) {
        // Adds a second entry and edits element N-1 of the list. With the sound run at index 0 the
        // fault lands at index 1. The edit is stored and not done here, since the list exists only
        // once make() runs.
        return [name, value](Description& d) {
            d.runs.push_back({0, true});
            d.editRuns = [name, value](hxArray* list) {
                hxSetField(list, hxGetNumberOfElements(list) - 1, name, value());
            };
        };
    };
    // Together the cases mark out what is accepted: one 64-bit integer as instance id, one double
    // other than NaN as task id, a whole double as run id, a logical as streaming flag and a
    // single double for each time. A logical task id is refused although it could be converted,
    // and so is a 1x2 array where one value is expected.
    const std::vector<Case> cases = {
        {"no InstanceID", without("InstanceID"), true},
        {"no ORQPath", without("ORQPath"), true},
        {"no HostName", without("HostName"), true},
        {"no TaskID", without("TaskID"), true},
        {"no TaskName", without("TaskName"), true},
        {"double InstanceID", with("InstanceID", [] { return hxCreateDoubleScalar(9001); }), true},
        {"int32 InstanceID", with("InstanceID", [] { return hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL); }),
         true},
        {"two InstanceIDs", with("InstanceID", [] { return hxCreateNumericMatrix(1, 2, HX_INT64_CLASS, HX_REAL); }),
         true},
        {"text TaskID", with("TaskID", [] { return text(u"3"); }), true},
        {"logical TaskID", with("TaskID", [] { return hxCreateLogicalScalar(true); }), true},
        {"empty TaskID", with("TaskID", [] { return hxCreateDoubleMatrix(0, 0, HX_REAL); }), true},
        {"NaN TaskID", with("TaskID", [] { return hxCreateDoubleScalar(std::nan("")); }), true},
        {"no Runs", without("Runs"), false},
        {"cell Runs", with("Runs", [] { return hxCreateCellMatrix(1, 1); }), false},
        {"fractional RunID", runField("RunID", [] { return hxCreateDoubleScalar(1.5); }), false},
        {"text RunID", runField("RunID", [] { return text(u"1"); }), false},
        {"unset RunID", runField("RunID", [] { return nullptr; }), false},
        {"numeric IsStreaming", runField("IsStreaming", [] { return hxCreateDoubleScalar(1); }), false},
        {"text StartTime", runField("StartTime", [] { return text(u"0"); }), false},
        {"two StopTimes", runField("StopTime", [] { return hxCreateDoubleMatrix(1, 2, HX_REAL); }), false},
    };
    for (const Case& c : cases) {
        // A sound run first: a later fault must keep it from being imported.
        Description d = describe(workerPath(), {{runID, false}});
        c.spoil(d);
        // Made outside the checked calls, so a raised id can come only from the import itself. For
        // a faulty worker field the same array also goes to addWKPWorker.
        HxPtr description = d.make();
        Lists lists;
        EXPECT_EQ(raisedId([&] {
                      client().updateWKPRuns(description.get(), lists.newRuns, lists.streamingRuns, lists.signals,
                                             lists.copiedWorkerRuns);
                  }),
                  kInvalidData)
            << c.what;
        EXPECT_EQ(lists.newRuns, Ids{-1}) << c.what;
        EXPECT_EQ(lists.copiedWorkerRuns, Ids{-4}) << c.what;
        if (c.workerFields) {
            EXPECT_EQ(raisedId([&] { client().addWKPWorker(description.get()); }), kInvalidData) << c.what;
        }
    }
    EXPECT_TRUE(runIDs(client()).empty());
    EXPECT_TRUE(workerRecords().empty());

    // A null pointer, a number and a struct without elements or fields. The cast gives the braced
    // list a single element type, which the loop needs. No HxPtr owns these arrays, so each is
    // destroyed by hand after its call.
    for (hxArray* notADescription :
         {static_cast<hxArray*>(nullptr), hxCreateDoubleScalar(1), hxCreateStructMatrix(0, 0, 0, nullptr)}) {
        EXPECT_EQ(raisedId([&] { client().addWKPWorker(notADescription); }), kInvalidData);
        hxDestroyArray(notADescription);
    }
}

// Opening the worker's database must not create it, or an empty file would be left at the worker's
// path. The streaming entry is refused together with the finished one, so no part of the list
// reaches the client.
TEST_F(WorkerRepositories, MissingWorkerDatabaseRaisesAndIsNotCreated) {
    const std::u16string missing = intl::to_ustring((tmp() / "never-written.orq").string());
    Lists lists;
    EXPECT_EQ(raisedId([&] { update(describe(missing, {{1, false}, {2, true}}), lists); }), kNoWorkerRepository);
    EXPECT_FALSE(std::filesystem::exists(tmp() / "never-written.orq"));
    EXPECT_EQ(lists.newRuns, Ids{-1});
    EXPECT_TRUE(runIDs(client()).empty());
}

// An empty list is sound input: nothing is raised and each marker stays the only element of its
// list.
TEST_F(WorkerRepositories, EmptyRunListImportsNothing) {
    Lists lists;
    update(describe(workerPath()), lists);
    EXPECT_EQ(lists.newRuns, Ids{-1});
    EXPECT_EQ(lists.streamingRuns, Ids{-2});
    EXPECT_EQ(lists.signals, Ids{-3});
    EXPECT_EQ(lists.copiedWorkerRuns, Ids{-4});
    EXPECT_TRUE(runIDs(client()).empty());
}

// The worker writes into its own database file; the client copies from it
// through a connection of its own.
TEST_F(WorkerRepositories, FinishedRunsAreCopiedOnceWithSamplesTypesAndUnits) {
    std::unique_ptr<Set> finished = workerRun();
    finished->setName(u"vdp run");
    // The bus is only a parent, x is its child and y stands alone, so the leaf query on the copy
    // must give x and y and leave the bus out.
    SignalPtr bus = signalIn(worker(), *finished);
    bus->setName(u"bus");
    SignalPtr x = signalIn(worker(), *finished, bus);
    x->setName(u"x");
    x->setUnits(u"m/s");
    writeChunk(worker(), *x, 1, {0.0, 0.5, 1.0}, {1.0, -2.5, 3.25});
    // A second chunk makes x span two of them: the copy must give back five samples, from time 0.0
    // to 2.0, just as the source does.
    writeChunk(worker(), *x, 2, {1.5, 2.0}, {4.0, 5.0});
    SignalPtr y = signalIn(worker(), *finished);
    y->setName(u"y");
    writeChunk(worker(), *y, 1, {0.0}, {7.0});
    // Test data of the run goes into the client's database with the copy.
    std::unique_ptr<kiv::ObjectRef> harness = worker().createObject(strings::TestHarnessData, true);
    harness->setPropertyStdString(strings::Name, "harness");
    finished->getObjectReference()->setPropertyObject(strings::TestHarnessDataID, *harness);
    // A run already marked as imported in the worker's database must be passed over, although the
    // description still lists it.
    std::unique_ptr<Set> imported = workerRun();
    imported->setWorkerRunImported(true);

    Lists lists;
    // Of three entries two are taken: the finished run becomes newRuns[1] and the streaming run 41
    // becomes newRuns[2], while the marked one adds nothing. With the marker at index 0 that makes
    // three elements.
    const Description d = describe(workerPath(), {{finished->getID(), false}, {imported->getID(), false}, {41, true}});
    update(d, lists);

    ASSERT_EQ(lists.newRuns.size(), 3u);
    EXPECT_EQ(lists.newRuns[0], -1);
    // This list takes the run's id in the worker's database, whereas newRuns takes ids of the
    // client's. The streaming run does not appear in it.
    EXPECT_EQ(lists.copiedWorkerRuns, (Ids{-4, finished->getID()}));
    EXPECT_EQ(lists.streamingRuns, Ids{-2});
    EXPECT_EQ(lists.signals, Ids{-3});
    EXPECT_EQ(runIDs(client()), (std::vector<int>{lists.newRuns[1], lists.newRuns[2]}));

    const boost::shared_ptr<Set> copy = runOf(client(), lists.newRuns[1]);
    // The name comes from the worker's database and not from the run entry, which says "Run 1".
    EXPECT_EQ(copy->getName(), u"vdp run");
    EXPECT_EQ(copy->getRunMetaDataUstring(strings::TaskName), u"Task3");
    std::unique_ptr<kiv::ObjectRef> copiedHarness;
    copy->getObjectReference()->getPropertyObject(strings::TestHarnessDataID, copiedHarness, strings::TestHarnessData);
    ASSERT_TRUE(copiedHarness);
    // An object id means something only within its own database, so the copied run must refer to a
    // harness object in the client's repository.
    EXPECT_EQ(copiedHarness->getObjectManager(), &client());
    EXPECT_EQ(copiedHarness->getPropertyStdString(strings::Name), "harness");

    // Compared by position with the leaves, which are expected in the order x, y.
    const std::vector<SignalPtr> sources = {x, y};
    const std::vector<SignalPtr> leaves = signalsOf(*copy, Set::LeafQuery);
    ASSERT_EQ(leaves.size(), 2u);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        Signal& source = *sources[i];
        Signal& leaf = *leaves[i];
        EXPECT_EQ(leaf.getName(), source.getName()) << i;
        EXPECT_EQ(leaf.getUnits(), source.getUnits()) << i;
        const std::unique_ptr<kiv::ObjectRef> type = leaf.getDataType();
        ASSERT_TRUE(type) << i;
        EXPECT_EQ(type->getObjectManager(), &client()) << i;
        EXPECT_EQ(type->getPropertyStdString(strings::Classification), "double") << i;
        Signal::DataList sourceData, copiedData;
        Signal::TimeList sourceTimes, copiedTimes;
        source.getAllData(sourceData, sourceTimes, false);
        leaf.getAllData(copiedData, copiedTimes, false);
        EXPECT_EQ(copiedData, sourceData) << i;
        EXPECT_EQ(copiedTimes, sourceTimes) << i;
    }
    EXPECT_EQ(leaves[0]->getUnits(), u"m/s");

    const boost::shared_ptr<Set> streaming = runOf(client(), lists.newRuns[2]);
    // The run made for a streaming entry takes its values from the description: the entry's name
    // with the task name in brackets, the host name and the stop time of 20.0.
    EXPECT_EQ(streaming->getName(), u"Run 1 [Task3]");
    EXPECT_EQ(streaming->getRunMetaDataUstring(strings::MachineName), u"node7");
    EXPECT_EQ(streaming->getStopTime(), 20.0);

    // Everything was taken before: a second import adds nothing anywhere.
    Lists again;
    // The description is unchanged and still lists the same runs, so what prevents a second copy
    // has to be remembered outside it.
    update(d, again);
    EXPECT_EQ(again.newRuns, Ids{-1});
    EXPECT_EQ(again.streamingRuns, Ids{-2});
    EXPECT_EQ(again.signals, Ids{-3});
    EXPECT_EQ(again.copiedWorkerRuns, Ids{-4});
    EXPECT_EQ(runIDs(client()).size(), 2u);
}

// A worker run is reported first as streaming and then as finished. The second import makes a new
// run and appends the id of the earlier one to streamingRuns, so that the caller can tell which
// run the copy replaces. The same lists serve both calls: newRuns grows from one element to two
// and then to three.
TEST_F(WorkerRepositories, CopyOfAStreamedRunNamesItsStreamingCopy) {
    std::unique_ptr<Set> run = workerRun();
    Lists lists;
    update(describe(workerPath(), {{run->getID(), true}}), lists);
    ASSERT_EQ(lists.newRuns.size(), 2u);
    const int streamingCopy = lists.newRuns[1];

    update(describe(workerPath(), {{run->getID(), false}}), lists);
    ASSERT_EQ(lists.newRuns.size(), 3u);
    EXPECT_EQ(lists.streamingRuns, (Ids{-2, streamingCopy}));
    EXPECT_EQ(lists.copiedWorkerRuns, (Ids{-4, run->getID()}));
    // The streaming copy stays for the caller to remove.
    EXPECT_EQ(runIDs(client()), (std::vector<int>{streamingCopy, lists.newRuns[2]}));
}

}  // namespace
}  // namespace kivtest

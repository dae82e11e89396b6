/*
 * Exercises the metadata a run carries, as seen through Set. Named properties such as the model or
 * the stop time are held in an OutputMetaData object, while free-form entries are MetaData rows
 * found by name and tagged with a kind number. The tests write through a Set, then read back
 * through the same one, through a second Set over the same row, or from the raw rows. Row counts
 * tell whether a write reused an object or made another. Some tests set rows or properties
 * directly to reach states that the run's own setters are not used for.
 */
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <boost/variant/get.hpp>
#include <gtest/gtest.h>
#include <hostarray/hx.hpp>

#include "kivstore/Objects/RunsFixture.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

using RunMetaData = RunsTest;

TEST_F(RunMetaData, WrappedRunFindsItsMetadataObjectOrMakesOne) {
    const std::unique_ptr<Set> made = newRun();
    made->setModel(u"plant");
    {
        // The wrapper goes out of scope before the rows are counted, so neither wrapping a run
        // that has its object nor dropping the wrapper may change the count.
        Set wrapped(row(made->getID()));
        EXPECT_EQ(wrapped.getModel(), u"plant");
    }
    EXPECT_EQ(rows(strings::OutputMetaData).size(), 1u);

    // This run row comes without a metadata object, so wrapping it has to supply one, which takes
    // the count from 1 to 2.
    Set bare(row(addRunRow(kInstance, Set::kiv, 0)));
    EXPECT_EQ(bare.getModel(), u"");
    EXPECT_EQ(rows(strings::OutputMetaData).size(), 2u);
    // Two Sets over one row share the stored object: what one writes the other reads, and no third
    // object appears.
    Set again(row(bare.getID()));
    again.setProject("p");
    EXPECT_EQ(bare.getProject(), "p");
    EXPECT_EQ(rows(strings::OutputMetaData).size(), 2u);
}

TEST_F(RunMetaData, AccessorsReadBackTheirProperties) {
    const std::unique_ptr<Set> run = newRun();
    // The seven times differ from one another, so a getter that reads the wrong property is
    // caught.
    run->setStartTime(1.5);
    run->setStopTime(10.0);
    run->setGraphicalStopTime(8.0);
    run->setUpdateTime(2.0);
    run->setSimTime(3.0);
    run->setTermTime(4.0);
    run->setTotalTime(5.0);
    run->setRebuildAction("always");
    run->setDatasetSignalFormat(2);
    run->setRunMetaDataUstring(strings::MachineName, u"rig");
    EXPECT_EQ(run->getStartTime(), 1.5);
    EXPECT_EQ(run->getStopTime(), 10.0);
    EXPECT_EQ(run->getGraphicalStopTime(), 8.0);
    EXPECT_EQ(run->getUpdateTime(), 2.0);
    EXPECT_EQ(run->getSimTime(), 3.0);
    EXPECT_EQ(run->getTermTime(), 4.0);
    EXPECT_EQ(run->getTotalTime(), 5.0);
    EXPECT_EQ(run->getRebuildAction(), "always");
    EXPECT_EQ(run->getDatasetSignalFormat(), 2);
    EXPECT_EQ(run->getRunMetaDataUstring(strings::MachineName), u"rig");
    // An unknown key raises an error instead of reading as an empty string.
    EXPECT_EQ(raisedId([&] { run->getRunMetaDataUstring("NoSuchKey"); }), "kivstore:kvr:InvalidProperty");
}

TEST_F(RunMetaData, SimModeIsCachedForTheRun) {
    const std::unique_ptr<Set> run = newRun();
    // The static lookup goes by run ID and answers with an empty string until a mode is set.
    EXPECT_EQ(Set::getCachedRunSimMode(run->getID()), "");
    run->setSimMode("accelerator");
    EXPECT_EQ(run->getSimMode(), "accelerator");
    EXPECT_EQ(Set::getCachedRunSimMode(run->getID()), "accelerator");

    // Also a run the cache did not know.
    Set wrapped(row(addRunRow(kInstance, Set::kiv, 0)));
    // The row exists, yet its ID does not count as valid here. Setting the mode must therefore add
    // a cache entry, not just update one.
    EXPECT_FALSE(Set::isRunIDValid(wrapped.getID()));
    wrapped.setSimMode("normal");
    EXPECT_EQ(Set::getCachedRunSimMode(wrapped.getID()), "normal");
    EXPECT_FALSE(Set::isRunIDValid(0));
}

TEST_F(RunMetaData, StatusIsThePauseItStoppedAtOrRunningWhileStreaming) {
    const std::unique_ptr<Set> run = newRun();
    struct Case {
        std::u16string stopEvent;
        bool streaming;
        bool onWorker;
        std::u16string status;
    };
    // A pause event wins over both streaming flags. With another stop event, or none, either flag
    // alone gives "Running"; with both off, the stop event is returned as it stands, so "StopTime"
    // stays "StopTime" and an empty one stays empty.
    const std::vector<Case> cases = {
        {u"PauseCommand", true, false, u"PauseCommand"},
        {u"StepBackward", false, true, u"StepBackward"},
        {u"StopTime", true, false, u"Running"},
        {u"", false, true, u"Running"},
        {u"StopTime", false, false, u"StopTime"},
        {u"", false, false, u""},
    };
    for (const Case& c : cases) {
        // The cases share one run, so all three inputs are set anew each time; otherwise a flag
        // from the previous case would leak into the next.
        run->setRunMetaDataUstring(strings::StopEvent, c.stopEvent);
        run->setIsActivelyStreaming(c.streaming);
        run->getObjectReference()->setPropertyInt32(strings::WorkerIsStreaming, c.onWorker ? 1 : 0);
        EXPECT_EQ(run->getRunStatus(), c.status);
    }
}

TEST_F(RunMetaData, CopyOfOutputMetadataKeepsTheTargetsGraphicalStopTime) {
    const std::unique_ptr<Set> source = newRun();
    const std::unique_ptr<Set> target = newRun();
    source->setModel(u"m");
    source->setSimMode("rapid");
    source->setStopTime(7.0);
    source->setGraphicalStopTime(99.0);
    source->setRunMetaDataUstring(strings::Tag, u"t");
    target->setGraphicalStopTime(3.0);

    Rows metadata = rows(strings::OutputMetaData);
    ASSERT_EQ(metadata.size(), 2u);
    // The copy works on the two objects passed in, source first. The indexes rely on rows()
    // listing the source's object before the target's, the order in which the runs were made. The
    // target's 3.0 must survive although the source holds 99.0.
    source->helperCopyOutputMetadata(metadata[0], metadata[1]);

    EXPECT_EQ(target->getModel(), u"m");
    EXPECT_EQ(target->getSimMode(), "rapid");
    EXPECT_EQ(target->getStopTime(), 7.0);
    EXPECT_EQ(target->getRunMetaDataUstring(strings::Tag), u"t");
    EXPECT_EQ(target->getGraphicalStopTime(), 3.0);
}

TEST_F(RunMetaData, TestDataIsCopiedAndRemoved) {
    const std::unique_ptr<Set> run = newRun();
    // A null source gives a null result and creates no object, and removing test data from a run
    // that has none must not raise.
    EXPECT_FALSE(run->helperCopyHarnessObj(std::unique_ptr<kiv::ObjectRef>()));
    EXPECT_TRUE(rows(strings::TestHarnessData).empty());
    run->removeTestHarness();

    std::unique_ptr<kiv::ObjectRef> source;
    inTransaction(repo(), [&] {
        source = repo().createObject(strings::KIVTestHarnessData, false);
        source->setPropertyStdString(strings::Name, "n");
        source->setPropertyStdString(strings::FixedStep, "0.1");
        // Linking the object to the run gives the later removeTestHarness something to act on.
        run->getObjectReference()->setPropertyObject(strings::TestUnitDataID, *source);
    });
    std::unique_ptr<kiv::ObjectRef> copy = run->helperCopyHarnessObj(source);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->getObjectID(), source->getObjectID());
    EXPECT_EQ(copy->getPropertyStdString(strings::Name), "n");
    EXPECT_EQ(copy->getPropertyStdString(strings::FixedStep), "0.1");

    run->removeTestHarness();
    // One row is left, so removal does not clear out the whole class.
    EXPECT_EQ(rows(strings::TestHarnessData).size(), 1u);
}

// One custom metadata value of each storable kind, and how it reads back.
struct EntryCase {
    const char* what;
    orq::ConstValue written;
    // The number getMetaData returns for the entry, which tells the caller how the value was
    // stored.
    int kind;
    // The type can differ from the written one: small and unsigned integers come back as int32, a
    // float as a double, and a blob as its size without its bytes.
    orq::Value read;
};

// GoogleTest finds this overload by its name and uses it to label a failing parameter, instead of
// dumping the bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.what; }

class RunMetaDataEntries : public RunsTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(RunMetaDataEntries, RoundTripWithTheirKind) {
    const std::unique_ptr<Set> run = newRun();
    run->setMetaData("entry", GetParam().written);
    orq::Value value;
    EXPECT_EQ(run->getMetaData("entry", value), GetParam().kind);
    // Variants are equal only if they hold the same type as well as the same value, so this also
    // checks the widening.
    EXPECT_TRUE(value == GetParam().read) << "read kind " << value.which();
}

// Kept at namespace scope because the BlobView in the test parameters points at these bytes, which
// must still exist when the tests run.
const std::uint8_t kBlobBytes[] = {1, 2, 3, 4, 5};

// The integers are chosen to expose a wrong width or sign: 200 would turn negative as a signed
// 8-bit value, and 60000 as a signed 16-bit one. 0.5f is exact in binary, so it equals the double
// 0.5 after widening.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RunMetaDataEntries,
    ::testing::Values(EntryCase{"Int8", std::int8_t(-5), 3, std::int32_t(-5)},
                      EntryCase{"Int16", std::int16_t(300), 4, std::int32_t(300)},
                      EntryCase{"Int32", std::int32_t(-70000), 5, std::int32_t(-70000)},
                      EntryCase{"UInt8", std::uint8_t(200), 7, std::int32_t(200)},
                      EntryCase{"UInt16", std::uint16_t(60000), 8, std::int32_t(60000)},
                      EntryCase{"UInt32", std::uint32_t(7), 9, std::int32_t(7)},
                      EntryCase{"Float", 0.5f, 11, 0.5},
                      EntryCase{"Double", 2.25, 12, 2.25},
                      EntryCase{"String", std::string("text"), 13, std::string("text")},
                      EntryCase{"UString", std::u16string(u"utext"), 14, std::u16string(u"utext")},
                      EntryCase{"Blob", orq::BlobView{5, kBlobBytes}, 18, orq::BlobSize{5, 0, 0}}));

TEST_F(RunMetaData, AHostArrayEntryReadsBackAsAnEqualNewArray) {
    const std::unique_ptr<Set> run = newRun();
    hxArray_tag* written = hxCreateDoubleMatrix(1, 3, HX_REAL);
    for (int i = 0; i < 3; ++i) static_cast<double*>(hxGetData(written))[i] = i + 0.25;
    run->setMetaData("array", orq::ConstValue(static_cast<const hxArray_tag*>(written)));
    // The input is destroyed before the read, so the stored entry cannot depend on the caller's
    // array.
    hxDestroyArray(written);

    orq::Value value;
    EXPECT_EQ(run->getMetaData("array", value), 17);
    // The pointer form of boost::get yields null when the variant holds another type, so a wrong
    // kind fails the assertion below instead of throwing.
    hxArray_tag* const* read = boost::get<hxArray_tag*>(&value);
    ASSERT_TRUE(read != nullptr && *read != nullptr);
    EXPECT_EQ(hxGetN(*read), 3u);
    EXPECT_EQ(static_cast<double*>(hxGetData(*read))[2], 2.25);
    // The array read back belongs to the caller, who has to destroy it.
    hxDestroyArray(*read);
}

TEST_F(RunMetaData, RefusedKindsAreNotWritten) {
    const std::unique_ptr<Set> run = newRun();
    run->setMetaData("kept", std::string("old"));
    const std::vector<orq::ConstValue> refused = {orq::ConstValue(), orq::ConstValue(true), orq::ConstValue('c'),
                                                  orq::ConstValue(std::int64_t(1)), orq::ConstValue(std::uint64_t(1)),
                                                  orq::ConstValue(boost::uuids::uuid())};
    // Writing over an existing entry must fail before anything changes: "kept" still reads as kind
    // 13 with "old". The same refusal under a new name must not leave a row behind, hence the
    // count of 1.
    for (const orq::ConstValue& value : refused) {
        EXPECT_EQ(raisedId([&] { run->setMetaData("kept", value); }), "kivstore:kvr:InvalidEntryType")
            << value.which();
    }
    EXPECT_EQ(raisedId([&] { run->setMetaData("new", true); }), "kivstore:kvr:InvalidEntryType");
    orq::Value value;
    EXPECT_EQ(run->getMetaData("kept", value), 13);
    EXPECT_TRUE(value == orq::Value(std::string("old")));
    EXPECT_EQ(rows(strings::MetaData).size(), 1u);
}

TEST_F(RunMetaData, AnUnreadableStoredKindIsRefused) {
    const std::unique_ptr<Set> run = newRun();
    run->setMetaData("e", 1.0);
    std::unique_ptr<kiv::ObjectRef> entry;
    run->getMetaDataReference("e", entry);
    ASSERT_TRUE(entry);
    // The kind is changed on the stored object itself, past the checks of setMetaData, so that the
    // refusal comes from the reading side.
    entry->setPropertyInt32(strings::Type, 6);
    orq::Value value;
    EXPECT_EQ(raisedId([&] { run->getMetaData("e", value); }), "kivstore:kvr:InvalidEntryType");
}

TEST_F(RunMetaData, EntriesChangeKindInPlaceAndAMissingOneReadsAsZero) {
    const std::unique_ptr<Set> run = newRun();
    orq::Value value = std::int32_t(42);
    // A missing entry is reported by the return value 0 and leaves the caller's variable alone, so
    // 42 is still there. Callers must check the result before using the value.
    EXPECT_EQ(run->getMetaData("none", value), 0);
    EXPECT_TRUE(value == orq::Value(std::int32_t(42)));

    run->setMetaData("e", std::string("text"));
    // The second write turns kind 13 into kind 12 in the same row, and the old text must not show
    // through.
    run->setMetaData("e", 4.0);
    EXPECT_EQ(run->getMetaData("e", value), 12);
    EXPECT_TRUE(value == orq::Value(4.0));
    EXPECT_EQ(rows(strings::MetaData).size(), 1u);
}

TEST_F(RunMetaData, RunAndSignalEntriesOfTheSameIdAreKeptApart) {
    const std::unique_ptr<Set> run = newRun();
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> signalEntry = repo().createObject(strings::MetaData, false);
        signalEntry->setPropertyStdString(strings::Name, "e");
        signalEntry->setPropertyStdString(strings::ParentType, strings::Signal);
        // The signal entry carries the run's own ID and the same name, so just ParentType tells
        // them apart. A lookup that ignored it would return 12 here instead of 0, and the later
        // write would overwrite this row instead of adding a second.
        signalEntry->setPropertyInt32(strings::FK_ParentID, run->getID());
        signalEntry->setPropertyInt32(strings::Type, 12);
        signalEntry->setPropertyReal64(strings::FloatValue, 1.0);
    });
    orq::Value value;
    EXPECT_EQ(run->getMetaData("e", value), 0);
    run->setMetaData("e", std::string("run"));
    EXPECT_EQ(run->getMetaData("e", value), 13);
    EXPECT_EQ(rows(strings::MetaData).size(), 2u);
}

TEST_F(RunMetaData, BlobBytesComeOnlyAfterTheEntryWasReadIntoTheValue) {
    const std::unique_ptr<Set> run = newRun();
    run->setMetaData("blob", orq::BlobView{5, kBlobBytes});
    std::vector<char> bytes;
    orq::Value value;
    // The value does not yet hold a blob size, so the call adds no bytes and raises no error.
    run->getBlobMetaData("blob", value, bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(run->getMetaData("blob", value), 18);
    run->getBlobMetaData("blob", value, bytes);
    // Bytes are appended, not replaced: two calls give 5 + 5 = 10. Callers that reuse a vector
    // must clear it first.
    run->getBlobMetaData("blob", value, bytes);
    EXPECT_EQ(bytes, (std::vector<char>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    std::vector<char> missing;
    // The value still holds the size from the earlier blob, yet an unknown name adds nothing.
    run->getBlobMetaData("none", value, missing);
    EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace kivtest

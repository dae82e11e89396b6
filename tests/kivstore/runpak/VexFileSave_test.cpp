/*
 * Saves a repository to a file of named struct variables, then reads the file back to check what
 * went into it. A typical test makes runs and signals, changes the one thing it is about, calls
 * save() and looks up the "header" and "data" variables that carry an object's id in their names.
 * Signals are written as variables of their own, while their chunks are nested inside the signal's
 * data. The last two tests make the save fail and check the raised id, the first of them also that
 * the target file and the repository keep their earlier state.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/runpak/VexFileFixture.hpp"
#include "kivstore/runpak/VexFileSerializer.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;
using Names = std::vector<std::string>;

class VexFileSave : public VexFileTest {
protected:
    // The id goes through idText, so a negative one gives a name without a minus: id -12 gives
    // "header_12".
    std::string header(int id) { return "header" + kiv::VexFileSerializer::idText(id); }
    std::string data(int id) { return "data" + kiv::VexFileSerializer::idText(id); }
    // Looks for the header variable alone; a test that cares about the data variable has to ask
    // for it separately.
    bool written(int id) { return !variables(header(id)).empty(); }
    // Signals need a run: the save sweeps away those of no run.

    static Names fieldsOf(const hxArray* s) { return s ? s->get_struct_field_names() : Names{}; }
    // Binary mode keeps the bytes as they are, without newline translation. A file that cannot be
    // opened reads as an empty string, which still differs from the contents a test expects.
    static std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(VexFileSave, IdTextReplacesTheMinus) {
    EXPECT_EQ(kiv::VexFileSerializer::idText(42), "42");
    EXPECT_EQ(kiv::VexFileSerializer::idText(-12), "_12");
    EXPECT_EQ(kiv::VexFileSerializer::idText(0), "0");
}

TEST_F(VexFileSave, OnlyNeverWrittenClassesGiveTheDescriptorAlone) {
    save();
    EXPECT_EQ(variables(), Names{"KVRDescriptor"});
    Owned descriptor = variable("KVRDescriptor");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(fieldsOf(descriptor.get()), (Names{"Version", "DatabaseID"}));
    EXPECT_EQ(hxArrayToStdString(hxGetField(descriptor.get(), 0, "Version")), "8.5.0 (Alder)");
    EXPECT_TRUE(hxIsChar(hxGetField(descriptor.get(), 0, "DatabaseID")));
}

TEST_F(VexFileSave, HeaderAndDataOfARunAndItsSignal) {
    auto run = runOf(kiv::Set::kiv);
    SignalPtr s = signalIn(*run);
    save();
    // The pattern leaves the prefix open, so a further variable written under the signal's id
    // would make the comparison fail as well as a missing one.
    EXPECT_EQ(variables("*" + kiv::VexFileSerializer::idText(s->getID())),
              (Names{header(s->getID()), data(s->getID())}));
    Owned h = variable(header(s->getID()));
    EXPECT_EQ(fieldsOf(h.get()), (Names{"ID", "Type"}));
    EXPECT_EQ(hxGetScalar(hxGetField(h.get(), 0, "ID")), s->getID());
    EXPECT_EQ(hxArrayToStdString(hxGetField(h.get(), 0, "Type")), strings::Signal);

    Owned d = variable(data(s->getID()));
    Names fields = fieldsOf(d.get());
    ASSERT_FALSE(fields.empty());
    // OLDID is written ahead of the class's properties and is not looked up in the schema, which
    // is why the loop below starts at the second field.
    EXPECT_EQ(fields.front(), "OLDID");
    EXPECT_EQ(hxGetScalar(hxGetField(d.get(), 0, "OLDID")), s->getID());
    // The reference to the run is stored as the run's plain id number, not as a nested struct.
    EXPECT_EQ(hxGetScalar(hxGetField(d.get(), 0, strings::FK_SetID.c_str())), run->getID());
    const hxArray* instance = hxGetField(d.get(), 0, strings::InstanceID.c_str());
    ASSERT_TRUE(instance);
    // InstanceID has to keep its 64-bit integer class; as a double it would lose exactness above
    // 2^53.
    EXPECT_EQ(hxGetClassID(instance), HX_INT64_CLASS);
    // Fields follow the schema's order of the class's properties.
    Names schema = repo().findClass(strings::Signal).getPropertyNames();
    // Holds the schema position of the field before. Fields at positions 0, 3, 5 pass, while 0, 5,
    // 3 fails at the 3; gaps are fine because properties without a value are left out.
    std::size_t last = 0;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        auto at = std::find(schema.begin(), schema.end(), fields[i]);
        // Must stop the test here: for an unknown field the position computed next would be that
        // of the end iterator and mean nothing.
        ASSERT_NE(at, schema.end()) << fields[i];
        std::size_t pos = static_cast<std::size_t>(at - schema.begin());
        EXPECT_GE(pos, last) << fields[i];
        last = pos;
    }
    EXPECT_TRUE(written(run->getID()));
}

TEST_F(VexFileSave, EmptyReferencesAndUnsetBlobsAreLeftOutButEmptyTextIsKept) {
    auto run = runOf(kiv::Set::kiv);
    SignalPtr s = signalIn(*run);
    save();
    Owned d = variable(data(s->getID()));
    EXPECT_EQ(hxGetField(d.get(), 0, strings::SourceSignal.c_str()), nullptr);      // reference to no signal
    EXPECT_EQ(hxGetField(d.get(), 0, strings::ForEachIteration.c_str()), nullptr);  // blob never set
    const hxArray* description = hxGetField(d.get(), 0, strings::Description.c_str());
    // A field that was left out comes back as null, while an empty text is a char array without
    // elements. The assertion separates the two before the pointer is used.
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(hxIsChar(description));
    EXPECT_TRUE(hxIsEmpty(description));
}

TEST_F(VexFileSave, ChunksGoNestedInTheirSignal) {
    auto run = runOf(kiv::Set::kiv);
    SignalPtr without = signalIn(*run);
    SignalPtr with = signalIn(*run);
    doubles(*with, 1, {0, 1});
    doubles(*with, 2, {2, 3});
    doubles(*with, 3, {4});
    save();

    // The temporary that owns the struct lives until the end of this statement, so the field
    // pointer is compared while its owner still exists.
    EXPECT_EQ(hxGetField(variable(data(without->getID())).get(), 0, strings::Chunk.c_str()), nullptr);
    Owned d = variable(data(with->getID()));
    const hxArray* chunks = hxGetField(d.get(), 0, strings::Chunk.c_str());
    ASSERT_NE(chunks, nullptr);
    // The three chunks form one 1-by-3 struct array, not three fields, and element i holds the
    // chunk with number i + 1.
    EXPECT_EQ(hxGetM(chunks), 1u);
    EXPECT_EQ(hxGetN(chunks), 3u);
    for (hxSize i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hxGetScalar(hxGetField(chunks, i, strings::ChunkNum.c_str())), static_cast<double>(i + 1));
        for (const std::string& part : {strings::DataChunk, strings::TimeChunk}) {
            const hxArray* p = hxGetField(chunks, i, part.c_str());
            ASSERT_NE(p, nullptr) << part;
            EXPECT_TRUE(hxGetField(p, 0, "OLDID"));
            EXPECT_TRUE(hxGetField(p, 0, strings::BlobData.c_str())) << part;
        }
    }
    const hxArray* blob = hxGetField(hxGetField(chunks, 0, strings::DataChunk.c_str()), 0, strings::BlobData.c_str());
    EXPECT_EQ(hxGetClassID(blob), HX_UINT8_CLASS);
    EXPECT_EQ(hxGetM(blob), 1u);
    // The first chunk was given two values, so its blob is a single row of 2 * 8 = 16 bytes.
    EXPECT_EQ(hxGetN(blob), 2 * sizeof(double));
    // Chunk objects have no variables of their own.
    for (const std::string& name : variables("header*")) {
        Owned h = variable(name);
        std::string type = hxArrayToStdString(hxGetField(h.get(), 0, "Type"));
        EXPECT_NE(type, strings::Chunk);
        EXPECT_NE(type, strings::DataChunk);
        EXPECT_NE(type, strings::TimeChunk);
    }
}

TEST_F(VexFileSave, RunsMarkedForDeletionAreDeletedNotWritten) {
    auto kept = runOf(kiv::Set::kiv);
    auto marked = runOf(kiv::Set::kiv);
    // The id is read before the run is marked, so the checks after the save don't depend on an
    // object whose row is gone by then.
    const int markedId = marked->getID();
    // This only marks the run. The row goes away with the save, as the test with the failed put
    // shows: there the same run can still be looked up afterwards.
    marked->lightweightRemove(false);
    save();
    EXPECT_TRUE(written(kept->getID()));
    EXPECT_FALSE(written(markedId));
    boost::shared_ptr<kiv::Set> found;
    EXPECT_FALSE(kiv::Set::lookupSet(markedId, found, repo()));
}

TEST_F(VexFileSave, ComparisonRunsAndTheirSignalsAndMetadataAreNotWritten) {
    auto plain = runOf(kiv::Set::kiv);
    auto comparison = runOf(kiv::Set::KIVComparison);
    SignalPtr kept = signalIn(*plain);
    SignalPtr dropped = signalIn(*comparison);
    // Finds the metadata row that belongs to a run by following each row's DataSet reference back
    // to its owner. Rows without an owner are skipped, and 0 means that no row was found.
    auto metadataOf = [&](const kiv::Set& run) {
        Refs rows;
        repo().findObjects(strings::OutputMetaData, {}, rows);
        for (kiv::ObjectRef& row : rows) {
            std::unique_ptr<kiv::ObjectRef> owner;
            row.getPropertyObject(strings::DataSet, owner, "");
            if (owner && owner->getObjectID() == run.getID()) return row.getObjectID();
        }
        return 0;
    };
    // Both ids are looked up before the save, so the result does not depend on what the save does
    // to the rows.
    const int keptMetadata = metadataOf(*plain);
    const int droppedMetadata = metadataOf(*comparison);
    save();
    // Without these two assertions a run that has no metadata would give id 0, and the check that
    // nothing was written for the comparison run would pass for the wrong reason.
    ASSERT_NE(keptMetadata, 0);
    ASSERT_NE(droppedMetadata, 0);
    EXPECT_TRUE(written(keptMetadata));
    EXPECT_FALSE(written(droppedMetadata));
    EXPECT_TRUE(written(plain->getID()));
    EXPECT_TRUE(written(kept->getID()));
    EXPECT_FALSE(written(comparison->getID()));
    EXPECT_FALSE(written(dropped->getID()));
}

TEST_F(VexFileSave, RunsAndSignalsOfOtherInstancesAreNotWrittenNorTheirChunks) {
    auto mine = runOf(kiv::Set::kiv);
    auto theirs = runOf(kiv::Set::kiv);
    theirs->setInstanceID(7);
    SignalPtr foreign = signalIn(*mine);
    // The signal sits in a run that is written, so only its own InstanceID can keep it out of the
    // file.
    foreign->getImplObjectRef()->setPropertyInt64(strings::InstanceID, 7);
    doubles(*foreign, 1, {0, 1});
    save();
    EXPECT_TRUE(written(mine->getID()));
    EXPECT_FALSE(written(theirs->getID()));
    EXPECT_FALSE(written(foreign->getID()));
    // Chunks are stored inside their signal's data variable, so its absence shows that they were
    // left out too.
    EXPECT_TRUE(variables(data(foreign->getID())).empty());
}

TEST_F(VexFileSave, TheTextSelectsThePackageIgnoringCase) {
    auto run = runOf(kiv::Set::kiv);
    // An object of another package, so that each text can be seen to let one package through and
    // hold the other back.
    std::unique_ptr<kiv::ObjectRef> other = repo().createObject("qtr.TestSuite", true);
    const int otherId = other->getObjectID();
    struct Case {
        const char* text;
        bool kivWritten;
        bool tableWritten;
    };
    // An empty text selects both packages. "web_client" and "KIV" select the same one, and "QtR"
    // is in mixed case to show that case does not count.
    const std::vector<Case> cases = {
        {"", true, true}, {"web_client", true, false}, {"KIV", true, false}, {"QtR", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The four saves go to the same target one after another. The last case expects the run to
        // be gone again, so a save has to replace the file's contents and not add to them.
        save(c.text);
        EXPECT_EQ(written(run->getID()), c.kivWritten);
        EXPECT_EQ(written(otherId), c.tableWritten);
        if (c.tableWritten) {
            Owned h = variable(header(otherId));
            EXPECT_EQ(hxArrayToStdString(hxGetField(h.get(), 0, "Type")), "qtr.TestSuite");
        }
    }
}

TEST_F(VexFileSave, TheTextNamesTheTrackerFactory) {
    auto run = runOf(kiv::Set::kiv);
    TrackerLog& log = trackFactories({"web_client", "KIV"});
    for (const char* text : {"web_client", "KIV", "", "nobody"}) save(text);
    // Four saves leave two trackers: the empty text and "nobody" have no factory registered under
    // their name and must not fall back to another one.
    ASSERT_EQ(log.trackers.size(), 2u);
    const std::size_t rows = directoryRows(repo()).size();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.trackers[i].factory, i == 0 ? "web_client" : "KIV");
        EXPECT_EQ(log.trackers[i].steps, 2u);
        EXPECT_EQ(log.trackers[i].lastStep, 1u);
        // With 10 directory rows, for example, the total is 11, and the value checked next has to
        // reach it exactly.
        EXPECT_EQ(log.trackers[i].total, rows + 1);
        EXPECT_EQ(log.trackers[i].value, rows + 1);  // one step at the start, one per row
    }
}

TEST_F(VexFileSave, AFailedPutFailsTheSaveAndLeavesTargetAndRepositoryAsTheyWere) {
    { std::ofstream(pathUtf8()) << "old contents"; }
    auto run = runOf(kiv::Set::kiv);
    auto marked = runOf(kiv::Set::kiv);
    const int markedId = marked->getID();
    marked->lightweightRemove(false);
    const std::string failing = data(run->getID());
    // Only the put of the run's data variable fails, so the save breaks off over a single variable
    // and not because the file is unusable.
    vexapi::testing::setPutFault([&](const std::string& name) { return name == failing; });
    EXPECT_EQ(raisedId([&] { save(); }), "kivstore:kvr:CouldNotWriteToVexFile");
    // An empty function removes the fault. It has to go before the next save, which writes the
    // same variable, and before the captured local name goes out of scope.
    vexapi::testing::setPutFault({});
    // The old text is still there byte for byte, so a save may touch the target only once its puts
    // have succeeded.
    EXPECT_EQ(readAll(pathUtf8()), "old contents");
    // The save's transaction rolled back: the marked run is still there.
    boost::shared_ptr<kiv::Set> found;
    EXPECT_TRUE(kiv::Set::lookupSet(markedId, found, repo()));
    // The next save replaces what the failed one left.
    save();
    EXPECT_TRUE(written(run->getID()));
}

TEST_F(VexFileSave, AFileThatCannotBeOpenedIsReported) {
    // The folder "no" is not created by the test, so opening the file fails for want of a
    // directory. The repository is called directly because the path has to differ from the
    // fixture's own.
    kivtest::Raised r = raised([&] { repo().save(intl::to_ustring((tmp() / "no" / "such.kvx").string()), ""); });
    EXPECT_EQ(r.id, "kivstore:kvr:CouldNotWriteToVexFile");
}

}  // namespace
}  // namespace kivtest

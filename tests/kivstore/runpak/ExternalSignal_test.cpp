/*
 * Checks ExternalSignal, a signal whose row carries a file path and a storage type. The tests
 * cover which files disappear when a signal or its run is removed, how an existing signal is
 * converted, when a row wraps as an ExternalSignal, and how getDataRange combines stored values
 * with the run's times. Most tests create rows in the main repository and files through the
 * storage fixture, then judge the outcome by looking the row up by id or checking the file on
 * disk. The last test opens its own repository with an altered schema.
 */
#include "kivstore/runpak/ExternalSignal.hpp"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/runpak/ExternalStorageFixture.hpp"

namespace kivtest {
namespace {

using kiv::ExternalSignal;
using kiv::SignalStorageType;

using ExternalSignalTest = ExternalStorageTest;

// Returns null both for an unknown id and for a row that wraps as another class. Ownership is
// released only after the cast has succeeded, so in the failing case found still frees the object.
std::unique_ptr<ExternalSignal> lookUp(int id) {
    std::unique_ptr<kiv::Signal> found = kiv::Signal::getSignalFromID(processRepository(), id);
    if (!dynamic_cast<ExternalSignal*>(found.get())) return nullptr;
    return std::unique_ptr<ExternalSignal>(static_cast<ExternalSignal*>(found.release()));
}

TEST_F(ExternalSignalTest, RemovalDeletesOnlyOwnedFilesOfTheStorageFolder) {
    // Missing means the path points into the storage folder but no file is ever written there, so
    // removal has to cope with its absence.
    enum Where { InStorage, Missing, OfTheUser, LinkInStorageToUserFile };
    struct Case {
        const char* what;
        Where where;
        SignalStorageType type;
        bool fileKept;
    };
    const Case cases[] = {
        {"owned file", InStorage, kiv::OwnedFile, false},
        {"linked file in the folder", InStorage, kiv::LinkedFile, true},
        {"owned file already gone", Missing, kiv::OwnedFile, false},
        // A row that claims ownership of a file elsewhere never deletes it.
        {"owned path outside the folder", OfTheUser, kiv::OwnedFile, true},
        {"link in the folder to a user file", LinkInStorageToUserFile, kiv::OwnedFile, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each case keeps a file left by an earlier case from affecting a later
        // one.
        const std::string name = "f" + std::to_string(++n) + ".csv";
        std::u16string path = fsys::detail::concatenate_pathname(storageFolder(), intl::to_ustring(name));
        // The file whose survival is checked. It differs from the stored path only for the
        // symlink, where the user's target matters and not the link.
        std::u16string watched = path;
        if (c.where == InStorage) writeFile(path, "1,2\n");
        if (c.where == OfTheUser) watched = path = userFile(name);
        if (c.where == LinkInStorageToUserFile) {
            watched = userFile(name);
            // The link lies inside the storage folder while its target does not, so the location
            // of the stored path alone cannot decide whether the target may go.
            std::filesystem::create_symlink(intl::to_string(watched), intl::to_string(path));
        }
        ExternalSignal signal(mainRepository(), c.type, path);
        // Read before remove(), because the row is looked up by this id afterwards.
        const int id = signal.getID();
        EXPECT_EQ(kivtest::raisedId([&] { signal.remove(); }), kNothingRaised);
        EXPECT_FALSE(signalExists(id));
        EXPECT_EQ(fsys::exists(watched), c.fileKept);
    }
}

// The run's removal reaches its signals as rows: they must wrap as external
// signals for their owned files to go.
TEST_F(ExternalSignalTest, RemovingTheRunDeletesOwnedFiles) {
    kiv::Set run(mainRepository(), true);
    // setParentSetID takes a pointer, so the id needs a named variable.
    const int runID = run.getID();
    const std::u16string owned = fsys::detail::concatenate_pathname(storageFolder(), u"owned.csv");
    writeFile(owned, "1,2\n");
    const std::u16string linked = userFile("linked.csv");
    // The temporary signal object is gone at the end of the statement; its row stays in the
    // repository, tied to the run by the parent id.
    ExternalSignal(mainRepository(), kiv::OwnedFile, owned).setParentSetID(&runID);
    ExternalSignal(mainRepository(), kiv::LinkedFile, linked).setParentSetID(&runID);
    run.remove();
    EXPECT_FALSE(fsys::exists(owned));
    EXPECT_TRUE(fsys::exists(linked));
}

TEST_F(ExternalSignalTest, ConversionMarksAnExistingSignal) {
    const int run = newRun();
    const int id = newDoubleSignal(run, 3);
    const std::u16string path = userFile("samples.csv");

    // NoExternalStorage is refused, and the check after it shows that the refused call left the
    // class name empty.
    EXPECT_FALSE(ExternalSignal::convertSignalToExternal(mainRepository(), id, path, kiv::NoExternalStorage));
    EXPECT_EQ(kiv::Signal::getClassNameProperty(
                  boost::shared_ptr<kiv::Signal>(kiv::Signal::getSignalFromID(mainRepository(), id))),
              "");
    // No signal has this id. The call reports that by returning false and does not raise.
    EXPECT_FALSE(ExternalSignal::convertSignalToExternal(mainRepository(), id + 1000, path, kiv::LinkedFile));

    EXPECT_TRUE(ExternalSignal::convertSignalToExternal(mainRepository(), id, path, kiv::LinkedFile));
    const std::unique_ptr<ExternalSignal> external = lookUp(id);
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->getSignalStoragePath(), path);
    EXPECT_EQ(external->getSignalStorageType(), kiv::LinkedFile);
    // The count of 3 comes from the signal made above, so conversion keeps the number of points
    // and does not take it from the file.
    EXPECT_EQ(external->getNumberOfPoints(), 3u);
}

TEST_F(ExternalSignalTest, RowsOfTheClassWrapAsPlainSignalsUntilTheFirstExternalSignal) {
    const int id = newDoubleSignal(newRun(), 0, "ExternalSignal");
    // The row already carries the class name, yet it does not wrap as an ExternalSignal until one
    // has been constructed. This test must therefore construct none before this lookup.
    EXPECT_EQ(lookUp(id), nullptr);
    ExternalSignal first(mainRepository());
    // The row was created before the first ExternalSignal, so the change applies to existing rows
    // too.
    EXPECT_NE(lookUp(id), nullptr);
    EXPECT_NE(lookUp(first.getID()), nullptr);
}

TEST_F(ExternalSignalTest, DataRangeComesFromStoredValuesAndTheRun) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool inRun;
        double start, stop;
        int minMaxDirect;
        std::pair<double, double> time, value;
        bool flag;
    };
    // Every case stores the values -2 and 3, but they count only when minMaxDirect is 1; 0 and 2
    // both give {0, 0}. The time range starts at {0, 0} and is only widened: a run from 5 to 10
    // gives {0, 10}, and one from -5 to infinity gives {-5, 0} because the infinite stop is
    // ignored. The flag is true when there is a run or the stored values count.
    const Case cases[] = {
        {"no run, no stored values", false, 0, 0, 0, {0, 0}, {0, 0}, false},
        {"stored values", false, 0, 0, 1, {0, 0}, {-2, 3}, true},
        {"stale stored values", false, 0, 0, 2, {0, 0}, {0, 0}, false},
        {"run 0 to 10", true, 0, 10, 0, {0, 10}, {0, 0}, true},
        {"run 5 to 10 keeps 0", true, 5, 10, 0, {0, 10}, {0, 0}, true},
        {"run before 0, open end", true, -5, inf, 1, {-5, 0}, {-2, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExternalSignal signal(mainRepository(), kiv::LinkedFile, userFile("range.csv"));
        if (c.inRun) {
            // This handle is gone before getDataRange is called, so the times have to come from
            // the run stored in the repository.
            kiv::Set run(mainRepository(), true);
            run.setStartTime(c.start);
            run.setStopTime(c.stop);
            const int runID = run.getID();
            signal.setParentSetID(&runID);
        }
        kiv::ObjectRef& row = *signal.getImplObjectRef();
        row.setPropertyInt32(kiv::strings::MinMaxDirectReadOkay, c.minMaxDirect);
        row.setPropertyReal64(kiv::strings::MinValue, -2);
        row.setPropertyReal64(kiv::strings::MaxValue, 3);
        const kiv::SignalDataRange range = signal.getDataRange();
        EXPECT_EQ(range.timeRange, c.time);
        EXPECT_EQ(range.valueRange, c.value);
        EXPECT_EQ(range.flag, c.flag);
    }
}

// A repository whose schema stores MinMaxDirectReadOkay as a double.
class ExternalSignalOtherSchema : public ObjectApiTest {};

TEST_F(ExternalSignalOtherSchema, DataRangeRefusesAStoredFlagThatIsNoInt32) {
    std::ifstream in(std::string(KIV_SOURCE_ROOT) + "/toolbox/shared/kivstore/schema/schema.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string schema = text.str();
    const std::string int32Flag = "name=\"MinMaxDirectReadOkay\" type=\"int32\"";
    // Stops the test if the schema's wording has changed. Without it, replace() would get npos as
    // its position and throw std::out_of_range.
    ASSERT_NE(schema.find(int32Flag), std::string::npos);
    schema.replace(schema.find(int32Flag), int32Flag.size(), "name=\"MinMaxDirectReadOkay\" type=\"real64\"");
    const std::string schemaPath = (tmp() / "schema.xml").string();
    // The temporary stream is closed at the end of the statement, so the whole schema is on disk
    // before the repository opens it.
    std::ofstream(schemaPath) << schema;

    kiv::ObjectManager& repository = open("other.orq", false, schemaPath);
    ExternalSignal signal(repository);
    // 1.0 equals the accepted flag value 1, so only the stored type can cause the refusal.
    signal.getImplObjectRef()->setPropertyReal64(kiv::strings::MinMaxDirectReadOkay, 1.0);
    // boost::get on a variant throws bad_get when it holds another type; it does not convert the
    // double to an int.
    EXPECT_THROW(signal.getDataRange(), boost::bad_get);
}

}  // namespace
}  // namespace kivtest

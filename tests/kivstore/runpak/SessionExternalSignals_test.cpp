/*
 * Checks how the files of external signals travel in a session package: a save turns each file
 * into a part named after the signal's id, and a load copies such a part into the storage folder
 * and points the loaded signal at the copy. The saving tests run a real save and inspect the
 * package. The loading tests skip the rest of a load: they make the signal row with loadedRow,
 * take a saved or crafted package, and run loadExternalSignals through Loader with an id map
 * written by hand. Two plain tests cover the functions that read the id and the extension from a
 * part name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <opcpkg/Package.hpp>
#include <runpak/DataExportFile.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/runpak/ExternalSignal.hpp"
#include "kivstore/runpak/ExternalStorageFixture.hpp"
#include "kivstore/runpak/PackageReader.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using kiv::PluggableStorageAPI;
using kiv::RUNPAKSerializer;

const char* const kExternalRel = "KIVSessionExternalSignalRelType";
const std::string kPrefix = "/runs/kiv_external_signal";
const std::string kBase = "application/vnd.kivstore.runpak";
// Bytes a text-mode copy or a C-string copy would change.
const std::string kFileBytes("t,v\r\n0,1\n\0\xff\x1a end", 16);

// Gives full paths as a set, so two snapshots compare equal only if no file was added or removed
// between them. Subfolders are not entered, and a folder that does not exist makes the iterator
// throw.
std::set<std::string> filesIn(const std::u16string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(intl::to_string(folder))) names.insert(entry.path().string());
    return names;
}

// A serializer whose reports return, so a load goes on after them.
class ReportingSerializer : public RUNPAKSerializer {
public:
    using RUNPAKSerializer::RUNPAKSerializer;
    // Pushes the message id first and then its arguments, so a report with one argument adds two
    // entries, as BadExternalPart expects.
    void reportSerializationError(bool, const textcatalog::BaseMsgID& msg) override {
        reports.push_back(msg.fullID());
        for (const textcatalog::MsgArg& arg : msg.args()) reports.push_back(arg.toString());
    }
    std::vector<std::string> reports;
};

class SessionExternalSignals : public ExternalStorageTest {
protected:
    std::string packagePath(const std::string& name = "s.runpak") const { return (tmp() / name).string(); }

    // Saves the runs with the base serializer; the save completed.
    void save(const std::vector<int>& runs, const std::string& name = "s.runpak") {
        // A failed ASSERT below leaves this helper only; the calling test goes on and fails at
        // what it reads from the package.
        RUNPAKSerializer serializer(intl::to_ustring(packagePath(name)), kiv::Set::kiv);
        ASSERT_FALSE(serializer.save(true, opcpkg::CompressionNormal, true, runs));
    }

    // Writes the bytes to a user file and imports it into the run. An import that fails gives 0;
    // it is recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
    int importedSignal(int run, const std::string& name, const std::string& bytes = kFileBytes) {
        const int id = PluggableStorageAPI::importFileToStorage(mainRepository(), run, userFile(name, bytes), {});
        EXPECT_NE(id, 0);
        return id;
    }

    // A package linking the parts under the external-signal type, as another
    // writer might make it.
    std::string craftPackage(const std::vector<std::pair<std::string, std::string>>& parts) {
        // The name is fixed, so a test has one crafted package at a time.
        // LoadedFileNameIsSanitised can write it again in each pass because the Loader of the pass
        // before has closed it by then.
        const std::string file = packagePath("crafted.runpak");
        opcpkg::Package package(intl::to_ustring(file), u"test");
        package.open(opcpkg::Package::CreateMode);
        for (const auto& [name, bytes] : parts) {
            const opcpkg::PartName partName(intl::to_ustring(name));
            // The content type says nothing about the extension, so a loaded file can take its
            // ending from the part name alone.
            std::shared_ptr<opcpkg::Part> part = package.createPart(partName, opcpkg::ContentType(u"application/x+bin"),
                                                                    opcpkg::PartStorageInfo(opcpkg::CompressionNormal));
            part->getOutputStream()->write(bytes.data(), bytes.size());
            package.createInternalRelationship(intl::to_ustring(kExternalRel), partName.getURI(), u"");
        }
        package.close(false);
        return file;
    }

    // What a load has made of a saved external signal before its file comes:
    // a row of the class in a new run, still naming the saving instance's file.
    static int loadedRow(int run, const std::u16string& stalePath) {
        // The object is a handle on the row: the row outlives it, and the tests find it again
        // through the returned id.
        kiv::ExternalSignal signal(mainRepository(), kiv::OwnedFile, stalePath);
        signal.setParentSetID(&run);
        return signal.getID();
    }

    // Gives null both for an id that finds nothing and for a signal of another class. The class is
    // tested before release, so in either case found still owns the object and frees it.
    static std::unique_ptr<kiv::ExternalSignal> external(int id) {
        std::unique_ptr<kiv::Signal> found = kiv::Signal::getSignalFromID(mainRepository(), id);
        if (!dynamic_cast<kiv::ExternalSignal*>(found.get())) return nullptr;
        return std::unique_ptr<kiv::ExternalSignal>(static_cast<kiv::ExternalSignal*>(found.release()));
    }

    // The load step over the package, as the load job runs it.
    struct Loader {
        // Both serializers are made for the same file: impl does the loading and sends its reports
        // to owner. As impl keeps a plain pointer to its sibling member, a Loader must not be
        // copied or moved.
        explicit Loader(const std::string& file)
            : owner(intl::to_ustring(file), kiv::Set::kiv), impl(intl::to_ustring(file), kiv::Set::kiv) {
            impl.owner = &owner;
            impl.packageFile = std::make_shared<runpak::DataExportFile>(true);
            std::u16string name = intl::to_ustring(file);
            // The package is opened by hand here because loadExternalSignals is called directly
            // and works on the packageFile it finds in impl.
            impl.packageFile->initReadPackage(name);
            impl.packageFile->modifyReadPackage(name);
        }
        // Runs before the members are destroyed, so the package is closed while impl still holds
        // it.
        ~Loader() { impl.packageFile->getPackageImpl()->close(false); }
        // The map goes from saved ids to loaded ids and holds runs and signals alike. It is taken
        // by value so that a test can write it in braces.
        void load(RUNPAKSerializer::IdMap map, int run) { impl.loadExternalSignals(map, {run}); }

        // Declared before impl so that it outlives it: members are destroyed in reverse order, and
        // impl points at owner.
        ReportingSerializer owner;
        RUNPAKSerializer::Impl impl;
    };
};

// ---- saving

struct SavedFileCase {
    const char* what;
    const char* fileName;
    bool linked;  // type 3, else imported (type 2)
    // What follows the id in the part name: the last extension with its point, or the point alone
    // when the file has none.
    const char* nameEnd;
    // A plus sign and the last extension, or the plus sign alone when there is none.
    const char* contentTypeSuffix;
};

// GoogleTest finds this overload by the type's namespace and prints the text in place of the raw
// bytes of the struct.
void PrintTo(const SavedFileCase& c, std::ostream* os) { *os << c.what; }

class SavedExternalFile : public SessionExternalSignals, public ::testing::WithParamInterface<SavedFileCase> {};

TEST_P(SavedExternalFile, BecomesAPartOfItsIdAndExtensionHoldingItsBytes) {
    const SavedFileCase& c = GetParam();
    const int run = newRun();
    // An ordinary signal beside the external one: the count of exactly one part below shows that
    // it gets no part of this type.
    newDoubleSignal(run, 20);
    // Both ways of holding a file must give the same kind of part, whether the repository owns a
    // copy or only links the user's file.
    const int id = c.linked ? PluggableStorageAPI::createSignalForSoftLinkFile(
                                  mainRepository(), run, userFile(c.fileName, kFileBytes), u"", u"")
                            : importedSignal(run, c.fileName);
    ASSERT_NE(id, 0);
    save({run});
    PackageReader package(packagePath());
    const std::vector<PackageReader::Part> parts = package.linkedAs(kExternalRel);
    ASSERT_EQ(parts.size(), 1u);
    // For the linked z.tar.gz and an id of 7 the name is "/runs/kiv_external_signal7.gz" and the
    // content type ends in "runpak+gz": the "tar" is dropped.
    EXPECT_EQ(parts[0].name, kPrefix + std::to_string(id) + c.nameEnd);
    EXPECT_EQ(parts[0].contentType, kBase + c.contentTypeSuffix);
    EXPECT_EQ(parts[0].bytes, kFileBytes);
}

INSTANTIATE_TEST_SUITE_P(Files, SavedExternalFile,
                         ::testing::Values(SavedFileCase{"imported csv", "x.csv", false, ".csv", "+csv"},
                                           SavedFileCase{"linked csv", "y.csv", true, ".csv", "+csv"},
                                           SavedFileCase{"last extension only", "z.tar.gz", true, ".gz", "+gz"},
                                           SavedFileCase{"no extension", "plain", true, ".", "+"}));

TEST_F(SessionExternalSignals, PartsFollowThePointsOnLoadPartInStoreOrder) {
    const int first = newRun();
    const int second = newRun();
    // Made first but in the second run, so the order of the store and the order of the runs given
    // to save differ, and the last check can tell them apart.
    const int a = importedSignal(second, "a.csv");
    const int b = importedSignal(first, "b.dat");
    save({first, second});
    opcpkg::Package package(intl::to_ustring(packagePath()));
    package.open(opcpkg::Package::ReadMode);
    std::vector<std::string> names;
    for (const std::shared_ptr<opcpkg::Part>& part : package.getParts()) {
        names.push_back(intl::to_string(part->getName().toString()));
    }
    package.close(false);
    // A name that is missing gives names.size(), because find then returns end().
    const auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    const auto pointsOnLoad = at("/max_points/kiv_signal_pts_on_load.points");
    const auto partA = at(kPrefix + std::to_string(a) + ".csv");
    const auto partB = at(kPrefix + std::to_string(b) + ".dat");
    // Without these two checks a missing part would count as standing last and could pass the
    // comparison with the points part. A missing points part needs no such check, since size() is
    // never less than the position of a part that was found.
    ASSERT_LT(partA, static_cast<std::ptrdiff_t>(names.size()));
    ASSERT_LT(partB, static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_LT(pointsOnLoad, std::min(partA, partB));
    // The store's order: the signal made first comes first.
    EXPECT_LT(partA, partB);
}

// A signal the filter leaves out has no entry in the package, so its file
// stays out too: a part for it would make the package fail to load.
TEST_F(SessionExternalSignals, SignalFilterLeavesOutTheFilesOfSignalsItLeavesOut) {
    const int run = newRun();
    const int kept = importedSignal(run, "kept.csv");
    importedSignal(run, "left.csv");
    RUNPAKSerializer serializer(intl::to_ustring(packagePath()), kiv::Set::kiv);
    // The filter names signals, while save still gets the whole run, so only the filter can keep
    // left.csv out.
    serializer.setSignalIDsToWrite({kept});
    ASSERT_FALSE(serializer.save(true, opcpkg::CompressionNone, true, {run}));
    PackageReader package(packagePath());
    const std::vector<PackageReader::Part> parts = package.linkedAs(kExternalRel);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, kPrefix + std::to_string(kept) + ".csv");
}

// ---- reading part names

TEST(ExternalSignalPartName, SignalIdIsTheWholeDecimalBeforeTheLastPoint) {
    const struct {
        const char* name;
        // -1 stands for a name that holds no id; other negative ids are read as they are.
        // "42.tar.gz" fails because the text before the last point is "42.tar", and 2147483648
        // fails because it is one above the largest int, while -2147483648 still fits.
        int id;
    } cases[] = {
        {"/runs/kiv_external_signal42.csv", 42},
        {"/runs/kiv_external_signal42.", 42},
        {"/runs/kiv_external_signal-3.csv", -3},
        {"/runs/kiv_external_signal2147483647.x", 2147483647},
        {"/runs/kiv_external_signal-2147483648.x", -2147483647 - 1},
        {"/runs/kiv_external_signal42", -1},
        {"/runs/kiv_external_signal.csv", -1},
        {"/runs/kiv_external_signal-.csv", -1},
        {"/runs/kiv_external_signal4x2.csv", -1},
        {"/runs/kiv_external_signal42.tar.gz", -1},
        {"/runs/kiv_external_signal2147483648.x", -1},
        {"/runs/kiv_external_signal99999999999999999999.x", -1},
        {"/other/kiv_external_signal42.csv", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kiv::runpakexternal::signalIDOfPart(intl::to_ustring(c.name)), c.id) << c.name;
    }
}

// By these cases letters, digits and underscores are kept up to 16 characters. A 17th character or
// one of another kind drops the extension as a whole; it is not cut or repaired.
TEST(ExternalSignalPartName, ExtensionIsKeptOnlyWhenItIsSafeInAFileName) {
    const std::string forty(40, 'a');
    const struct {
        std::string extension;
        // Empty when the extension is dropped.
        std::string kept;
    } cases[] = {
        {"csv", "csv"},
        {"Data_01", "Data_01"},
        {std::string(16, 'b'), std::string(16, 'b')},
        {"", ""},
        {std::string(17, 'b'), ""},
        {forty, ""},
        {"c$v", ""},
        {"x%20y", ""},
        {"a b", ""},
        {"\xc3\xa4", ""},
        {"a-b", ""},
    };
    for (const auto& c : cases) {
        // For "csv" the name read is "/runs/kiv_external_signal7.csv"; the id plays no part in the
        // result.
        const std::u16string name = intl::to_ustring(kPrefix + "7." + c.extension);
        EXPECT_EQ(intl::to_string(kiv::runpakexternal::storageExtension(name)), c.kept) << c.extension;
    }
}

// ---- loading

TEST_F(SessionExternalSignals, LoadedSignalGetsAnOwnedCopyInTheStorageFolder) {
    const int run = newRun();
    const int saved = importedSignal(run, "x.csv");
    save({run});
    const int newRunID = newRun();
    // This is the path of the saving signal's own file, which still exists in the same repository.
    // A load that left the row alone would keep it and fail the comparison below.
    const std::u16string stale = external(saved)->getSignalStoragePath();
    const int loaded = loadedRow(newRunID, stale);
    Loader loader(packagePath());
    // The saved ids come from the package, the new ones from the rows made above.
    loader.load({{run, newRunID}, {saved, loaded}}, newRunID);

    const std::unique_ptr<kiv::ExternalSignal> signal = external(loaded);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->getSignalStorageType(), kiv::OwnedFile);
    const std::u16string path = signal->getSignalStoragePath();
    EXPECT_NE(path, stale);
    EXPECT_EQ(fs::path(intl::to_string(path)).parent_path(), fs::path(intl::to_string(storageFolder())));
    EXPECT_EQ(fs::path(intl::to_string(path)).extension(), ".csv");
    EXPECT_EQ(readFile(path), kFileBytes);
    // The written path is registered, which is what lets a rollback find and remove the file.
    EXPECT_EQ(loader.impl.writtenExternalFiles, std::vector<std::u16string>{path});
    EXPECT_TRUE(loader.owner.reports.empty());
}

// The extension read from a part name becomes part of a file name: only a
// plain one is kept, and the file always lies in the storage folder.
TEST_F(SessionExternalSignals, LoadedFileNameIsSanitised) {
    const struct {
        std::string extension;
        // An extension that is dropped is replaced by ".tmp", so the file on disk still gets an
        // ending.
        const char* fileExtension;
    } cases[] = {{"c$v", ".tmp"}, {"x%20y", ".tmp"}, {std::string(40, 'q'), ".tmp"}, {"", ".tmp"}, {"bin", ".bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const int run = newRun();
        const int loaded = loadedRow(run, u"");
        // The 5 is an id inside the package only; the map below turns it into the loaded signal,
        // so no signal of that id has to exist here.
        const std::string file = craftPackage({{kPrefix + "5." + c.extension, "bytes"}});
        Loader loader(file);
        loader.load({{5, loaded}}, run);
        const std::u16string path = external(loaded)->getSignalStoragePath();
        const fs::path written(intl::to_string(path));
        EXPECT_EQ(written.parent_path(), fs::path(intl::to_string(storageFolder())));
        EXPECT_EQ(written.extension(), c.fileExtension);
        EXPECT_EQ(readFile(path), "bytes");
    }
}

struct BadPartCase {
    const char* what;
    const char* partName;  // "%" stands for the saved id of the loaded signal
};

void PrintTo(const BadPartCase& c, std::ostream* os) { *os << c.what; }

class BadExternalPart : public SessionExternalSignals, public ::testing::WithParamInterface<BadPartCase> {};

// The id is checked before any byte is written; what the good parts before it
// wrote is registered, so the load's rollback removes it.
TEST_P(BadExternalPart, IsAnInvalidSessionFileAndLeavesNoFileBehind) {
    const int run = newRun();
    const int loaded = loadedRow(run, u"");
    std::string bad = GetParam().partName;
    // Only the case of a second file holds the mark: it becomes "/runs/kiv_external_signal5.txt",
    // a second part for the signal that "5.csv" has already filled.
    if (const std::size_t mark = bad.find('%'); mark != std::string::npos) bad.replace(mark, 1, "5");
    // The good part comes first, so a file has been written by the time the bad part is reached
    // and there is something to roll back.
    const std::string file = craftPackage({{kPrefix + "5.csv", "good"}, {bad, "bad"}});
    const std::set<std::string> before = filesIn(storageFolder());
    Loader loader(file);
    // The run's own id maps to a run, not to a loaded signal.
    EXPECT_THROW(loader.load({{9, run}, {5, loaded}}, run), std::out_of_range);
    // The report is followed by its one argument, the path of the package. As the report returns
    // here, the load has to end itself, which it does with the out_of_range expected above.
    EXPECT_EQ(loader.owner.reports, (std::vector<std::string>{"KIV:kiv:InvalidRUNPAKFile", file}));
    // The one entry is the file of the good part.
    EXPECT_EQ(loader.impl.writtenExternalFiles.size(), 1u);
    // Deletes the registered files and empties the list, so the folder is again as it was before
    // the load.
    loader.impl.removeLoadedExternalFiles();
    EXPECT_TRUE(loader.impl.writtenExternalFiles.empty());
    EXPECT_EQ(filesIn(storageFolder()), before);
}

INSTANTIATE_TEST_SUITE_P(Parts, BadExternalPart,
                         ::testing::Values(BadPartCase{"unknown id", "/runs/kiv_external_signal77.csv"},
                                           BadPartCase{"no point after the prefix", "/runs/kiv_external_signal5"},
                                           BadPartCase{"id of a run", "/runs/kiv_external_signal9.csv"},
                                           BadPartCase{"second file for one signal",
                                                       "/runs/kiv_external_signal%.txt"}));

TEST_F(SessionExternalSignals, BaseReportEndsTheLoadBeforeAnyFileIsWritten) {
    const int run = newRun();
    const std::string file = craftPackage({{kPrefix + "77.csv", "bytes"}});
    // Without an external signal in the run the load would not look at the parts at all, as
    // RunsWithoutExternalSignalsReadNoPart shows, and the unknown id 77 would go unnoticed.
    loadedRow(run, u"");
    const std::set<std::string> before = filesIn(storageFolder());
    RUNPAKSerializer owner(intl::to_ustring(file), kiv::Set::kiv);
    Loader loader(file);
    // Replaces the recording owner with the base serializer, whose report raises instead of
    // returning. It is declared before loader, so it outlives the pointer.
    loader.impl.owner = &owner;
    EXPECT_EQ(raisedId([&] { loader.load({}, run); }), "KIV:kiv:InvalidRUNPAKFile");
    EXPECT_EQ(filesIn(storageFolder()), before);
}

// Without its part a loaded signal would keep the saving signal's owned file
// in this same folder, and delete it when removed.
TEST_F(SessionExternalSignals, SignalWithoutPartKeepsNoStorage) {
    const int savedRun = newRun();
    const int saved = importedSignal(savedRun, "original.csv");
    const std::u16string savedPath = external(saved)->getSignalStoragePath();
    const int run = newRun();
    // A signal the run held before the load keeps its file.
    const int own = importedSignal(run, "own.csv");
    // The own signal is not in the map given to the load, which must therefore leave its storage
    // alone.
    const std::u16string ownPath = external(own)->getSignalStoragePath();
    const int loaded = loadedRow(run, savedPath);
    // A package with no parts: the map names the saved signal, but no file comes for it.
    Loader loader(craftPackage({}));
    loader.load({{savedRun, run}, {saved, loaded}}, run);
    const std::unique_ptr<kiv::ExternalSignal> signal = external(loaded);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->getSignalStorageType(), kiv::NoExternalStorage);
    EXPECT_EQ(signal->getSignalStoragePath(), u"");
    EXPECT_EQ(external(own)->getSignalStorageType(), kiv::OwnedFile);
    EXPECT_EQ(external(own)->getSignalStoragePath(), ownPath);
    // Removing a signal deletes the file it owns. The saving signal's file survives only because
    // the load has cleared the storage of the loaded one.
    signal->remove();
    EXPECT_EQ(readFile(savedPath), kFileBytes);
}

TEST_F(SessionExternalSignals, RunsWithoutExternalSignalsReadNoPart) {
    const int run = newRun();
    const int ordinary = newDoubleSignal(run, 3);
    // Part 77 is not in the map and would be refused if it were read, so the empty list of reports
    // shows that the load never got to it.
    const std::string file = craftPackage({{kPrefix + "77.csv", "bytes"}});
    Loader loader(file);
    loader.load({{5, ordinary}}, run);
    EXPECT_TRUE(loader.owner.reports.empty());
    EXPECT_TRUE(loader.impl.writtenExternalFiles.empty());
}

}  // namespace
}  // namespace kivtest

/*
 * Saves runs whose signals keep their data in external files, loads the package back into the same
 * repository and compares the files on disk. A test creates the signals through the storage API,
 * saves them with a serializer, and follows each saved id through the returned map to its loaded
 * copy. The tests cover who owns the loaded files, a source file that disappeared before the save,
 * and the clean-up after a load that fails midway.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opcpkg/Package.hpp>
#include <set>
#include <string>
#include <vector>

#include "kivstore/runpak/ExternalSignal.hpp"
#include "kivstore/runpak/ExternalStorageFixture.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/PostProcessOnLoad.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/SignalEntriesLoad.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using kiv::PluggableStorageAPI;
using kiv::RUNPAKSerializer;

// The lengths are given because the embedded zero byte would otherwise end the string early. Line
// endings, the zero byte and 0x1A are bytes that a text-mode or string-based copy could alter or
// stop at.
const std::string kImported("imported\r\n\0\xff", 12);
const std::string kLinked("linked\n\x1a", 8);

// Collecting the paths in a set makes two listings comparable whatever order the directory
// iterator returns.
std::set<std::string> filesIn(const std::u16string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(intl::to_string(folder))) names.insert(entry.path().string());
    return names;
}

// A front end whose missing-file report returns, so the save goes on.
class LenientSerializer : public RUNPAKSerializer {
public:
    using RUNPAKSerializer::RUNPAKSerializer;
    // A copy made through the base class must keep the override below. A plain RUNPAKSerializer
    // copy would report the missing file in the base class's way.
    RUNPAKSerializer* clone() const override { return new LenientSerializer(*this); }
    void reportSerializationError(bool, const textcatalog::BaseMsgID&) override {}
};

class SessionExternalRoundTrip : public ExternalStorageTest {
protected:
    void SetUp() override { ExternalStorageTest::SetUp(); }

    std::u16string package() const { return intl::to_ustring((tmp() / "s.runpak").string()); }

    static std::unique_ptr<kiv::ExternalSignal> external(int id) {
        std::unique_ptr<kiv::Signal> found = kiv::Signal::getSignalFromID(mainRepository(), id);
        // The type is tested before release() is called, so a signal of another kind is still
        // freed by found and the caller gets null.
        if (!dynamic_cast<kiv::ExternalSignal*>(found.get())) return nullptr;
        return std::unique_ptr<kiv::ExternalSignal>(static_cast<kiv::ExternalSignal*>(found.release()));
    }

    // Loads the package with the base serializer, waiting; the saved ids
    // with their new ones, empty when the load failed.
    RUNPAKSerializer::IdMap load() {
        RUNPAKSerializer serializer(package(), kiv::Set::kiv);
        RUNPAKSerializer::IdMap ids;
        serializer.load(true, true, std::make_shared<bool>(false), &ids);
        return ids;
    }
};

// Both kinds come back as copies the loading repository owns; removing the
// copies never touches the files they were saved from.
TEST_F(SessionExternalRoundTrip, ImportedAndLinkedFilesLoadAsOwnedCopies) {
    const int run = newRun();
    const int imported =
        PluggableStorageAPI::importFileToStorage(mainRepository(), run, userFile("a.csv", kImported), {});
    const std::u16string linkedFile = userFile("b.mat", kLinked);
    const int linked = PluggableStorageAPI::createSignalForSoftLinkFile(mainRepository(), run, linkedFile, u"", u"");
    // An imported signal has its own file in the storage folder, so the loaded copy is compared
    // with that path and not with the user's file.
    const std::u16string importedFile = external(imported)->getSignalStoragePath();
    RUNPAKSerializer serializer(package(), kiv::Set::kiv);
    ASSERT_FALSE(serializer.save(true, opcpkg::CompressionNormal, true, {run}));

    const RUNPAKSerializer::IdMap ids = load();
    const struct {
        int saved;
        const std::string& bytes;
        const char* extension;
        std::u16string original;
    } cases[] = {{imported, kImported, ".csv", importedFile}, {linked, kLinked, ".mat", linkedFile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        ASSERT_EQ(ids.count(c.saved), 1u);
        const std::unique_ptr<kiv::ExternalSignal> copy = external(ids.at(c.saved));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getSignalStorageType(), kiv::OwnedFile);
        const std::u16string path = copy->getSignalStoragePath();
        // The source signals still exist, so a loaded copy must have a path of its own. Sharing
        // one would let the remove() below delete the source's data.
        EXPECT_NE(path, c.original);
        EXPECT_EQ(fs::path(intl::to_string(path)).parent_path(), fs::path(intl::to_string(storageFolder())));
        EXPECT_EQ(fs::path(intl::to_string(path)).extension(), c.extension);
        EXPECT_EQ(readFile(path), c.bytes);
        // Removing an owned signal deletes its file. The source is read again afterwards to show
        // that its bytes are untouched, for the linked user file as well.
        copy->remove();
        EXPECT_FALSE(fs::exists(intl::to_string(path)));
        EXPECT_EQ(readFile(c.original), c.bytes);
    }
}

TEST_F(SessionExternalRoundTrip, SignalWhoseFileWasNotSavedLoadsWithoutStorage) {
    const int run = newRun();
    const std::u16string file = userFile("gone.csv");
    const int linked = PluggableStorageAPI::createSignalForSoftLinkFile(mainRepository(), run, file, u"", u"");
    // Deleted after linking but before saving, so the signal is saved while its file cannot be.
    // The lenient serializer lets the save finish despite the report.
    fs::remove(intl::to_string(file));
    LenientSerializer serializer(package(), kiv::Set::kiv);
    ASSERT_FALSE(serializer.save(true, opcpkg::CompressionNone, true, {run}));
    const RUNPAKSerializer::IdMap ids = load();
    ASSERT_EQ(ids.count(linked), 1u);
    const std::unique_ptr<kiv::ExternalSignal> copy = external(ids.at(linked));
    ASSERT_TRUE(copy);
    // The signal still loads and keeps its place in the id map. Only its storage is gone, which
    // shows as no storage type and an empty path.
    EXPECT_EQ(copy->getSignalStorageType(), kiv::NoExternalStorage);
    EXPECT_EQ(copy->getSignalStoragePath(), u"");
}

// A part for no loaded signal fails the load; the file the good part before
// it wrote goes with the load's rollback.
TEST_F(SessionExternalRoundTrip, FailedLoadLeavesNoFileInTheStorageFolder) {
    const int run = newRun();
    PluggableStorageAPI::importFileToStorage(mainRepository(), run, userFile("a.csv", kImported), {});
    RUNPAKSerializer serializer(package(), kiv::Set::kiv);
    ASSERT_FALSE(serializer.save(true, opcpkg::CompressionNone, true, {run}));
    {
        opcpkg::Package modified(package());
        modified.open(opcpkg::Package::ModifyMode);
        // The name follows the pattern of a saved external signal, but no signal in the package
        // has the id 999999.
        const opcpkg::PartName name(u"/runs/kiv_external_signal999999.csv");
        modified
            .createPart(name, opcpkg::ContentType(u"application/x+csv"),
                        opcpkg::PartStorageInfo(opcpkg::CompressionNormal))
            ->getOutputStream()
            ->write("x", 1);
        modified.createInternalRelationship(u"KIVSessionExternalSignalRelType", name.getURI(), u"");
        modified.close(false);
    }
    // Taken after the save, so the listing already holds the imported source file, and any
    // difference later can come only from the load.
    const std::set<std::string> before = filesIn(storageFolder());
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(filesIn(storageFolder()), before);
}

}  // namespace
}  // namespace kivtest

/*
 * Checks how PluggableStorageAPI creates external signals and decides where their files lie. A
 * signal may own a file in the storage folder, reserved by name or copied in by an import, or just
 * link to a file elsewhere; this decides whether removing the signal removes the file. The tests
 * create through mainRepository() and look results up by id, often through processRepository(), so
 * both must lead to the same data. Refused requests give id 0 or an empty StorageInfo, and the
 * signal count shows that nothing was left behind.
 */
#include "kivstore/runpak/PluggableStorageAPI.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <orq/Value.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/runpak/ExternalStorageFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::PluggableStorageAPI;
using kiv::SignalParams;
using kiv::StorageInfo;

using PluggableStorage = ExternalStorageTest;

std::u16string pathOf(int id) { return PluggableStorageAPI::getSignalStoragePath(processRepository(), id); }

std::u16string extensionOf(const std::u16string& path) { return fsys::detail::extract_extension(path); }

// Compares the direct parent, so a file in a subfolder of the storage folder does not count.
bool inStorageFolder(const std::u16string& path) {
    return fsys::detail::extract_parent(path) == PluggableStorageAPI::getStoragePath(processRepository());
}

// Reads the run id stored on the signal's own row, which can differ from the id passed at
// creation, as the run id test shows.
int runOf(int id) {
    return kiv::Signal::getSignalFromID(processRepository(), id)
        ->getImplObjectRef()
        ->getPropertyInt32(kiv::strings::FK_SetID);
}

TEST_F(PluggableStorage, FileStorageReservesANameWithTheExtension) {
    struct Case {
        std::u16string extension, expected;
    };
    // The extension works with or without its dot, ".csv" and "csv" giving the same ending, and an
    // empty one falls back to ".tmp".
    const Case cases[] = {{u"", u".tmp"}, {u".csv", u".csv"}, {u"csv", u".csv"}};
    const int run = newRun();
    for (const Case& c : cases) {
        SCOPED_TRACE(intl::to_string(c.extension));
        const int id = PluggableStorageAPI::createSignalForFileStorage(mainRepository(), run, c.extension, u"s", u"b");
        ASSERT_NE(id, 0);
        const std::u16string path = pathOf(id);
        EXPECT_EQ(extensionOf(path), c.expected);
        EXPECT_TRUE(inStorageFolder(path));
        // The caller writes the file.
        EXPECT_FALSE(fsys::exists(path));
        EXPECT_EQ(runOf(id), run);
    }
}

TEST_F(PluggableStorage, ImportCopiesTheFileIntoTheStorageFolder) {
    const int run = newRun();
    // The length is given because the data holds a zero byte: without it the string would end
    // after 8 of its 10 bytes. The copy must keep both that byte and FF.
    const std::string bytes("t,v\n0,1\n\0\xff", 10);
    const std::u16string original = userFile("data.csv", bytes);

    const int id = PluggableStorageAPI::importFileToStorage(mainRepository(), run, original, {u"imported", u"m/b"});
    ASSERT_NE(id, 0);
    const std::u16string copy = pathOf(id);
    EXPECT_TRUE(inStorageFolder(copy));
    EXPECT_EQ(extensionOf(copy), u".csv");
    EXPECT_EQ(readFile(copy), bytes);
    const std::unique_ptr<kiv::Signal> signal = kiv::Signal::getSignalFromID(mainRepository(), id);
    EXPECT_EQ(signal->getSignalName(), u"imported");
    EXPECT_EQ(signal->getBlockPath(), std::vector<std::u16string>{u"m/b"});
    EXPECT_EQ(runOf(id), run);

    // Removing the signal deletes the copy it owns; the user's original must survive with its
    // content intact.
    signal->remove();
    EXPECT_FALSE(fsys::exists(copy));
    EXPECT_EQ(readFile(original), bytes);
}

// A missing source is reported by id 0 and not by an exception, in contrast to a copy that fails
// in the next test.
TEST_F(PluggableStorage, ImportOfAMissingFileMakesNothing) {
    const std::size_t before = signalCount();
    const std::u16string missing = intl::to_ustring((tmp() / "none.csv").string());
    EXPECT_EQ(PluggableStorageAPI::importFileToStorage(mainRepository(), newRun(), missing, {}), 0);
    EXPECT_EQ(signalCount(), before);
}

TEST_F(PluggableStorage, AFailingCopyLeavesNoSignal) {
    // A folder exists but cannot be copied as a file.
    std::filesystem::create_directory(tmp() / "folder.csv");
    const std::u16string folder = intl::to_ustring((tmp() / "folder.csv").string());
    const std::size_t before = signalCount();
    // The folder gets past the existence check that stops a missing file, so the failure comes
    // from the copy itself and is raised. Afterwards there must be neither a signal nor a partial
    // file in the storage folder.
    EXPECT_EQ(raisedId([&] { PluggableStorageAPI::importFileToStorage(mainRepository(), newRun(), folder, {}); }),
              msgid::fsys::NotFound.fullID());
    EXPECT_EQ(signalCount(), before);
    EXPECT_TRUE(std::filesystem::is_empty(intl::to_string(PluggableStorageAPI::getStoragePath(mainRepository()))));
}

TEST_F(PluggableStorage, ALinkedFileStaysWhenItsSignalGoes) {
    const std::u16string file = userFile("linked.csv");
    // Adding "x" to the name gives a path with no file, and linking to it is refused with 0.
    EXPECT_EQ(PluggableStorageAPI::createSignalForSoftLinkFile(mainRepository(), 0, file + u"x", u"", u""), 0);

    const int id = PluggableStorageAPI::createSignalForSoftLinkFile(mainRepository(), newRun(), file, u"", u"");
    ASSERT_NE(id, 0);
    const std::unique_ptr<kiv::Signal> signal = kiv::Signal::getSignalFromID(mainRepository(), id);
    // The cast only borrows the object; signal keeps ownership, so external must not be used after
    // signal is gone.
    const auto* external = dynamic_cast<kiv::ExternalSignal*>(signal.get());
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->getSignalStorageType(), kiv::LinkedFile);
    EXPECT_EQ(external->getSignalStoragePath(), file);
    // Without a name the signal is called after its file.
    EXPECT_EQ(signal->getSignalName(), file);
    signal->remove();
    EXPECT_TRUE(fsys::exists(file));
}

// A negative run id is refused, while an unknown one such as 100000 is accepted, and the signal
// then ends up with run id 0. The storage must have both a type and a path: lacking either one
// gives id 0 and adds no signal.
TEST_F(PluggableStorage, CreatingNeedsAStorageAndARunIdOfAtLeastZero) {
    struct Case {
        const char* what;
        int runID;
        StorageInfo storage;
        bool made;
    };
    const std::u16string file = userFile("made.csv");
    const Case cases[] = {
        {"run 0", 0, {file, kiv::LinkedFile}, true},
        {"run -1", -1, {file, kiv::LinkedFile}, false},
        {"unknown run", 100000, {file, kiv::LinkedFile}, true},
        {"nothing prepared", 0, {u"", kiv::NoExternalStorage}, false},
        {"type 0", 0, {file, kiv::NoExternalStorage}, false},
        {"no path", 0, {u"", kiv::OwnedFile}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = signalCount();
        const int id = PluggableStorageAPI::createExternalSignal(mainRepository(), c.runID, c.storage, {u"n", u"b"});
        EXPECT_EQ(id != 0, c.made);
        EXPECT_EQ(signalCount(), before + (c.made ? 1 : 0));
        if (id != 0) {
            EXPECT_EQ(runOf(id), 0);
        }
    }
}

// A FileName metadata entry wins over the path of the external signal, and a signal without either
// has an empty path. An id that belongs to no signal gives an empty path too, with no exception.
TEST_F(PluggableStorage, StoragePathPrefersTheFileNameEntry) {
    const std::u16string linked = userFile("own.csv");
    const int external = PluggableStorageAPI::createSignalForSoftLinkFile(mainRepository(), 0, linked, u"", u"");
    const int plain = newDoubleSignal(newRun(), 0);
    // Setting the entry again replaces the earlier value, so the calls on the plain signal build
    // on one another.
    const auto withEntry = [&](int id, const orq::ConstValue& value) {
        kiv::Signal::getSignalFromID(mainRepository(), id)->setMetaData(kiv::strings::FileName, value);
        return pathOf(id);
    };
    EXPECT_EQ(pathOf(plain), u"");
    EXPECT_EQ(pathOf(plain + 1000), u"");
    EXPECT_EQ(pathOf(external), linked);
    EXPECT_EQ(withEntry(plain, std::string("d\xc3\xa9j\xc3\xa0.csv")), u"d\u00e9j\u00e0.csv");
    EXPECT_EQ(withEntry(plain, std::u16string(u"wide.csv")), u"wide.csv");
    // An entry that is not text gives an empty path, and the name set in the step before must not
    // show through.
    EXPECT_EQ(withEntry(plain, std::int32_t(7)), u"");
    EXPECT_EQ(withEntry(external, std::string("entry.csv")), u"entry.csv");
}

TEST_F(PluggableStorage, PreparingStorage) {
    const std::u16string folder = PluggableStorageAPI::getStoragePath(mainRepository());
    const std::u16string existing = userFile("present.csv");
    // Occupies a name in the storage folder, so the last case below has to get a different one.
    writeFile(fsys::detail::concatenate_pathname(folder, u"taken.csv"), "x");
    struct Case {
        const char* what;
        std::u16string fileName, extension;
        std::int32_t type;
        std::u16string path;  // "*" : a reserved name of the extension
        kiv::SignalStorageType expectedType;
    };
    // A file that already exists cannot be prepared as an owned one, whereas a link is taken
    // without looking at the disk. For a new owned file just the last part of the name is kept,
    // with both slash kinds as separators: in\other//new.csv becomes new.csv in the storage
    // folder.
    const Case cases[] = {
        {"existing file to own", existing, u"csv", 2, u"", kiv::NoExternalStorage},
        {"link, existence not tested", u"/no/such.csv", u"", 3, u"/no/such.csv", kiv::LinkedFile},
        {"unknown type", u"", u"csv", 7, u"", kiv::NoExternalStorage},
        {"no name", u"", u"csv", 2, u"*", kiv::OwnedFile},
        {"new name", u"in\\other//new.csv", u"csv", 2, folder + u"/new.csv", kiv::OwnedFile},
        {"name taken in the folder", u"elsewhere/taken.csv", u".dat", 2, u"*", kiv::OwnedFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StorageInfo info =
            PluggableStorageAPI::prepareStorage(c.fileName, c.extension, static_cast<kiv::SignalStorageType>(c.type));
        EXPECT_EQ(info.type, c.expectedType);
        if (c.path == u"*") {
            EXPECT_TRUE(fsys::detail::extract_parent(info.path) == folder);
            // Brings both spellings to one form before comparing: "csv" and ".dat" become ".csv"
            // and ".dat". The rest of a reserved name is left open.
            EXPECT_EQ(extensionOf(info.path), u"." + (c.extension[0] == u'.' ? c.extension.substr(1) : c.extension));
            // Preparing reserves a name but creates no file.
            EXPECT_FALSE(fsys::exists(info.path));
        } else {
            EXPECT_EQ(info.path, c.path);
        }
    }
}

}  // namespace
}  // namespace kivtest

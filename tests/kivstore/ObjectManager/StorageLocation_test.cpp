#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <intl/convert.hpp>
#include <orq/Repository.hpp>
#include <rowvault/Database.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/ObjectManager/StorageFixture.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "support/RaisedId.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::CustomnStorageMgr;
using kiv::KIVInstance;
using kiv::ObjectManager;

class StorageLocation : public kivtest::StorageTest {
protected:
    static fs::path where(ObjectManager& m) { return fs::path(intl::to_string(m.getDatabaseLocation())); }
    std::u16string folder(const std::string& name) const { return intl::to_ustring((tmp() / name).string()); }
};

// A move between folders copies both databases, reconnects and removes the
// old files; the host hears of no deleted run. The same folder again does
// nothing: the connection (and its temporary table) stays.
TEST_F(StorageLocation, AMoveBetweenFoldersTakesTheDataAlong) {
    storage().setStorageLocation(folder("a"));
    const fs::path mainInA = where(main());
    const fs::path viewInA = where(view());
    EXPECT_EQ(mainInA.parent_path(), fs::canonical(tmp() / "a"));
    EXPECT_EQ(viewInA.parent_path(), fs::canonical(tmp() / "a"));
    kiv::Signal kept(main());

    storage().setStorageLocation(folder("b"));
    EXPECT_EQ(where(main()), fs::canonical(tmp() / "b") / mainInA.filename());
    EXPECT_EQ(where(view()), fs::canonical(tmp() / "b") / viewInA.filename());
    EXPECT_FALSE(fs::exists(mainInA));
    EXPECT_FALSE(fs::exists(viewInA));
    EXPECT_EQ(objectsOf(main(), "Signal").size(), 1u);
    EXPECT_FALSE(fs::exists(where(main()).string() + ".part"));

    main().getRepository()->getDB().executeStatement("CREATE TEMP TABLE marker(x)");
    storage().setStorageLocation(folder("b"));
    EXPECT_NO_THROW(main().getRepository()->getDB().executeStatement("INSERT INTO marker VALUES(1)"));
    EXPECT_TRUE(notices().empty());
}

// Into memory the main file goes and the view repository stays; every
// visible run counts as deleted. Out of memory the two files get their
// fixed names in the folder.
TEST_F(StorageLocation, IntoAndOutOfMemory) {
    storage().setStorageLocation(folder("a"));
    const fs::path mainInA = where(main());
    const fs::path viewInA = where(view());

    runs_->runs = {{1, false}, {2, false}};
    storage().setUseInMemoryORQ(true);
    EXPECT_TRUE(storage().getIsUsingInMemoryORQ());
    EXPECT_EQ(main().getDatabaseLocation(), CustomnStorageMgr::inMemoryLocation());
    EXPECT_EQ(where(view()), viewInA);
    EXPECT_FALSE(fs::exists(mainInA));
    EXPECT_EQ(notices(), (std::vector<std::vector<std::int32_t>>{{1, 2}}));

    storage().setUseInMemoryORQ(false);
    EXPECT_EQ(where(main()), fs::canonical(tmp() / "a") / "galeway.orq");
    EXPECT_EQ(where(view()), fs::canonical(tmp() / "a") / "kiv_view.orq");
    EXPECT_EQ(notices().size(), 2u);
}

// A refused change leaves every setting and file as it was.
TEST_F(StorageLocation, ARefusedChangeChangesNothing) {
    const fs::path before = where(main());
    const fs::path file = tmp() / "a_file";
    std::ofstream(file) << "x";
    EXPECT_EQ(kivtest::raisedId([&] { storage().setStorageLocation(folder("missing/deeper")); }),
              "kivstore:kvr:StorageLocCreateFail");
    EXPECT_EQ(kivtest::raisedId([&] { storage().setStorageLocation(intl::to_ustring(file.string())); }),
              "kivstore:kvr:StorageLocIsFile");
    runs_->runs = {{1, false}, {2, true}};
    EXPECT_EQ(kivtest::raisedId([&] { storage().setUseInMemoryORQ(true); }), "kivstore:kvr:StorageMemDuringStreaming");
    EXPECT_FALSE(storage().getIsUsingInMemoryORQ());
    EXPECT_EQ(where(main()), before);
    EXPECT_TRUE(fs::exists(before));
    EXPECT_TRUE(notices().empty());
}

// Writes of another thread go on during a move: the moved database is
// sound and holds every signal committed before, during and after it.
TEST_F(StorageLocation, AMoveWhileAnotherThreadWritesLosesNothing) {
    storage().setStorageLocation(folder("a"));
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        ObjectManager& mine = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
        while (!stop) {
            kiv::Signal signal(mine);
            ++committed;
        }
    });
    while (committed < 20) std::this_thread::yield();
    storage().setStorageLocation(folder("b"));
    const int atMove = committed;
    while (committed < atMove + 20) std::this_thread::yield();
    stop = true;
    writer.join();
    EXPECT_EQ(where(main()).parent_path(), fs::canonical(tmp() / "b"));
    EXPECT_NO_THROW(main().getRepository()->getDB().quickCheck());
    EXPECT_EQ(objectsOf(main(), "Signal").size(), static_cast<std::size_t>(committed.load()));
}

}  // namespace

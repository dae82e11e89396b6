#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <support/RaisedId.hpp>
#include <thread>

#include "PackageFixture.hpp"

namespace {

using opcpkg::CompressionFastest;
using opcpkg::CompressionNone;
using opcpkg::CompressionNormal;
using opcpkgtest::noise;
using opcpkgtest::patterned;
using opcpkgtest::readAll;

constexpr const char* kWrongMode = "opcpkg:package:WrongMode";

class FinishParts : public ::testing::Test, public opcpkgtest::PackageFiles {
protected:
    void TearDown() override { opcpkg::Package::setSpoolMemoryBound(std::size_t(256) << 20); }
};

std::shared_ptr<opcpkg::Part> create(opcpkg::Package& package, const std::u16string& part,
                                     opcpkg::CompressionType compression) {
    auto made = package.createPart(opcpkg::PartName(part), opcpkg::ContentType(u"application/x+bin"),
                                   opcpkg::PartStorageInfo(compression));
    package.createInternalRelationship(u"T", opcpkg::PartUri(part), u"");
    return made;
}

// One item as libzip sees it: how it is stored, its bytes as stored and as
// read.
struct Item {
    zip_uint16_t method;
    zip_uint64_t size;
    zip_uint64_t compSize;
    zip_uint32_t crc;
    std::string stored;
    std::string content;
    bool operator==(const Item& o) const {
        return method == o.method && size == o.size && compSize == o.compSize && crc == o.crc && stored == o.stored &&
               content == o.content;
    }
};

std::string readEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags) {
    zip_file_t* file = zip_fopen_index(zip, index, flags);
    EXPECT_NE(file, nullptr) << zip_strerror(zip);
    if (!file) return "";
    std::string out;
    char buffer[1 << 16];
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
    return out;
}

// The items by name, and their names in the archive's order.
std::map<std::string, Item> itemsOf(const std::string& path, std::vector<std::string>& order) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_NE(zip, nullptr) << code;
    std::map<std::string, Item> items;
    if (!zip) return items;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(zip, index, 0, &st);
        order.push_back(st.name);
        items[st.name] =
            Item{st.comp_method,          st.size, st.comp_size, st.crc, readEntry(zip, index, ZIP_FL_COMPRESSED),
                 readEntry(zip, index, 0)};
    }
    zip_close(zip);
    return items;
}

// Parts written in a fixed sequence of steps; with batches, finishParts
// goes where the sequence says, else every part waits for close.
struct Script {
    std::map<std::u16string, std::string> contents;

    void run(opcpkg::Package& package, bool batches) {
        const auto finish = [&] {
            if (batches) package.finishParts();
        };
        // Several blocks, flushes, an empty part and a part of each kind.
        auto a = create(package, u"/a.bin", CompressionNone);
        auto b = create(package, u"/b.bin", CompressionNormal);
        auto c = create(package, u"/c.bin", CompressionFastest);
        create(package, u"/empty.bin", CompressionNormal);
        put(*a, u"/a.bin", noise(3 << 20));
        for (unsigned k = 0; k < 3; ++k) {
            put(*b, u"/b.bin", patterned(900 << 10, k));
            b->getOutputStream()->flush();
        }
        put(*c, u"/c.bin", patterned(100 << 10, 9));
        finish();
        // Handed-over bytes, and a part made after the first batch.
        auto d = create(package, u"/d.bin", CompressionNormal);
        const std::string owned = patterned(1500 << 10, 4);
        d->getOutputStream()->writeOwned(std::vector<char>(owned.begin(), owned.end()));
        contents[u"/d.bin"] = owned;
        put(*create(package, u"/e.bin", CompressionNone), u"/e.bin", "ten bytes!");
        finish();
        finish();  // nothing new: nothing happens
        // Left for close: a part filled around the making of another.
        auto f = create(package, u"/f.bin", CompressionNormal);
        put(*f, u"/f.bin", noise(700 << 10, 3));
        put(*create(package, u"/g.bin", CompressionNone), u"/g.bin", noise(2 << 20, 5));
        put(*f, u"/f.bin", patterned(600 << 10, 2));
    }

    void put(opcpkg::Part& part, const std::u16string& name, const std::string& bytes) {
        opcpkgtest::write(part, bytes);
        contents[name] += bytes;
    }
};

// Parts written in batches give the items that parts all written at close
// give, byte for byte as stored, as libzip and the layer read them; only
// their order in the file differs, the container's own items last.
TEST_F(FinishParts, BatchesGiveTheItemsOfOneWriteAtClose) {
    for (const std::size_t bound : {std::size_t(256) << 20, std::size_t(1) << 20, std::size_t(0)}) {
        SCOPED_TRACE(testing::Message() << "spool memory bound " << bound);
        opcpkg::Package::setSpoolMemoryBound(bound);
        Script once;
        Script batched;
        {
            opcpkg::Package package(name("once.runpak"));
            package.open(opcpkg::Package::CreateMode);
            once.run(package, false);
            package.close(false);
        }
        {
            // Over a file with content: the archive goes beside it first.
            opcpkgtest::writeFile(path("batched.runpak"), "the file before");
            opcpkg::Package package(name("batched.runpak"));
            package.open(opcpkg::Package::CreateMode);
            batched.run(package, true);
            package.close(false);
        }
        std::vector<std::string> onceOrder;
        std::vector<std::string> batchedOrder;
        const auto expected = itemsOf(path("once.runpak"), onceOrder);
        const auto got = itemsOf(path("batched.runpak"), batchedOrder);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [item, bytes] : expected) {
            SCOPED_TRACE(item);
            ASSERT_EQ(got.count(item), 1u);
            EXPECT_TRUE(got.at(item) == bytes);
        }
        ASSERT_GE(batchedOrder.size(), 2u);
        EXPECT_EQ(batchedOrder[batchedOrder.size() - 2], "[Content_Types].xml");
        EXPECT_EQ(batchedOrder.back(), "_rels/.rels");

        opcpkg::Package package(name("batched.runpak"));
        package.open(opcpkg::Package::ReadMode);
        EXPECT_EQ(package.getParts().size(), batched.contents.size() + 2);  // and core properties, empty
        for (const auto& [part, bytes] : batched.contents) {
            const auto read = package.getPart(opcpkg::PartName(part));
            EXPECT_TRUE(readAll(*read) == bytes);
            EXPECT_EQ(read->getContentType().toString(), u"application/x+bin");
        }
        EXPECT_EQ(package.getRelationshipsByType(u"T").size(), batched.contents.size() + 1);
    }
}

// A finished part takes no more bytes in either write mode, through a
// stream got before or after; parts made later are written as usual.
TEST_F(FinishParts, AFinishedPartRefusesWritesAndLaterPartsTakeThem) {
    opcpkgtest::PackageFiles::Entry old{u"/old.bin", "old", CompressionNormal};
    writePackage({old}, u"T", "modified.runpak");
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "new package" : "modified package");
        const std::string file = fresh ? "fresh.runpak" : "modified.runpak";
        {
            opcpkg::Package package(name(file));
            package.open(fresh ? opcpkg::Package::CreateMode : opcpkg::Package::ModifyMode);
            auto done = create(package, u"/done.bin", CompressionNormal);
            opcpkg::PartOutputStream* out = done->getOutputStream();
            out->write("kept", 4);
            package.finishParts();
            std::vector<char> owned{'x'};
            EXPECT_EQ(kivtest::raisedId([&] { out->write("lost", 4); }), kWrongMode);
            EXPECT_EQ(kivtest::raisedId([&] { out->writeOwned(std::move(owned)); }), kWrongMode);
            EXPECT_EQ(kivtest::raisedId([&] { out->flush(); }), kWrongMode);
            EXPECT_EQ(kivtest::raisedId([&] { done->getOutputStream(); }), kWrongMode);
            auto later = create(package, u"/later.bin", CompressionNone);
            opcpkgtest::write(*later, "later");
            package.close(false);
        }
        opcpkg::Package package(name(file));
        package.open(opcpkg::Package::ReadMode);
        EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/done.bin"))), "kept");
        EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/later.bin"))), "later");
        if (!fresh) {
            EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/old.bin"))), "old");
        }
    }
    opcpkg::Package reading(name("fresh.runpak"));
    reading.open(opcpkg::Package::ReadMode);
    EXPECT_EQ(kivtest::raisedId([&] { reading.finishParts(); }), kWrongMode);
}

// Cancel while the writer thread copies a large part: close stops at once,
// and the file is as before, whether it was written in place (empty) or
// beside (not empty).
TEST_F(FinishParts, CancelWhileTheWriterWorksLeavesTheFileAsItWas) {
    const auto folder = std::filesystem::path(path()).parent_path();
    for (const std::string& before : {std::string(), std::string("the file before")}) {
        SCOPED_TRACE(before.empty() ? "empty file" : "file with content");
        opcpkgtest::writeFile(path(), before);
        {
            opcpkg::Package package(name());
            package.open(opcpkg::Package::CreateMode);
            opcpkgtest::write(*create(package, u"/big.bin", CompressionNone), noise(96 << 20));
            package.finishParts();
            // The archive's file is the target itself or the one beside it.
            const auto written = [&] {
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    if (entry.file_size() > before.size()) return true;
                return false;
            };
            const auto start = std::chrono::steady_clock::now();
            while (!written() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const auto cancelled = std::chrono::steady_clock::now();
            package.cancel();
            EXPECT_EQ(kivtest::raisedId([&] { package.close(false); }), "opcpkg:package:Cancelled");
            // Well under the time the rest of the copy takes on a shared machine.
            EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
            EXPECT_FALSE(package.isOpen());
        }
        EXPECT_EQ(opcpkgtest::readFile(path()), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    }
}

// A write of the writer thread that fails (here the process's file size
// limit) fails close with the layer's error, and leaves the file as it was.
TEST_F(FinishParts, AFailedWriteOfAFinishedPartFailsClose) {
    opcpkgtest::writeFile(path(), "the file before");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string raised;
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::CreateMode);
        opcpkgtest::write(*create(package, u"/big.bin", CompressionNone), noise(4 << 20));
        package.finishParts();
        opcpkgtest::write(*create(package, u"/later.bin", CompressionNormal), "later");
        raised = kivtest::raisedId([&] { package.close(false); });
        EXPECT_FALSE(package.isOpen());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(raised, "opcpkg:package:WriteFailed");
    EXPECT_EQ(opcpkgtest::readFile(path()), "the file before");
    const auto folder = std::filesystem::path(path()).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

}  // namespace

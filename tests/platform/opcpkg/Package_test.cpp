/*
 * Drives opcpkg::Package through whole round trips: a test writes a package in create or modify
 * mode, closes it, opens it again with a fresh object and compares names, relationships,
 * compression and bytes with what went in. Bytes written to a part wait in a spool, in memory up
 * to a settable bound and then in a file, until close turns them into the archive, so several
 * tests lower that bound. Others cancel a close from a second thread, break a write, or call
 * operations in the wrong mode, and expect a fixed identifier and an undamaged target file. The
 * last two go through runpak::DataExportFile, which holds such a package.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <runpak/DataExportFile.hpp>
#include <sstream>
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

// Joins the gtest fixture with the helpers of PackageFiles, so that tests can call name(), path()
// and writePackage() directly.
class PackageTest : public ::testing::Test, public opcpkgtest::PackageFiles {
protected:
    // The spool bound is static and outlives the package objects, so a test that lowers it would
    // change the tests after it. Setting it back to 256 MiB here works even when a test stops at a
    // failed assertion.
    void TearDown() override { opcpkg::Package::setSpoolMemoryBound(std::size_t(256) << 20); }
};

// Collects the targets in the order the package returns its relationships. The tests compare whole
// vectors, so they check that order too; a type nobody used gives an empty vector.
std::vector<std::u16string> targets(const opcpkg::Package& package, const std::u16string& type) {
    std::vector<std::u16string> out;
    for (const auto& r : package.getRelationshipsByType(type)) out.push_back(r.getTarget().toString());
    return out;
}

// Writes one small part and three large ones that differ only in compression, then checks each way
// of finding them again.
TEST_F(PackageTest, PartsAreFoundByNameAndByTypeWithTheirBytesAndCompression) {
    const std::string json = "{\"CompressionFlag\":true}";
    // 3 MiB of pattern followed by 1 MiB of noise, 4194304 bytes in all.
    const std::string big = patterned(3 << 20) + noise(1 << 20);  // several pool blocks
    {
        opcpkg::Package package(name(), u"Kivmira");
        package.open(opcpkg::Package::CreateMode);
        // The rows refer to json and big instead of copying them, so both strings must outlive the
        // table.
        const struct {
            const char16_t* name;
            const char16_t* type;
            opcpkg::CompressionType compression;
            const std::string& bytes;
        } parts[] = {
            {u"/runs/kiv_run_data.json", u"RunData", CompressionNormal, json},
            {u"/chunks/kiv_signal_chunks7.data", u"Chunk", CompressionNone, big},
            {u"/chunks/kiv_signal_chunks8.data", u"Chunk", CompressionFastest, big},
            {u"/chunks/kiv_signal_chunks9.data", u"Chunk", CompressionNormal, big},
        };
        // Each part is created, linked and flushed before the next one is made. The empty last
        // argument of createInternalRelationship asks the package to choose the id.
        for (const auto& p : parts) {
            auto part = package.createPart(opcpkg::PartName(p.name), opcpkg::ContentType(u"application/x+json"),
                                           opcpkg::PartStorageInfo(p.compression));
            package.createInternalRelationship(p.type, opcpkg::PartUri(p.name), u"");
            opcpkgtest::write(*part, p.bytes);
            part->getOutputStream()->flush();
        }
        package.close(false);
    }
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    // Targets come back relative to the root: "/runs/kiv_run_data.json" went in,
    // "runs/kiv_run_data.json" comes out.
    EXPECT_EQ(targets(package, u"RunData"), std::vector<std::u16string>{u"runs/kiv_run_data.json"});
    EXPECT_EQ(targets(package, u"Chunk"),
              (std::vector<std::u16string>{u"chunks/kiv_signal_chunks7.data", u"chunks/kiv_signal_chunks8.data",
                                           u"chunks/kiv_signal_chunks9.data"}));
    EXPECT_TRUE(targets(package, u"Missing").empty());
    // The relative URI, as a relationship target gives it, becomes the absolute part name again
    // through PartName, so targets can be used to look up parts.
    auto runs = package.getPart(opcpkg::PartName(opcpkg::PartUri(u"runs/kiv_run_data.json")));
    EXPECT_EQ(readAll(*runs), json);
    EXPECT_EQ(runs->getContentType().toString(), u"application/x+json");
    // The compression expected after reading is not always the one written: the part made with
    // CompressionFastest reports CompressionNormal.
    const struct {
        const char16_t* name;
        opcpkg::CompressionType stored;
    } chunks[] = {{u"/chunks/kiv_signal_chunks7.data", CompressionNone},
                  {u"/chunks/kiv_signal_chunks8.data", CompressionNormal},
                  {u"/chunks/kiv_signal_chunks9.data", CompressionNormal}};
    for (const auto& c : chunks) {
        auto part = package.getPart(opcpkg::PartName(c.name));
        EXPECT_EQ(part->getCompressionType(), c.stored);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes, which EXPECT_EQ
        // would do.
        EXPECT_TRUE(readAll(*part, 100000) == big);
    }
    // Part names match without regard to case.
    EXPECT_TRUE(package.hasPart(opcpkg::PartName(u"/RUNS/Kiv_Run_Data.json")));
    EXPECT_FALSE(package.hasPart(opcpkg::PartName(u"/runs/other.json")));
    // hasPart answers false for a missing name, while getPart raises.
    EXPECT_EQ(kivtest::raisedId([&] { package.getPart(opcpkg::PartName(u"/runs/other.json")); }),
              "opcpkg:package:NoSuchPart");
}

// Creation order and writing order are set against each other: the part made last is written
// first, and the two others grow in turns.
TEST_F(PackageTest, ApartMadeFirstCanBeWrittenLastAndWritesInterleave) {
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::CreateMode);
        auto first = package.createPart(opcpkg::PartName(u"/a/first.bin"), opcpkg::ContentType(u"x"),
                                        opcpkg::PartStorageInfo(CompressionNormal));
        auto second = package.createPart(opcpkg::PartName(u"/a/second.bin"), opcpkg::ContentType(u"x"),
                                         opcpkg::PartStorageInfo(CompressionNone));
        auto third = package.createPart(opcpkg::PartName(u"/a/third.bin"), opcpkg::ContentType(u"x"),
                                        opcpkg::PartStorageInfo(CompressionFastest));
        // The third part gets all its 2 MiB before the first one has a single byte.
        opcpkgtest::write(*third, patterned(2 << 20, 3));
        // Every round writes a different text and seed, so a swapped or lost piece shows in the
        // comparison. The second part ends up with 10 * 2 + 90 * 3 = 290 bytes, the first with
        // 4000000.
        for (int i = 0; i < 100; ++i) {
            opcpkgtest::write(*second, "s" + std::to_string(i));
            opcpkgtest::write(*first, patterned(40000, static_cast<unsigned>(i)));
        }
        package.close(false);
    }
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    std::string first;
    std::string second;
    // Builds the expected contents with the same numbers and seeds as the writing loop; the two
    // loops must change together.
    for (int i = 0; i < 100; ++i) {
        second += "s" + std::to_string(i);
        first += patterned(40000, static_cast<unsigned>(i));
    }
    std::vector<std::u16string> order;
    // getParts follows the order of creation, not of writing, and puts the core properties, which
    // the test never made itself, in front.
    for (const auto& part : package.getParts()) order.push_back(part->getName().toString());
    EXPECT_EQ(order,
              (std::vector<std::u16string>{u"/docProps/core.xml", u"/a/first.bin", u"/a/second.bin", u"/a/third.bin"}));

    // Three parts read at once, a little of each in turn.
    auto a = package.getPart(opcpkg::PartName(u"/a/first.bin"));
    auto b = package.getPart(opcpkg::PartName(u"/a/second.bin"));
    auto c = package.getPart(opcpkg::PartName(u"/a/third.bin"));
    std::string ra, rb, rc;
    char buffer[1000];
    // Ends after a round in which all three streams return 0. The second part is used up in round
    // one and the third after 2098 rounds, so a stream at its end must go on returning 0 while the
    // first still delivers.
    for (bool more = true; more;) {
        more = false;
        for (auto [part, out] : {std::pair{a.get(), &ra}, std::pair{b.get(), &rb}, std::pair{c.get(), &rc}}) {
            // getInputStream is called anew each round and must give the same stream at its old
            // position; a fresh one would return the first 1000 bytes for ever.
            const std::size_t n = part->getInputStream()->read(buffer, sizeof buffer);
            out->append(buffer, n);
            more = more || n > 0;
        }
    }
    EXPECT_TRUE(ra == first);
    EXPECT_EQ(rb, second);
    EXPECT_TRUE(rc == patterned(2 << 20, 3));
    // The stream stands at its end after the loop, so reading the whole part again needs the
    // rewind.
    c->getInputStream()->rewind();
    EXPECT_EQ(readAll(*c).size(), std::size_t(2) << 20);
}

TEST_F(PackageTest, SpoolBeyondItsMemoryBoundGoesToATemporaryFileThatLeavesNoTrace) {
    // 64 KiB is far less than either part, so the spool has to leave memory for both the stored
    // and the deflated one.
    opcpkg::Package::setSpoolMemoryBound(64 << 10);
    const std::string stored = noise(3 << 20, 11);
    const std::string deflated = patterned(5 << 20, 5) + noise(1 << 20, 3);
    writePackage({{u"/s.bin", stored, CompressionNone}, {u"/d.bin", deflated, CompressionNormal}});
    std::vector<std::string> left;
    // The listing is taken after the package has closed, so a spool file or a temporary archive
    // left beside the package would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path()).parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"p.runpak"});
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    EXPECT_TRUE(readAll(*package.getPart(opcpkg::PartName(u"/s.bin")), 1 << 16) == stored);
    EXPECT_TRUE(readAll(*package.getPart(opcpkg::PartName(u"/d.bin")), 1 << 16) == deflated);
}

// Two stored parts written in turns fill the memory, across several slabs,
// and go on in the file: each part's bytes keep their order.
TEST_F(PackageTest, InterleavedStoredPartsCrossFromMemoryToTheFileIntact) {
    // Each round adds 20000 bytes, so 700 KiB (716800 bytes) are passed in round 36: 35 rounds
    // make 700000.
    opcpkg::Package::setSpoolMemoryBound(700 << 10);
    const std::string one = noise(1 << 20, 5);
    // Must be as long as the first string, because the loop below uses one.size() for both.
    const std::string two = patterned(1 << 20, 9);
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::CreateMode);
        auto a = package.createPart(opcpkg::PartName(u"/one.bin"), opcpkg::ContentType(u"x"),
                                    opcpkg::PartStorageInfo(CompressionNone));
        auto b = package.createPart(opcpkg::PartName(u"/two.bin"), opcpkg::ContentType(u"x"),
                                    opcpkg::PartStorageInfo(CompressionNone));
        for (std::size_t at = 0; at < one.size(); at += 10000) {
            // 1048576 bytes make 104 full pieces and a last one of 8576, which the minimum cuts to
            // fit.
            const std::size_t n = std::min<std::size_t>(10000, one.size() - at);
            a->getOutputStream()->write(one.data() + at, n);
            // The second part's writes come in twos, so that its pieces also
            // grow in place.
            b->getOutputStream()->write(two.data() + at, n / 2);
            // Written as n - n / 2 and not n / 2, so that no byte is dropped if n is ever odd.
            b->getOutputStream()->write(two.data() + at + n / 2, n - n / 2);
        }
        package.close(false);
    }
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    EXPECT_TRUE(readAll(*package.getPart(opcpkg::PartName(u"/one.bin"))) == one);
    EXPECT_TRUE(readAll(*package.getPart(opcpkg::PartName(u"/two.bin"))) == two);
}

// Covers names that a path or URI conversion could alter: a final point, letters beyond ASCII, a
// space, and a literal "%20" that must not be decoded to a space.
TEST_F(PackageTest, NamesWithAFinalPointOrBeyondAsciiRoundTrip) {
    const std::vector<std::u16string> names = {u"/runs/kiv_external_signal42.", u"/runs/\u00e9t\u00e9 %20.csv",
                                               u"/runs/\u65e5\u672c.json"};
    std::vector<opcpkgtest::PackageFiles::Entry> entries;
    for (const auto& n : names) entries.push_back({n, "x", CompressionNormal});
    writePackage(entries);
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    for (const auto& n : names) {
        EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(n))), "x");
        // n refers to an element of names, so the pointer difference is its index. This relies on
        // writePackage adding one relationship of type T per entry, in the order of the entries;
        // substr(1) drops the leading slash.
        EXPECT_EQ(targets(package, u"T")[static_cast<std::size_t>(&n - names.data())], n.substr(1));
    }
}

// A part without bytes is a case of its own for stored and deflated data alike: it must exist and
// read as an empty string, not fail.
TEST_F(PackageTest, EmptyPartsOfEveryCompressionReadBackEmpty) {
    writePackage({{u"/0", "", CompressionNone}, {u"/1", "", CompressionNormal}, {u"/2", "", CompressionFastest}});
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    for (const char16_t* n : {u"/0", u"/1", u"/2"}) EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(n))), "");
}

TEST_F(PackageTest, DeflatedPartsAreAboutAsSmallAsOneDeflateStream) {
    // Compressible stretches lie around 64 KiB of noise, so the size depends on how well
    // compression recovers after data it cannot shrink.
    const std::string bytes = patterned(6 << 20, 9) + noise(64 << 10) + patterned(2 << 20, 2);
    writePackage({{u"/d.bin", bytes, CompressionNormal}});
    // This is the size of the whole archive, with its directory and package items, not of the
    // part's data alone.
    const std::size_t ours = opcpkgtest::readFile(path()).size();
    const std::size_t single = opcpkgtest::ZipBuilder::deflateRaw(bytes).size();
    // Allows 2 percent more than a single stream plus 2000 bytes for the other items. If the
    // single stream took 1000000 bytes, the package would have to stay under 1022000.
    EXPECT_LT(static_cast<double>(ours), 1.02 * static_cast<double>(single) + 2000);
}

// A refused call must leave the package usable: the same object goes on to accept relationships
// after two failed createPart calls.
TEST_F(PackageTest, CreateRefusesSecondNamesAndUnknownCompressions) {
    opcpkg::Package package(name());
    package.open(opcpkg::Package::CreateMode);
    package.createPart(opcpkg::PartName(u"/runs/A.json"), opcpkg::ContentType(u"x"),
                       opcpkg::PartStorageInfo(CompressionNormal));
    // The names differ only in case, which counts as the same part.
    EXPECT_EQ(kivtest::raisedId([&] {
                  package.createPart(opcpkg::PartName(u"/RUNS/a.JSON"), opcpkg::ContentType(u"x"),
                                     opcpkg::PartStorageInfo(CompressionNone));
              }),
              "opcpkg:package:DuplicatePartName");
    EXPECT_EQ(kivtest::raisedId([&] {
                  package.createPart(opcpkg::PartName(u"/b"), opcpkg::ContentType(u"x"),
                                     opcpkg::PartStorageInfo(static_cast<opcpkg::CompressionType>(5)));
              }),
              "opcpkg:package:InvalidCompression");
    // An empty id lets the package choose one. The first relationship made here gets R2, not R1.
    EXPECT_EQ(package.createInternalRelationship(u"T", opcpkg::PartUri(u"/runs/A.json"), u"").getId(), u"R2");
    // A given id is taken as it is, and a second relationship to the same target is allowed.
    EXPECT_EQ(package.createInternalRelationship(u"T", opcpkg::PartUri(u"/runs/A.json"), u"Mine").getId(), u"Mine");
    // Ids must be unique within the package, even for different targets.
    EXPECT_EQ(kivtest::raisedId([&] { package.createInternalRelationship(u"T", opcpkg::PartUri(u"/x"), u"Mine"); }),
              "opcpkg:package:DuplicateRelationshipId");
    // Targets are held to the rules for part names, so a ".." segment is refused.
    EXPECT_EQ(kivtest::raisedId([&] { package.createInternalRelationship(u"T", opcpkg::PartUri(u"/../x"), u""); }),
              "opcpkg:package:InvalidPartName");
    package.close(true);
}

TEST_F(PackageTest, OperationsOutsideTheirModeAreRefused) {
    writePackage({{u"/a", "a", CompressionNormal}});
    opcpkg::Package package(name());
    // Before open the package has no mode at all, and even listing the parts is refused.
    EXPECT_EQ(kivtest::raisedId([&] { package.getParts(); }), "opcpkg:package:WrongMode");
    package.open(opcpkg::Package::ReadMode);
    EXPECT_EQ(kivtest::raisedId([&] {
                  package.createPart(opcpkg::PartName(u"/b"), opcpkg::ContentType(u"x"),
                                     opcpkg::PartStorageInfo(CompressionNone));
              }),
              "opcpkg:package:WrongMode");
    // The handle is kept beyond close below, to show that it then raises instead of reading from a
    // closed package.
    auto part = package.getPart(opcpkg::PartName(u"/a"));
    EXPECT_EQ(kivtest::raisedId([&] { part->getOutputStream(); }), "opcpkg:package:WrongMode");
    // An open package cannot be switched to another mode by opening it again.
    EXPECT_EQ(kivtest::raisedId([&] { package.open(opcpkg::Package::CreateMode); }), "opcpkg:package:WrongMode");
    package.close(false);
    EXPECT_EQ(kivtest::raisedId([&] { part->getInputStream(); }), "opcpkg:package:WrongMode");
}

// Adds a part to an existing package and checks that old parts and relationships survive the
// rewriting.
TEST_F(PackageTest, ModifyKeepsThePartsOfTheFileAndAddsNewOnes) {
    writePackage({{u"/old.bin", patterned(100000), CompressionNormal}});
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::ModifyMode);
        // Parts already in the file can be read while the package is open for changes, which the
        // later reading must not disturb.
        EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/old.bin"))), patterned(100000));
        // The duplicate check also covers names that come from the file, again without regard to
        // case.
        EXPECT_EQ(kivtest::raisedId([&] {
                      package.createPart(opcpkg::PartName(u"/OLD.bin"), opcpkg::ContentType(u"x"),
                                         opcpkg::PartStorageInfo(CompressionNone));
                  }),
                  "opcpkg:package:DuplicatePartName");
        auto part = package.createPart(opcpkg::PartName(u"/new.bin"), opcpkg::ContentType(u"y"),
                                       opcpkg::PartStorageInfo(CompressionNone));
        package.createInternalRelationship(u"T", opcpkg::PartUri(u"/new.bin"), u"");
        opcpkgtest::write(*part, "new");
        package.close(false);
    }
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    // The relationships of the file come first and the new one follows.
    EXPECT_EQ(targets(package, u"T"), (std::vector<std::u16string>{u"old.bin", u"new.bin"}));
    EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/old.bin"))), patterned(100000));
    EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/new.bin"))), "new");
}

TEST_F(PackageTest, CancelBeforeOrDuringCloseLeavesTheFileAsItWas) {
    // The text is no archive. It shows that create mode leaves an existing file untouched until
    // close succeeds.
    opcpkgtest::writeFile(path(), "the file before");
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::CreateMode);
        opcpkgtest::write(*package.createPart(opcpkg::PartName(u"/a"), opcpkg::ContentType(u"x"),
                                              opcpkg::PartStorageInfo(CompressionNormal)),
                          patterned(3 << 20));
        package.cancel();
        // Cancelling does not raise by itself; the next close reports it, and the package still
        // counts as closed afterwards.
        EXPECT_EQ(kivtest::raisedId([&] { package.close(false); }), "opcpkg:package:Cancelled");
        EXPECT_FALSE(package.isOpen());
    }
    EXPECT_EQ(opcpkgtest::readFile(path()), "the file before");

    // While the archive is being written: cancel as soon as its temporary
    // copy appears beside the file.
    opcpkg::Package package(name());
    package.open(opcpkg::Package::CreateMode);
    // 96 MiB of stored noise make the copy long enough to be cancelled midway. They also stay
    // below the 256 MiB bound, so the data need no spool file that the loop below could take for
    // the archive's temporary copy.
    const std::string bytes = noise(96 << 20);
    opcpkgtest::write(*package.createPart(opcpkg::PartName(u"/big"), opcpkg::ContentType(u"x"),
                                          opcpkg::PartStorageInfo(CompressionNone)),
                      bytes);
    std::string raised = kivtest::kNothingRaised;
    // The closing thread writes raised, and the test reads it only after join, so the string needs
    // no lock.
    std::thread closer([&] { raised = kivtest::raisedId([&] { package.close(false); }); });
    const auto folder = std::filesystem::path(path()).parent_path();
    // Any entry not called p.runpak must be the temporary copy, so nothing else may be put into
    // this folder.
    for (bool seen = false; !seen;) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            seen = seen || entry.path().filename() != "p.runpak";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Time is taken just before cancel, so the limit below covers the reaction of close and the
    // end of its thread.
    const auto cancelled = std::chrono::steady_clock::now();
    package.cancel();
    closer.join();
    // Well under the time the rest of the copy takes; the shared machine
    // allows no tighter bound here.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(raised, "opcpkg:package:Cancelled");
    EXPECT_EQ(opcpkgtest::readFile(path()), "the file before");
    // One entry is left, the old file: the cancelled close has removed its temporary copy.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// A file that is empty when the package closes is written in place; a
// cancelled close leaves it empty, with nothing beside it.
TEST_F(PackageTest, CancelWhileAnEmptyFileIsWrittenLeavesItEmpty) {
    // The test makes no file itself. The waiting loop calls file_size, which throws for a missing
    // file, so it counts on an empty file being there once the package is open.
    opcpkg::Package package(name());
    package.open(opcpkg::Package::CreateMode);
    // Large enough that close is still writing when the loop sees the first bytes and cancels.
    const std::string bytes = noise(96 << 20);
    opcpkgtest::write(*package.createPart(opcpkg::PartName(u"/big"), opcpkg::ContentType(u"x"),
                                          opcpkg::PartStorageInfo(CompressionNone)),
                      bytes);
    std::string raised = kivtest::kNothingRaised;
    std::thread closer([&] { raised = kivtest::raisedId([&] { package.close(false); }); });
    while (std::filesystem::file_size(path()) == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    package.cancel();
    // Only after the join may raised be read, and only then is the file's size final.
    closer.join();
    EXPECT_EQ(raised, "opcpkg:package:Cancelled");
    EXPECT_EQ(std::filesystem::file_size(path()), 0u);
    const auto folder = std::filesystem::path(path()).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// More items than the plain end record counts need the large-archive
// records; every part is still found, with its bytes.
TEST_F(PackageTest, MorePartsThanThePlainRecordsCountReadBack) {
    // The plain end record counts items in 16 bits, up to 65535; 70000 is beyond that.
    const int parts = 70000;
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::CreateMode);
        for (int i = 0; i < parts; ++i) {
            // Each part holds its own number as text, so a part found at the wrong place in the
            // archive gives itself away.
            const std::string n = std::to_string(i);
            // Odd numbers are stored and even ones deflated, so both kinds lie on either side of
            // the limit.
            opcpkgtest::write(
                *package.createPart(opcpkg::PartName(u"/" + opcpkgtest::u16(n)), opcpkg::ContentType(u"x"),
                                    opcpkg::PartStorageInfo(i % 2 ? CompressionNone : CompressionFastest)),
                n);
        }
        package.close(false);
    }
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    EXPECT_EQ(package.getParts().size(), static_cast<std::size_t>(parts) + 1);  // and the core properties
    // Takes the first two, the last, and those around 65535, where a count or index cut to 16 bits
    // would go wrong.
    for (int i : {0, 1, 65534, 65535, 65536, parts - 1}) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(readAll(*package.getPart(opcpkg::PartName(u"/" + opcpkgtest::u16(n)))), n);
    }
}

// Once bytes of a part are lost, the package must not become a file, even if later writes succeed.
TEST_F(PackageTest, AfterAFailedWriteCloseWritesNothing) {
    opcpkg::Package::setSpoolMemoryBound(0);  // every byte goes to the spool file
    // A folder of its own can be deleted during the test while the fixture's folder stays in
    // place.
    const auto folder = std::filesystem::path(path()).parent_path() / "sub";
    std::filesystem::create_directory(folder);
    const std::string file = (folder / "p.runpak").string();
    opcpkg::Package package(opcpkgtest::u16(file));
    package.open(opcpkg::Package::CreateMode);
    auto part = package.createPart(opcpkg::PartName(u"/a"), opcpkg::ContentType(u"x"),
                                   opcpkg::PartStorageInfo(CompressionNone));
    // The spool file cannot be made while the folder is gone.
    std::filesystem::remove_all(folder);
    // With a bound of 0 even these four bytes need the spool file, so the failure shows at the
    // write itself.
    EXPECT_EQ(kivtest::raisedId([&] { opcpkgtest::write(*part, "lost"); }), "opcpkg:package:WriteFailed");
    std::filesystem::create_directory(folder);
    // With the folder back this write goes through; it stands outside raisedId, so an exception
    // here would fail the test.
    opcpkgtest::write(*part, "kept");
    // The package remembers the earlier failure: without "lost" the part would be incomplete, so
    // close raises the same identifier.
    EXPECT_EQ(kivtest::raisedId([&] { package.close(false); }), "opcpkg:package:WriteFailed");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Runs copyStream in both directions, from a standard stream into a part and back, and checks the
// number of bytes it returns.
TEST_F(PackageTest, StreamsAdaptPartsAndCopy) {
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::CreateMode);
        auto part = package.createPart(opcpkg::PartName(u"/copy.bin"), opcpkg::ContentType(u"x"),
                                       opcpkg::PartStorageInfo(CompressionNormal));
        std::istringstream in(patterned(200000));
        EXPECT_EQ(opcpkg::copyStream(in, *part->getOutputStream()), 200000u);
        package.close(false);
    }
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    std::ostringstream out;
    // The temporary handle from getPart lives to the end of the full expression, so the stream
    // stays valid throughout the copy.
    EXPECT_EQ(opcpkg::copyStream(*package.getPart(opcpkg::PartName(u"/copy.bin"))->getInputStream(), out), 200000u);
    EXPECT_TRUE(out.str() == patterned(200000));
}

// Follows a session package from creation through modification to reading, with all access to the
// package going through DataExportFile.
TEST_F(PackageTest, DataExportFileWritesAndReadsASessionPackage) {
    std::u16string file = name("s.runpak");
    // Built from the class's own constant here and compared with the full literal text below, so a
    // change of the constant is noticed.
    const std::u16string type = runpak::DataExportFile::contentType + u"+json";
    {
        runpak::DataExportFile out(false);
        out.create(file, u"Kivmira");
        out.getPackageImpl()->open(1);
        out.modify(file);
        // The package is fetched after modify, so that the reference belongs to the object now in
        // use.
        opcpkg::Package& package = *out.getPackageImpl();
        package.open(2);
        auto part = package.createPart(opcpkg::PartName(u"/runs/kiv_run_data.json"), opcpkg::ContentType(type),
                                       opcpkg::PartStorageInfo(CompressionNormal));
        package.createInternalRelationship(u"KIVSessionRunDataRelType", part->getName().getURI(), u"");
        opcpkgtest::write(*part, "[]");
        package.close(false);
    }
    runpak::DataExportFile in(false);
    in.initReadPackage(file);
    in.modifyReadPackage(file);
    auto parts = in.getPartsByRelationshipType(u"KIVSessionRunDataRelType");
    // An ASSERT, because parts[0] below would be out of range for an empty list.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(readAll(*parts[0]), "[]");
    EXPECT_EQ(parts[0]->getContentType().toString(), u"application/vnd.kivstore.runpak+json");
    EXPECT_TRUE(in.getPartsByRelationshipType(u"KIVViewMetaDataRelType").empty());
    // The creator was given to create, before the package was modified, so finding it here shows
    // that modifying kept it.
    const std::string core = readAll(*in.getPackageImpl()->getPart(opcpkg::PartName(u"/docProps/core.xml")));
    EXPECT_NE(core.find("<dc:creator>Kivmira</dc:creator>"), std::string::npos);
    in.getPackageImpl()->close(false);
    // The package was closed directly, behind the DataExportFile's back; asking for parts opens it
    // again instead of raising.
    EXPECT_EQ(in.getPartsByRelationshipType(u"KIVSessionRunDataRelType").size(), 1u);  // opened again
    in.closePackage();
    // closePackage goes further than closing: the package object is gone and the pointer is null.
    EXPECT_EQ(in.getPackageImpl(), nullptr);
}

TEST_F(PackageTest, DataExportFileThrowsStandardExceptionsForFilesItCannotMakeOrRead) {
    // The folder "missing" does not exist, so neither making nor reading a file in it can work.
    std::u16string nowhere = name("missing/s.runpak");
    std::u16string notPackage = name("text.runpak");
    opcpkgtest::writeFile(path("text.runpak"), "not a zip");
    runpak::DataExportFile file(false);
    // The lambdas capture by reference and share one DataExportFile, so a failed call must leave
    // it fit for the next.
    const struct {
        std::function<void()> call;
        const char* id;
    } cases[] = {
        {[&] { file.create(nowhere, u"Kivmira"); }, "opcpkg:package:CannotOpen"},
        {[&] { file.initReadPackage(nowhere); }, "opcpkg:package:CannotOpen"},
        {[&] { file.modifyReadPackage(notPackage); }, "opcpkg:package:InvalidPackage"},
    };
    // Each call runs twice, once for its identifier and once for its base class, so it must fail
    // the same way again.
    for (const auto& c : cases) {
        EXPECT_EQ(kivtest::raisedId(c.call), c.id);
        EXPECT_THROW(c.call(), std::exception);
    }
}

}  // namespace

/*
 * Tests reading of parts when a thread of the package reads ahead of the caller. The fixture
 * writes parts both larger and smaller than the window kept ahead; the tests then read them in
 * various orders, rewind, close, drop or interrupt midway, and compare with the bytes written.
 * Damaged archives show that an error found ahead of time reaches the caller only at its place in
 * the stream. The last test swaps the file under an open package.
 */
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <cstdio>
#include <future>
#include <support/RaisedId.hpp>
#include <vector>

#include "PackageFixture.hpp"

namespace {

using opcpkg::CompressionFastest;
using opcpkg::CompressionNone;
using opcpkg::CompressionNormal;
using opcpkgtest::noise;
using opcpkgtest::patterned;
using opcpkgtest::ZipBuilder;

const std::string kCorrupt = "opcpkg:package:CorruptPart";

// Parts larger than the window the reading thread keeps ahead, of every
// compression, and small ones between them.
class ReadAheadTest : public ::testing::Test, public opcpkgtest::PackageFiles {
protected:
    // The tests use these by index, for instance parts[2] for /c.bin, so the order must stay. The
    // empty /d.bin sits between large parts, where the thread has to step over it.
    std::vector<Entry> entries() const {
        return {
            {u"/a.bin", noise(6 << 20, 3), CompressionNone},
            {u"/b.bin", "small", CompressionNormal},
            {u"/c.bin", patterned(9 << 20, 2), CompressionFastest},
            {u"/d.bin", std::string(), CompressionNormal},
            {u"/e.bin", noise(5 << 20, 9) + patterned(1 << 20), CompressionNormal},
        };
    }
    // The handle from getPart dies on return, so the reference relies on the package keeping the
    // part alive. Repeated calls must give the same stream at its current position, as the reading
    // loop below needs.
    opcpkg::PartInputStream& input(opcpkg::Package& package, const std::u16string& part) {
        return *package.getPart(opcpkg::PartName(part))->getInputStream();
    }
};

TEST_F(ReadAheadTest, PartsReadTogetherInAnyOrderGiveTheirOwnBytes) {
    const std::vector<Entry> parts = entries();
    writePackage(parts);
    // The pieces range from 7 bytes, far below a step, to 262145, so that a read has to join bytes
    // from two steps.
    const struct {
        const char* what;
        std::vector<std::size_t> order;  // parts read together, in turns
        std::size_t piece;
    } cases[] = {
        {"file order, one at a time", {0}, 1 << 16},
        {"all at once, backwards", {4, 3, 2, 1, 0}, 100000},
        {"two at once, the later first", {2, 0}, 7},
        {"every part, one byte more than a step", {0, 1, 2, 3, 4}, (256 << 10) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opcpkg::Package package(name());
        package.open(opcpkg::Package::ReadMode);
        std::vector<std::string> got(parts.size());
        std::vector<bool> done(parts.size(), false);
        std::vector<char> buffer(c.piece);
        // Each round takes one piece from every unfinished part; a round that finds them all done
        // ends the loop.
        for (bool any = true; any;) {
            any = false;
            for (const std::size_t k : c.order) {
                if (done[k]) continue;
                const std::size_t n = input(package, parts[k].name).read(buffer.data(), buffer.size());
                got[k].append(buffer.data(), n);
                // A short read means the end. /a.bin has 6291456 bytes, exactly 96 pieces of
                // 65536, so its end shows only in read 97, which returns 0.
                done[k] = n < buffer.size();
                any = true;
            }
        }
        for (const std::size_t k : c.order) EXPECT_TRUE(got[k] == parts[k].bytes) << "part " << k;
        // The parts not read together are read afterwards, one by one.
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (done[k]) continue;
            EXPECT_TRUE(opcpkgtest::readAll(*package.getPart(opcpkg::PartName(parts[k].name))) == parts[k].bytes);
        }
    }
}

TEST_F(ReadAheadTest, RewindingOrClosingMidPartLetsTheThreadGo) {
    const std::vector<Entry> parts = entries();
    writePackage(parts);
    char buffer[1000];
    {
        opcpkg::Package package(name());
        package.open(opcpkg::Package::ReadMode);
        opcpkg::PartInputStream& c = input(package, u"/c.bin");
        ASSERT_EQ(c.read(buffer, sizeof buffer), sizeof buffer);
        // Without the rewind the comparison below would miss the first 1000 bytes.
        c.rewind();
        EXPECT_TRUE(opcpkgtest::readAll(*package.getPart(opcpkg::PartName(u"/c.bin"))) == parts[2].bytes);
        // Part way into a part, with the following ones guessed: closing
        // stops the thread, and the handles left see a closed package.
        std::shared_ptr<opcpkg::Part> a = package.getPart(opcpkg::PartName(u"/a.bin"));
        // The shared handle outlives close, so the read after it must raise and not wait for a
        // thread that has stopped.
        ASSERT_EQ(a->getInputStream()->read(buffer, sizeof buffer), sizeof buffer);
        package.close(false);
        EXPECT_EQ(kivtest::raisedId([&] { a->getInputStream()->read(buffer, sizeof buffer); }),
                  "opcpkg:package:WrongMode");
    }
    {
        // A package dropped while it reads, without close.
        opcpkg::Package package(name());
        package.open(opcpkg::Package::ReadMode);
        ASSERT_EQ(input(package, u"/e.bin").read(buffer, sizeof buffer), sizeof buffer);
    }
    // The file is whole and free: a writer replaces it.
    writePackage({{u"/b.bin", "again", CompressionNormal}});
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    EXPECT_EQ(opcpkgtest::readAll(*package.getPart(opcpkg::PartName(u"/b.bin"))), "again");
}

TEST_F(ReadAheadTest, AFailedCheckReachesTheReaderAfterTheGoodBytes) {
    // A good part, then parts the thread reads ahead of the reader: a bad
    // CRC and a part yielding more than its declared size.
    ZipBuilder::Item badCrc{"crc.bin", patterned(300000), true, std::nullopt, 12345u, std::nullopt};
    // Declares 200000 bytes but holds 300000: the first 200000 are handed out, and only the read
    // after them fails.
    ZipBuilder::Item tooLong{"long.bin", patterned(300000), true, 200000u, std::nullopt, std::nullopt};
    ZipBuilder()
        .addPackageItems({"good.bin", "crc.bin", "long.bin"})
        .add("good.bin", noise(100000))
        .add(badCrc)
        .add(tooLong)
        .write(path());
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    EXPECT_TRUE(opcpkgtest::readAll(*package.getPart(opcpkg::PartName(u"/good.bin"))) == noise(100000));
    // A wrong CRC can be known only after the last byte, so all 300000 bytes stay readable; the
    // part that is too long stops at its declared size.
    const struct {
        const char* what;
        const char16_t* part;
        std::size_t readable;  // bytes read before the failure
    } cases[] = {{"bad CRC", u"/crc.bin", 300000}, {"too long", u"/long.bin", 200000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opcpkg::PartInputStream& in = input(package, c.part);
        std::vector<char> buffer(c.readable);
        // Asks for exactly the good bytes, so this read must succeed although the failure may
        // already be known to the thread.
        EXPECT_EQ(in.read(buffer.data(), buffer.size()), c.readable);
        EXPECT_EQ(kivtest::raisedId([&] { in.read(buffer.data(), 1); }), kCorrupt);
        // The part stays failed until rewound.
        EXPECT_EQ(kivtest::raisedId([&] { in.read(buffer.data(), 1); }), kCorrupt);
        // Rewinding clears the failure, and the same good bytes come again.
        in.rewind();
        EXPECT_EQ(in.read(buffer.data(), buffer.size()), c.readable);
    }
}

TEST_F(ReadAheadTest, AnInterruptedReaderStopsAndAnotherGoesOn) {
    const std::vector<Entry> parts = entries();
    writePackage(parts);
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    opcpkg::PartInputStream& in = input(package, u"/c.bin");
    std::vector<char> buffer(1 << 20);
    // Takes the first of 9 MiB, so the interrupted read falls in the middle of the part.
    const std::size_t before = in.read(buffer.data(), buffer.size());
    std::string rest(buffer.data(), before);
    // The thread is asked to stop before it reads.
    std::promise<void> asked;
    bool interrupted = false;
    boost::thread reader([&] {
        // Waiting on a std::future is no interruption point for boost, so the request is still
        // pending when read is called, and read itself has to answer it.
        asked.get_future().wait();
        try {
            in.read(buffer.data(), buffer.size());
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    reader.interrupt();
    // Released only after interrupt(), so the read cannot start before the request is made.
    asked.set_value();
    // The join makes the plain bool readable here without a lock.
    reader.join();
    EXPECT_TRUE(interrupted);
    // The stream goes on where it was, from a thread not asked to stop.
    for (;;) {
        // If the interrupted read had used up any bytes, they would be missing from rest and the
        // comparison would fail.
        const std::size_t n = in.read(buffer.data(), buffer.size());
        rest.append(buffer.data(), n);
        if (n < buffer.size()) break;
    }
    EXPECT_TRUE(rest == parts[2].bytes);
}

TEST_F(ReadAheadTest, AFileReplacedAfterOpenIsStillReadAsOpened) {
    const std::vector<Entry> parts = entries();
    writePackage(parts);
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    writePackage({{u"/a.bin", "other", CompressionNone}}, u"T", "q.runpak");
    // The rename puts the new file in the old one's place under the same path. Had the package
    // opened the path again, /a.bin would read "other" and the remaining parts would be missing.
    ASSERT_EQ(std::rename(path("q.runpak").c_str(), path().c_str()), 0);
    for (const Entry& e : parts) {
        EXPECT_TRUE(opcpkgtest::readAll(*package.getPart(opcpkg::PartName(e.name))) == e.bytes);
    }
}

}  // namespace

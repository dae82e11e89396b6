/*
 * Checks RunpakIOStream, which reads and writes package parts by number. The usual path is to
 * create streams, activate them by name to get indexes, and write; then the package is closed and
 * reopened, and a new stream object reloads, activates and reads. Reads and writes take positions
 * in the active list, not the numbers createStream returns. A stream object holds a raw pointer to
 * its package, so it must not be used once reopen() has replaced that package.
 */
#include "kivstore/runpak/SessionStreams.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <opcpkg/Package.hpp>
#include <opcpkg/Part.hpp>
#include <runpak/DataExportFile.hpp>
#include <string>
#include <vector>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace kivtest {
namespace {

using kiv::RunpakIOStream;

// The value has to be a list of strings, even for a single type; createStream refuses a plain
// string or an empty list.
kiv::StreamProperties linkedAs(const std::string& type) {
    kiv::StreamProperties p;
    p["RelationshipType"] = std::vector<std::string>{type};
    return p;
}

// The relationship type that reloadStreams looks for. Parts linked by another type cannot be
// activated after a reload.
const kiv::StreamProperties kChunkPart = linkedAs("KIVSessionSignalsChunkRelType");

// A package of the test's own folder, open for writing.
class SessionStreams : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = (dir_.path() / "streams.runpak").u16string();
        package_ = std::make_unique<opcpkg::Package>(file_, u"tests");
        package_->open(opcpkg::Package::CreateMode);
    }

    // Closes the package written and opens it for reading.
    void reopen() {
        // Closing comes first because the new Package is built on the same path before the old one
        // is destroyed. Pointers and references to the old package are dead after this.
        package_->close(false);
        package_ = std::make_unique<opcpkg::Package>(file_);
        package_->open(opcpkg::Package::ReadMode);
    }

    // The four-byte buffer forces several calls for longer content: "data+" arrives as 4 bytes,
    // then 1, then 0 ends the loop. An index outside the active list gives 0 at once and so an
    // empty string.
    std::string read(RunpakIOStream& s, std::int32_t index) {
        std::string out;
        char buffer[4];
        for (std::uint64_t n; (n = s.readStream(index, buffer, sizeof buffer)) != 0;) out.append(buffer, n);
        return out;
    }

    void write(RunpakIOStream& s, std::int32_t index, const std::string& bytes) {
        s.writeStream(index, bytes.data(), bytes.size());
    }

    opcpkg::Package& package() { return *package_; }

    // Declared first and so destroyed last, after the package that has its file in this folder.
    TempDir dir_;
    std::u16string file_;
    std::unique_ptr<opcpkg::Package> package_;
};

TEST_F(SessionStreams, StreamsAreWrittenByActiveIndexAndReadBackByName) {
    {
        RunpakIOStream s(&package());
        EXPECT_EQ(s.createStream("/chunks/a.time", kChunkPart, opcpkg::CompressionNone), 0);
        EXPECT_EQ(s.createStream("/chunks/a.data", kChunkPart, opcpkg::CompressionFastest), 1);
        std::vector<std::int32_t> indexes;
        // Activated in the opposite order to creation, so index 0 is now a.data although
        // createStream gave it 1. Mixing up the two numberings would swap the contents.
        s.setActiveStreams({"/chunks/a.data", "/chunks/a.time"}, indexes);
        EXPECT_EQ(indexes, (std::vector<std::int32_t>{0, 1}));
        write(s, 0, "data");
        write(s, 1, "time");
        // Returning to index 0 after writing to 1 must append, which gives "data+" when read back.
        write(s, 0, "+");
        s.flushStream(0);
        s.flushStream(1);
    }
    const std::shared_ptr<opcpkg::Part> part = package().getPart(opcpkg::PartName(u"/chunks/a.data"));
    EXPECT_EQ(part->getContentType().toString(), runpak::DataExportFile::contentType + u"+bin");
    EXPECT_EQ(part->getCompressionType(), opcpkg::CompressionFastest);
    reopen();

    RunpakIOStream s(&package());
    s.reserveStreams(2);
    s.reloadStreams();
    std::vector<std::int32_t> indexes;
    // The order is swapped once more, so the contents can match only if streams are found by name.
    s.setActiveStreams({"/chunks/a.time", "/chunks/a.data"}, indexes);
    ASSERT_EQ(indexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(read(s, 0), "time");
    EXPECT_EQ(read(s, 1), "data+");
    EXPECT_EQ(package().getRelationshipsByType(u"KIVSessionSignalsChunkRelType").size(), 2u);
}

TEST_F(SessionStreams, UnknownNamesAndIndexesOutsideTheActiveListDoNothing) {
    RunpakIOStream s(&package());
    // The number createStream gives addresses all streams, not the active list.
    const std::int32_t made = s.createStream("/chunks/a.time", kChunkPart, opcpkg::CompressionNormal);
    // The number is 0, but nothing has been activated yet, so it lies outside the empty active
    // list and the bytes are dropped without an error.
    write(s, made, "lost");
    s.flushStream(made);
    char buffer[8];
    EXPECT_EQ(s.readStream(made, buffer, sizeof buffer), 0u);

    std::vector<std::int32_t> indexes = {9};
    // An unknown name gives -1 and takes up no position, so the repeated a.time gets 1, not 2.
    s.setActiveStreams({"/chunks/a.time", "/chunks/none", "/chunks/a.time"}, indexes);
    // Appended to what the caller had.
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{9, 0, -1, 1}));
    // The active list has two entries, so these are the nearest indexes outside it on either side.
    for (const std::int32_t bad : {-1, 2}) {
        write(s, bad, "lost");
        s.cacheOutputStream(bad);
    }
    reopen();
    RunpakIOStream r(&package());
    r.reloadStreams();
    std::vector<std::int32_t> again;
    r.setActiveStreams({"/chunks/a.time"}, again);
    // Shows that none of the dropped writes reached the part.
    EXPECT_EQ(read(r, again.at(0)), "");
}

TEST_F(SessionStreams, ACachedOutputTakesTheWritesOfEveryValidIndex) {
    RunpakIOStream s(&package());
    s.createStream("/chunks/a.time", kChunkPart, opcpkg::CompressionNormal);
    s.createStream("/chunks/a.data", kChunkPart, opcpkg::CompressionNormal);
    std::vector<std::int32_t> indexes;
    s.setActiveStreams({"/chunks/a.time", "/chunks/a.data"}, indexes);
    // From here until the reset, writes go to the stream at index 0 whatever valid index they
    // name: "one", sent to 1, lands in a.time, and after the reset "two" lands in a.data.
    s.cacheOutputStream(0);
    write(s, 1, "one");
    s.resetCachedStreams();
    write(s, 1, "two");
    reopen();

    RunpakIOStream r(&package());
    r.reloadStreams();
    // Needed because setActiveStreams appends; old entries would otherwise stay in front.
    indexes.clear();
    r.setActiveStreams({"/chunks/a.time", "/chunks/a.data"}, indexes);
    EXPECT_EQ(read(r, 0), "one");
    EXPECT_EQ(read(r, 1), "two");
}

TEST_F(SessionStreams, CachedInputsServeTheActiveIndexesThatWereFound) {
    {
        RunpakIOStream s(&package());
        for (const char* name : {"/chunks/a.time", "/chunks/b.time"}) {
            s.createStream(name, kChunkPart, opcpkg::CompressionNone);
            // A new vector for each name, so its first element is the index just handed out.
            std::vector<std::int32_t> one;
            s.setActiveStreams({name}, one);
            // Each part holds its own name, so a read shows which part it came from.
            write(s, one[0], name);
        }
    }
    reopen();
    RunpakIOStream r(&package());
    r.reloadStreams();
    std::vector<std::int32_t> indexes;
    r.setActiveStreams({"/chunks/b.time", "/chunks/none", "/chunks/a.time"}, indexes);
    ASSERT_EQ(indexes, (std::vector<std::int32_t>{0, -1, 1}));
    // The -1 in the list must be passed over without shifting the others: 0 and 1 still serve
    // b.time and a.time, and 2 has nothing to read.
    r.cacheInputStreams(indexes);
    EXPECT_EQ(read(r, 0), "/chunks/b.time");
    EXPECT_EQ(read(r, 1), "/chunks/a.time");
    EXPECT_EQ(read(r, 2), "");
}

TEST_F(SessionStreams, AFailingReadRaisesInsteadOfEndingTheStream) {
    const std::string marker = "bytes of a stored part";
    {
        RunpakIOStream s(&package());
        // Stored without compression so that the marker appears literally in the file and can be
        // found there.
        s.createStream("/chunks/a.time", kChunkPart, opcpkg::CompressionNone);
        std::vector<std::int32_t> indexes;
        s.setActiveStreams({"/chunks/a.time"}, indexes);
        write(s, 0, marker);
    }
    package_->close(false);
    // One byte of the stored part changed: its CRC no longer matches.
    std::string bytes;
    {
        std::ifstream in(dir_.path() / "streams.runpak", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Swaps one letter for another, so sizes and offsets in the archive stay valid and only the
    // checksum disagrees.
    bytes[at] = 'B';
    std::ofstream(dir_.path() / "streams.runpak", std::ios::binary | std::ios::trunc) << bytes;
    package_ = std::make_unique<opcpkg::Package>(file_);
    package_->open(opcpkg::Package::ReadMode);

    RunpakIOStream r(&package());
    r.reloadStreams();
    std::vector<std::int32_t> indexes;
    r.setActiveStreams({"/chunks/a.time"}, indexes);
    // If the failure came back as 0 bytes, the read loop would take a damaged part for one that
    // had simply ended.
    EXPECT_EQ(raisedId([&] { read(r, 0); }), "opcpkg:package:CorruptPart");
}

TEST_F(SessionStreams, AStreamWithoutARelationshipTypeIsRefusedBeforeAPartIsMade) {
    RunpakIOStream s(&package());
    // Together with an empty property set these give three refusals: no entry, an entry of the
    // wrong type, and a list with nothing in it.
    kiv::StreamProperties notAList, emptyList;
    notAList["RelationshipType"] = std::string("KIVSessionSignalsChunkRelType");
    emptyList["RelationshipType"] = std::vector<std::string>{};
    for (const kiv::StreamProperties& properties : {kiv::StreamProperties(), notAList, emptyList})
        EXPECT_EQ(raisedId([&] { s.createStream("/chunks/a.time", properties, opcpkg::CompressionNone); }),
                  "kivstore:kvr:InternalError");
    // The check comes before the part is created, so a refused call leaves nothing behind in the
    // package.
    EXPECT_FALSE(package().hasPart(opcpkg::PartName(u"/chunks/a.time")));
}

// The fallback is silent, unlike the refusal of a missing relationship type.
TEST_F(SessionStreams, AnUnknownCompressionGivesNormalCompression) {
    RunpakIOStream s(&package());
    s.createStream("/chunks/a.time", kChunkPart, static_cast<opcpkg::CompressionType>(5));
    EXPECT_EQ(package().getPart(opcpkg::PartName(u"/chunks/a.time"))->getCompressionType(), opcpkg::CompressionNormal);
}

TEST_F(SessionStreams, OnlyChunkPartsAreReloadedButEveryPartIsKnown) {
    {
        RunpakIOStream s(&package());
        s.createStream("/runs/r.json", linkedAs("KIVSessionSignalsDataRelType"), opcpkg::CompressionNone);
    }
    reopen();
    RunpakIOStream r(&package());
    r.reloadStreams();
    std::vector<std::int32_t> indexes;
    // The part is in the package but is not a chunk, so activation answers -1 while hasStream
    // still finds it.
    r.setActiveStreams({"/runs/r.json"}, indexes);
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{-1}));
    EXPECT_TRUE(r.hasStream("/runs/r.json"));
    EXPECT_FALSE(r.hasStream("/chunks/none"));
}

TEST_F(SessionStreams, APartStreamWritesToItsPartWhateverTheIndex) {
    const std::shared_ptr<opcpkg::Part> part =
        package().createPart(opcpkg::PartName(u"/runs/r.json"), opcpkg::ContentType(u"x+json"),
                             opcpkg::PartStorageInfo(opcpkg::CompressionNone));
    {
        // Built on a single part, the stream has no active list: -1, 3 and the cached 7 change
        // nothing, and both writes go to that part in call order. The scope ends its use before
        // the package is replaced.
        RunpakIOStream s(part.get());
        write(s, -1, "[");
        s.cacheOutputStream(7);
        write(s, 3, "]");
        s.flushStream(-1);
        s.resetCachedStreams();
    }
    reopen();
    opcpkg::PartInputStream* in = package().getPart(opcpkg::PartName(u"/runs/r.json"))->getInputStream();
    char buffer[8];
    // Both arguments are evaluated before the string copies the buffer, so read() has filled it by
    // then and its result gives the length.
    EXPECT_EQ(std::string(buffer, in->read(buffer, sizeof buffer)), "[]");
}

}  // namespace
}  // namespace kivtest

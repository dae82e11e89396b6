#include <gtest/gtest.h>

#include <string>
#include <support/RaisedId.hpp>
#include <vector>

#include "PackageFixture.hpp"

namespace {

using opcpkg::CompressionFastest;
using opcpkg::CompressionNone;
using opcpkg::CompressionNormal;
using opcpkgtest::patterned;
using opcpkgtest::readAll;

// One write of a part: its bytes, whether they are handed over, and whether
// a flush follows.
struct Step {
    std::size_t size;
    bool owned;
    bool flush;
};

class OwnedWrites : public ::testing::Test, public opcpkgtest::PackageFiles {
protected:
    // A package of one part written step by step; with owned false every
    // step copies. Returns the part's bytes.
    std::string writePart(const std::string& file, opcpkg::CompressionType compression, const std::vector<Step>& steps,
                          bool owned) {
        std::string all;
        opcpkg::Package package(name(file), u"Kivmira");
        package.open(opcpkg::Package::CreateMode);
        auto part = package.createPart(opcpkg::PartName(u"/p.bin"), opcpkg::ContentType(u"application/x+bin"),
                                       opcpkg::PartStorageInfo(compression));
        package.createInternalRelationship(u"T", opcpkg::PartUri(u"/p.bin"), u"");
        opcpkg::PartOutputStream& out = *part->getOutputStream();
        unsigned seed = 1;
        for (const Step& step : steps) {
            const std::string bytes = patterned(step.size, seed++);
            all += bytes;
            if (owned && step.owned) {
                out.writeOwned(std::vector<char>(bytes.begin(), bytes.end()));
            } else {
                out.write(bytes.data(), bytes.size());
            }
            if (step.flush) out.flush();
        }
        package.close(false);
        return all;
    }
};

// Bytes handed over go into the file exactly as copied bytes would: the same
// blocks, so the same size, and the same bytes read back.
TEST_F(OwnedWrites, HandedOverBytesGiveTheArchiveCopiedBytesGive) {
    constexpr std::size_t kBlock = 1 << 20;
    const std::vector<std::vector<Step>> cases = {
        {{100 << 10, true, true}},                                          // one small block
        {{kBlock, true, false}},                                            // exactly one block
        {{kBlock + 1, true, false}},                                        // more than a block: copied
        {{10, false, false}, {100 << 10, true, true}},                      // after gathered bytes: copied
        {{100 << 10, true, false}, {2 << 20, false, false}},                // a block begun, then grown
        {{100 << 10, true, true}, {100 << 10, true, true}},                 // two blocks in turn
        {{0, true, false}, {30 << 10, true, true}, {50 << 10, true, true}}  // empty, then below a flush
    };
    for (const opcpkg::CompressionType compression : {CompressionNone, CompressionNormal, CompressionFastest}) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << ", case " << i);
            const std::string copied = writePart("copied.runpak", compression, cases[i], false);
            const std::string owned = writePart("owned.runpak", compression, cases[i], true);
            EXPECT_EQ(opcpkgtest::readFile(path("owned.runpak")).size(),
                      opcpkgtest::readFile(path("copied.runpak")).size());
            opcpkg::Package package(name("owned.runpak"));
            package.open(opcpkg::Package::ReadMode);
            EXPECT_TRUE(readAll(*package.getPart(opcpkg::PartName(u"/p.bin"))) == owned);
            EXPECT_EQ(owned, copied);
        }
    }
}

TEST_F(OwnedWrites, AreRefusedOutsideAWritablePackage) {
    opcpkg::Package package(name(), u"Kivmira");
    package.open(opcpkg::Package::CreateMode);
    auto part = package.createPart(opcpkg::PartName(u"/p.bin"), opcpkg::ContentType(u"application/x+bin"),
                                   opcpkg::PartStorageInfo(CompressionNormal));
    opcpkg::PartOutputStream* out = part->getOutputStream();
    package.close(false);
    EXPECT_EQ(kivtest::raisedId([&] { out->writeOwned(std::vector<char>(10, 'x')); }), "opcpkg:package:WrongMode");
}

}  // namespace

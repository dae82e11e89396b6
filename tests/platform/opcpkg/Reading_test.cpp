/*
 * Builds small zip packages on disk and checks what opening and reading them raises. A ZipBuilder
 * writes the file at the fixture's path, a Package made from the fixture's name reads it back, and
 * failures are compared as error id strings. Faults that show in the names, the XML or the headers
 * are expected when the package opens, while bytes that disagree with their declared size or
 * checksum are expected only when the part is read. The case tables therefore keep the outcome of
 * opening apart from the outcome of reading.
 */
#include <gtest/gtest.h>

#include <functional>
#include <runpak/DataExportFile.hpp>
#include <support/RaisedId.hpp>

#include "PackageFixture.hpp"

namespace {

using opcpkgtest::ZipBuilder;

class ReadingTest : public ::testing::Test, public opcpkgtest::PackageFiles {
protected:
    // What opening the file raises, and then what reading part "p.bin" to
    // its end raises.
    std::pair<std::string, std::string> openAndRead(const ZipBuilder& zip) {
        zip.write(path());
        opcpkg::Package package(name());
        const std::string opened = kivtest::raisedId([&] { package.open(opcpkg::Package::ReadMode); });
        // A package that did not open has no part to ask for. The second result is then the empty
        // string, which the size cases expect beside kInvalid.
        if (opened != kivtest::kNothingRaised) return {opened, ""};
        // Looking up the part happens inside the caught call too, so an error raised by getPart is
        // reported as a reading error.
        return {opened, kivtest::raisedId([&] { opcpkgtest::readAll(*package.getPart(opcpkg::PartName(u"/p.bin"))); })};
    }
};

// One package that must be refused at opening, with the label that a failed expectation prints.
struct Refusal {
    const char* what;
    // A factory, so the builder is made only when its case runs and shares nothing with the other
    // cases.
    std::function<ZipBuilder()> zip;
};

const std::string kOk = kivtest::kNothingRaised;
const std::string kInvalid = "opcpkg:package:InvalidPackage";
const std::string kCorrupt = "opcpkg:package:CorruptPart";

// Only the outcome of opening is checked, so the packages need no part p.bin: the refusal has to
// come before any part is asked for.
TEST_F(ReadingTest, RefusesNamesAndTargetsThatLeaveThePackage) {
    // The cases "no content types" and "not XML" leave out addPackageItems, so the item
    // [Content_Types].xml is absent in one and cut off in its first tag in the other.
    const std::vector<Refusal> cases = {
        {"absolute item", [] { return ZipBuilder().addPackageItems({}).add("/abs.bin", "x"); }},
        {"backslash", [] { return ZipBuilder().addPackageItems({}).add("a\\b.bin", "x"); }},
        {"dot-dot segment", [] { return ZipBuilder().addPackageItems({}).add("a/../b.bin", "x"); }},
        {"dot segment", [] { return ZipBuilder().addPackageItems({}).add("./b.bin", "x"); }},
        {"letter-case twin", [] { return ZipBuilder().addPackageItems({}).add("A.bin", "x").add("a.bin", "y"); }},
        {"broken percent-encoding", [] { return ZipBuilder().addPackageItems({}).add("a%zz.bin", "x"); }},
        {"DOCTYPE", [] { return ZipBuilder().addPackageItems({}, "<!DOCTYPE Types [<!ENTITY e \"x\">]>"); }},
        {"no content types", [] { return ZipBuilder().add("p.bin", "x"); }},
        {"target above the root",
         [] {
             // Targets of package relationships are resolved from the root, so a single ".."
             // already points outside the package.
             return ZipBuilder().addPackageItems({}, "", "<Relationship Id=\"X\" Type=\"T\" Target=\"../p.bin\"/>");
         }},
        {"target with a scheme",
         [] {
             return ZipBuilder().addPackageItems({}, "",
                                                 "<Relationship Id=\"X\" Type=\"T\" Target=\"file:///etc/passwd\"/>");
         }},
        {"external target",
         [] {
             // The target by itself is an ordinary part name; the external mode alone has to cause
             // the refusal.
             return ZipBuilder().addPackageItems(
                 {}, "", "<Relationship Id=\"X\" Type=\"T\" Target=\"p.bin\" TargetMode=\"External\"/>");
         }},
        {"not XML", [] { return ZipBuilder().add("[Content_Types].xml", "<Types"); }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openAndRead(c.zip()).first, kInvalid);
    }
    // A file that is no zip gives the same id as a malformed package, so a caller has one id to
    // handle for both.
    opcpkgtest::writeFile(path(), "no zip at all");
    opcpkg::Package package(name());
    EXPECT_EQ(kivtest::raisedId([&] { package.open(opcpkg::Package::ReadMode); }), kInvalid);
}

// The item name matches whatever its letter case, but two names that differ in case alone count as
// the same item twice and are refused.
TEST_F(ReadingTest, TheContentTypesItemIsFoundInAnyLetterCaseOnce) {
    const std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"bin\" ContentType=\"application/x-bin\"/></Types>";
    const struct {
        std::vector<std::string> names;
        std::string opened;
    } cases[] = {
        {{"[content_types].XML"}, kOk},
        {{"[Content_Types].xml", "[CONTENT_TYPES].xml"}, kInvalid},
        // Same length, one letter that is no case twin: not the item.
        {{"[Content_Types].xm_"}, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        ZipBuilder zip;
        // Each name gets the same valid XML, so the outcome depends on the names alone.
        for (const std::string& name : c.names) zip.add(name, types);
        zip.add("p.bin", "bytes");
        EXPECT_EQ(openAndRead(zip).first, c.opened);
        // Only the accepted spelling goes on. The type found for p.bin can come only from the
        // Default entry in that item, which shows that the item was read and not merely tolerated.
        if (c.opened != kOk) continue;
        opcpkg::Package package(name());
        package.open(opcpkg::Package::ReadMode);
        EXPECT_EQ(package.getPart(opcpkg::PartName(u"/p.bin"))->getContentType().toString(), u"application/x-bin");
    }
}

// A name that ends in a point has nothing after it to match the Default entry for "bin", so its
// type has to come from the Override. The part p.bin has no Override and takes the Default.
TEST_F(ReadingTest, AcceptsAFinalPointAndAnyBaseContentType) {
    ZipBuilder zip;
    zip.add("runs/kiv_external_signal7.", "ext").add("p.bin", "bytes");
    zip.add("[Content_Types].xml",
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"bin\" ContentType=\"application/vnd.other.version+bin\"/>"
            "<Override PartName=\"/runs/kiv_external_signal7.\" ContentType=\"application/vnd.other.version+\"/>"
            "</Types>");
    zip.add("_rels/.rels",
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"a\" Type=\"Ext\" Target=\"runs/kiv_external_signal7.\"/>"
            "<Relationship Id=\"b\" Type=\"Bin\" Target=\"/p.bin\"/></Relationships>");
    zip.write(path());
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    const auto ext = package.getRelationshipsByType(u"Ext");
    ASSERT_EQ(ext.size(), 1u);
    // The target comes back as it was written, relative and without a leading slash, and a
    // PartName made from it still finds the part.
    EXPECT_EQ(ext[0].getTarget().toString(), u"runs/kiv_external_signal7.");
    auto part = package.getPart(opcpkg::PartName(ext[0].getTarget()));
    EXPECT_EQ(part->getContentType().toString(), u"application/vnd.other.version+");
    EXPECT_EQ(opcpkgtest::readAll(*part), "ext");
    EXPECT_EQ(package.getPart(opcpkg::PartName(u"/p.bin"))->getContentType().toString(),
              u"application/vnd.other.version+bin");
}

// A relationship may name a part that the package does not hold; looking up parts by type skips it
// instead of failing.
TEST_F(ReadingTest, PartsByTypeLeaveOutLinksToNoPart) {
    ZipBuilder()
        .addPackageItems({"p.bin"}, "", "<Relationship Id=\"X\" Type=\"T\" Target=\"/missing.bin\"/>")
        .add("p.bin", "bytes")
        .write(path());
    std::u16string file = name();
    runpak::DataExportFile in(false);
    in.initReadPackage(file);
    in.modifyReadPackage(file);
    // Both relationships of the type are still listed, the dangling one included. Only the lookup
    // of parts below drops it, and it leaves no null entry behind.
    EXPECT_EQ(in.getPackageImpl()->getRelationshipsByType(u"T").size(), 2u);
    const auto parts = in.getPartsByRelationshipType(u"T");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->getName().toString(), u"/p.bin");
}

// An item together with what openAndRead must give for it, in the order of its pair.
struct SizeCase {
    const char* what;
    ZipBuilder::Item item;
    std::string atOpen;
    std::string atRead;
};

// The sound item that the size cases start from. Its 100000 bytes are the measure for the declared
// sizes there: 99999 is one too few and 100001 one too many.
ZipBuilder::Item item(bool deflate) {
    ZipBuilder::Item i;
    i.name = "p.bin";
    i.bytes = opcpkgtest::patterned(100000);
    i.deflate = deflate;
    return i;
}

// Applies one change to a fresh sound item, so that each faulty case has a single wrong field and
// its outcome can be put down to that field.
template <class Change>
ZipBuilder::Item changed(bool deflate, Change change) {
    ZipBuilder::Item i = item(deflate);
    change(i);
    return i;
}

// Opening catches what the headers alone disprove. A stored item must have two equal sizes, a
// compressed size of 1 GiB cannot fit in this file, and deflate expands at most about 1032 times,
// so some 100000 compressed bytes yield about 103 million and never 4000000000. A declared 5000 or
// 100001 is possible, so only reading to the end can disprove it.
TEST_F(ReadingTest, SizesAndChecksumsAreHeldToWhatTheHeadersDeclare) {
    const std::vector<SizeCase> cases = {
        {"stored, as declared", item(false), kOk, kOk},
        {"deflated, as declared", item(true), kOk, kOk},
        {"stored, two sizes", changed(false, [](auto& i) { i.declaredSize = 99999; }), kInvalid, ""},
        {"compressed size beyond the file", changed(true, [](auto& i) { i.declaredCompSize = 1u << 30; }), kInvalid,
         ""},
        {"more than deflate can expand to", changed(true, [](auto& i) { i.declaredSize = 4000000000u; }), kInvalid, ""},
        {"deflated, yields more than declared", changed(true, [](auto& i) { i.declaredSize = 5000; }), kOk, kCorrupt},
        {"deflated, yields less than declared", changed(true, [](auto& i) { i.declaredSize = 100001; }), kOk, kCorrupt},
        {"stored, bad CRC", changed(false, [](auto& i) { i.declaredCrc = 12345; }), kOk, kCorrupt},
        {"deflated, bad CRC", changed(true, [](auto& i) { i.declaredCrc = 12345; }), kOk, kCorrupt},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = openAndRead(ZipBuilder().addPackageItems({"p.bin"}).add(c.item));
        EXPECT_EQ(result.first, c.atOpen);
        EXPECT_EQ(result.second, c.atRead);
    }
}

// The excess is noticed as soon as the declared size is passed, not after all 100000 bytes have
// been unpacked.
TEST_F(ReadingTest, APartRunningPastItsSizeFailsBeforeItsEnd) {
    ZipBuilder::Item i = item(true);
    i.declaredSize = 5000;
    ZipBuilder().addPackageItems({"p.bin"}).add(i).write(path());
    opcpkg::Package package(name());
    package.open(opcpkg::Package::ReadMode);
    opcpkg::PartInputStream& in = *package.getPart(opcpkg::PartName(u"/p.bin"))->getInputStream();
    char buffer[4000];
    // The first 4000 bytes lie within the declared 5000 and are delivered. The next read reaches
    // past the remaining 1000 and must raise.
    EXPECT_EQ(in.read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(kivtest::raisedId([&] { in.read(buffer, sizeof buffer); }), kCorrupt);
}

}  // namespace

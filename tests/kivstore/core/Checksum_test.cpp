/*
 * Pins down which bytes of an array value go into its MD5 checksum and how the digest is written
 * as text. Most tests build the expected byte stream by hand with Bytes, digest it and compare the
 * text with the one Checksum gives; others compare the texts of two values directly. A value feeds
 * a 32-bit class code and then its contents, and containers repeat this for what they hold. The
 * later tests use objects of registered classes, which feed an element count, names and property
 * values, and stop at an object already being digested.
 */
#include "kivstore/core/Checksum.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hcs/hcs.hpp>
#include <hk/hk_md5ChecksumRec.hpp>
#include <hostarray/hx.hpp>
#include <pnsv/strings.hpp>

#include "support/HostDescriptions.hpp"
#include "support/NodeClass.hpp"

namespace {

using Array = std::unique_ptr<hxArray, THxArrayDeleter>;
using kivtest::NodeData;
using kivtest::nodeClass;
using kivtest::TestClass;
using kivtest::TestPackage;
using kivtest::TestProp;

std::string textOf(const hxArray* value) { return kiv::Checksum(value).getString(); }

// The bytes a value is expected to feed, built by hand, and their digest in
// the checksum's text form.
class Bytes {
public:
    // Appends the bytes exactly as they lie in memory, without length or separator, so the order
    // of the calls is the whole layout. Returning the object lets an expected stream be written as
    // one chain.
    Bytes& raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        return *this;
    }
    // Class codes go in as four bytes in the machine's own order; on a little-endian machine 6
    // becomes 06 00 00 00.
    Bytes& i32(std::int32_t v) { return raw(&v, sizeof v); }
    Bytes& u64(std::uint64_t v) { return raw(&v, sizeof v); }
    Bytes& d(double v) { return raw(&v, sizeof v); }
    Bytes& text(const std::string& s) { return raw(s.data(), s.size()); }
    Bytes& text16(const std::u16string& s) { return raw(s.data(), s.size() * sizeof(char16_t)); }

    // The MD5 state is local, so calling this leaves the collected bytes alone and the stream can
    // be extended and digested again.
    std::string digest() const {
        hk_md5ChecksumRec md5;
        md5.addn(bytes_.data(), static_cast<unsigned long>(bytes_.size()));
        const hk_md5ChecksumRec::Value v = md5.getValueAndReset();
        return std::to_string(v[0]) + "-" + std::to_string(v[1]) + "-" + std::to_string(v[2]) + "-" +
               std::to_string(v[3]);
    }

private:
    std::vector<unsigned char> bytes_;
};

Array doubles(hxSize m, hxSize n, const std::vector<double>& values, bool complex = false) {
    Array a(hxCreateDoubleMatrix(m, n, complex ? HX_COMPLEX : HX_REAL));
    // Copies as many doubles as values holds, without checking: there must be m times n of them,
    // or twice that for complex, where real and imaginary parts alternate. {1, 2} as a complex
    // 1-by-1 is 1+2i.
    std::memcpy(hxGetData(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

Array scalar(double v) { return Array(hxCreateDoubleScalar(v)); }

Array int8Scalar(std::int8_t v) {
    Array a(hxCreateNumericMatrix(1, 1, HX_INT8_CLASS, HX_REAL));
    *static_cast<std::int8_t*>(hxGetData(a.get())) = v;
    return a;
}

Array cell(std::vector<Array> items) {
    Array c(hxCreateCellMatrix(1, items.size()));
    // release gives up the unique_ptr's hold as the cell takes the array over; keeping both would
    // free it twice.
    for (std::size_t i = 0; i < items.size(); ++i) hxSetCell(c.get(), i, items[i].release());
    return c;
}

Array structOf(const char* f1, const char* f2, double v1, double v2) {
    const char* names[] = {f1, f2};
    Array s(hxCreateStructMatrix(1, 1, 2, names));
    hxSetFieldByNumber(s.get(), 0, 0, hxCreateDoubleScalar(v1));
    hxSetFieldByNumber(s.get(), 0, 1, hxCreateDoubleScalar(v2));
    return s;
}

// A 3-by-3 sparse double with one stored value at (row, 1).
Array sparseOne(hxIndex row, double value) {
    // Room is made for two values although one is stored, so the row index array has a second,
    // unused slot. That slot shows up in the bytes expected for a sparse value.
    Array s(hxCreateSparse(3, 3, 2, HX_REAL));
    static_cast<double*>(hxGetData(s.get()))[0] = value;
    hxGetIr(s.get())[0] = row;
    // Entry k is the number of values stored before column k, and the last entry is their total.
    // With 0, 0, 1, 1 the single value falls in column 1, counted from zero.
    hxIndex* jc = hxGetJc(s.get());
    jc[0] = 0;
    jc[1] = 0;
    jc[2] = 1;
    jc[3] = 1;
    return s;
}

Array strings(const std::vector<std::u16string>& texts) {
    return Array(pnsvCreateStringArray({1, texts.size()}, texts));
}

TEST(ChecksumText, IsFourUnsignedDecimalsJoinedByDashes) {
    const std::string text = textOf(scalar(3.25).get());
    // Starts with one empty word, and each dash opens another. A leading, trailing or doubled dash
    // therefore leaves an empty word, which the loop below rejects.
    std::vector<std::string> words(1);
    for (char c : text) {
        if (c == '-') {
            words.emplace_back();
        } else {
            ASSERT_TRUE(c >= '0' && c <= '9') << text;
            words.back() += c;
        }
    }
    ASSERT_EQ(words.size(), 4u) << text;
    for (const std::string& word : words) {
        ASSERT_FALSE(word.empty()) << text;
        // Words are not padded: a leading zero is allowed only when the word is 0 itself. Ten
        // digits are enough for the largest 32-bit value.
        EXPECT_TRUE(word == "0" || word[0] != '0') << text;
        EXPECT_LE(word.size(), 10u) << text;
        EXPECT_LE(std::stoull(word), 4294967295ull) << text;
    }
}

// The expected texts are literals, so this test still holds the format in place if Bytes and
// Checksum were to change together.
TEST(ChecksumText, MatchesTheDigestOfTheClassCodeAndTheCharacters) {
    // MD5 of 04 00 00 00 'a' 'b' 'c', its 16 bytes read as four little-endian words.
    EXPECT_EQ(textOf(Array(hxCreateString("abc")).get()), "1750152668-1983266803-2755919169-3452651440");
    // MD5 of the class code 6 and the binary64 of 5.
    EXPECT_EQ(textOf(scalar(5).get()), "3632144389-1937285253-3381811746-1348605447");
}

TEST(ChecksumText, FeedsTheBytesOfEachKind) {
    struct Case {
        const char* name;
        std::function<Array()> make;
        Bytes expected;
    };
    // A real numeric or logical scalar feeds its value as a double, whatever its class: int8 5
    // gives code 8 and then eight bytes for 5.0. Larger and complex arrays feed their raw data.
    // For the sparse case that is the one stored value 7, both row slots (2 and the unused 0) and
    // the four column starts 0, 0, 1, 1.
    const Case cases[] = {
        {"empty double", [] { return Array(hxCreateDoubleMatrix(0, 0, HX_REAL)); }, Bytes().i32(6)},
        {"1-by-1 complex by the data rule", [] { return doubles(1, 1, {1, 2}, true); },
         Bytes().i32(6).d(1).d(2)},
        {"int8 scalar as a double", [] { return int8Scalar(5); }, Bytes().i32(8).d(5)},
        {"logical true", [] { return Array(hxCreateLogicalScalar(true)); }, Bytes().i32(3).d(1)},
        {"row of doubles", [] { return doubles(1, 2, {1, 2}); }, Bytes().i32(6).d(1).d(2)},
        {"sparse: values, row indices, column starts",
         [] { return sparseOne(2, 7); },
         Bytes().i32(6).d(7).u64(2).u64(0).u64(0).u64(0).u64(1).u64(1)},
        {"cell with an unset entry", [] {
             // Entry 0 is never set and feeds nothing, not even a class code, so the stream goes
             // from the cell's code 1 straight to the 6 of the double.
             Array c(hxCreateCellMatrix(1, 2));
             hxSetCell(c.get(), 1, hxCreateDoubleScalar(4));
             return c;
         },
         Bytes().i32(1).i32(6).d(4)},
        {"struct: values, not names", [] { return structOf("a", "b", 1, 2); },
         Bytes().i32(2).i32(6).d(1).i32(6).d(2)},
        {"string scalar as UTF-16", [] { return Array(pnsvCreateStringScalar(u"h\u00e9")); },
         Bytes().i32(17).text16(u"h\u00e9")},
        {"string array, texts run together", [] { return strings({u"ab", u"c"}); },
         Bytes().i32(17).text16(u"ab").text16(u"c")},
        {"empty cell feeds its code only", [] { return Array(hxCreateCellMatrix(0, 0)); }, Bytes().i32(1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(c.make().get()), c.expected.digest()) << c.name;
    }
}

TEST(ChecksumText, EqualValuesGiveEqualTextsAndDifferentOnesDiffer) {
    struct Case {
        const char* name;
        std::function<Array()> a, b;
        bool same;
    };
    // Pairs marked true are different values that share a text, or equal ones. Dimensions, struct
    // field names and the borders between strings are not fed: {ab, c} and {a, bc} both give the
    // code 17 and then abc. The class code is what separates double 1 from logical true, as both
    // feed 1.0.
    const Case cases[] = {
        {"double 5 twice", [] { return scalar(5); }, [] { return scalar(5); }, true},
        {"double 1 and logical true", [] { return scalar(1); }, [] { return Array(hxCreateLogicalScalar(true)); },
         false},
        {"int8 5 and double 5", [] { return int8Scalar(5); }, [] { return scalar(5); }, false},
        {"2-by-2 and 1-by-4", [] { return doubles(2, 2, {1, 2, 3, 4}); }, [] { return doubles(1, 4, {1, 2, 3, 4}); },
         true},
        {"complex parts differ", [] { return doubles(1, 1, {1, 2}, true); },
         [] { return doubles(1, 1, {1, 3}, true); }, false},
        {"char", [] { return Array(hxCreateString("abc")); }, [] { return Array(hxCreateString("abd")); }, false},
        {"sparse row differs", [] { return sparseOne(0, 7); }, [] { return sparseOne(1, 7); }, false},
        {"sparse same", [] { return sparseOne(1, 7); }, [] { return sparseOne(1, 7); }, true},
        {"struct field names are not fed", [] { return structOf("a", "b", 1, 2); },
         [] { return structOf("x", "y", 1, 2); }, true},
        {"struct values", [] { return structOf("a", "b", 1, 2); }, [] { return structOf("a", "b", 1, 3); }, false},
        {"cell {1,{}} and {1,[]}",
         [] {
             // An initializer list would have to copy its elements, which unique_ptr forbids, so
             // the items are pushed one at a time. Both cells feed 1, 6 and 1.0; the last code
             // then differs, 1 for the empty cell and 6 for the empty double.
             std::vector<Array> items;
             items.push_back(scalar(1));
             items.push_back(Array(hxCreateCellMatrix(0, 0)));
             return cell(std::move(items));
         },
         [] {
             std::vector<Array> items;
             items.push_back(scalar(1));
             items.push_back(Array(hxCreateDoubleMatrix(0, 0, HX_REAL)));
             return cell(std::move(items));
         },
         false},
        {"string arrays split alike", [] { return strings({u"ab", u"c"}); }, [] { return strings({u"a", u"bc"}); },
         true},
        {"string texts", [] { return strings({u"ab"}); }, [] { return strings({u"ac"}); }, false},
    };
    for (const Case& c : cases) {
        const std::string a = textOf(c.a().get());
        const std::string b = textOf(c.b().get());
        // Two missing checksums would both be empty and compare equal, so an empty text ends the
        // test first.
        ASSERT_FALSE(a.empty()) << c.name;
        if (c.same) {
            EXPECT_EQ(a, b) << c.name;
        } else {
            EXPECT_NE(a, b) << c.name;
        }
    }
}

TEST(ChecksumText, LongBlocksGiveTheDigestOfAllTheirBytes) {
    // The sizes lie just below, at and just above 65535, and the last, 131077, spans two such
    // lengths and seven bytes more. Data split into blocks must give the same digest as the bytes
    // fed in one go.
    for (std::size_t size : {std::size_t(65534), std::size_t(65535), std::size_t(65536), std::size_t(2 * 65535 + 7)}) {
        Array a(hxCreateNumericMatrix(1, size, HX_UINT8_CLASS, HX_REAL));
        auto* data = static_cast<unsigned char*>(hxGetData(a.get()));
        // The pattern runs 7, 38, 69 and so on and repeats only after 256 bytes, because 31 is
        // odd. Neighbouring bytes differ, so a byte lost or fed twice at a block border changes
        // the digest.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
        EXPECT_EQ(textOf(a.get()), Bytes().i32(9).raw(data, size).digest()) << size;
    }
}

TEST(ChecksumText, NoValueGivesNoChecksumAndCopiesKeepWhatThereIs) {
    // A null value is accepted and gives the empty text, which no real digest can equal since that
    // contains dashes.
    const kiv::Checksum none(nullptr);
    EXPECT_EQ(none.getString(), "");
    EXPECT_EQ(kiv::Checksum(none).getString(), "");
    const Array value = scalar(2);
    const kiv::Checksum some(value.get());
    EXPECT_EQ(kiv::Checksum(some).getString(), some.getString());
}

// "demo.Node", the shared node class.
class ChecksumObjects : public kivtest::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        demo = hcs::COSPackage::addPackage(new TestPackage("demo"));
        node = demo->addClass(nodeClass(true), 0);
    }

    // What one fresh node feeds after the array's count.
    static Bytes& nodeBytes(Bytes& b, const std::string& label, std::int32_t count) {
        // Each property feeds its name, its type's text and then its value as an array of its own.
        // The class name comes without its package. Count is an int32 scalar, so it follows the
        // scalar rule: code 12, then the number as a double. Self adds its code and count and then
        // stops.
        return b.text("Node")
            .text("Label").text("asciiString").i32(4).text(label)
            .text("Count").text("int32 scalar").i32(12).d(count)
            // The property's array holds the object already being digested.
            .text("Self").text("demo.Node").i32(17).u64(1);
    }

    hcs::COSPackage* demo = nullptr;
    hcs::COSClass* node = nullptr;
};

TEST_F(ChecksumObjects, ObjectFeedsClassNameAndReadablePropertiesAndStopsAtItself) {
    const hcs::COSInterfacePtr object = node->newInstance();
    const Array value(hcs::createObjectArray(object));
    Bytes expected;
    // The outer array comes first with code 17 and its count of 1, then the node's own bytes; 5
    // and node are the values of a fresh object.
    nodeBytes(expected.i32(17).u64(1), "node", 5);
    EXPECT_EQ(textOf(value.get()), expected.digest());
}

TEST_F(ChecksumObjects, ObjectsWithEqualPropertiesAlikeAndDifferentOnesDiffer) {
    const hcs::COSInterfacePtr a = node->newInstance();
    const hcs::COSInterfacePtr b = node->newInstance();
    const Array va(hcs::createObjectArray(a));
    const Array vb(hcs::createObjectArray(b));
    // The two Self properties refer to different objects, yet the texts agree, because an object
    // being digested adds nothing that identifies it.
    EXPECT_EQ(textOf(va.get()), textOf(vb.get()));
    NodeData::of(b).label = "other";
    EXPECT_NE(textOf(va.get()), textOf(vb.get()));
    // The label is put back first, so that the count alone makes the next difference. The arrays
    // refer to the objects, so they need not be built again after a change.
    NodeData::of(b).label = "node";
    NodeData::of(b).count = 6;
    EXPECT_NE(textOf(va.get()), textOf(vb.get()));
}

TEST_F(ChecksumObjects, SkippedPropertiesAddNotEvenTheirNames) {
    hcs::COSPackage* plain = hcs::COSPackage::addPackage(new TestPackage("plain"));
    hcs::COSClass* plainNode = plain->addClass(nodeClass(false), 0);
    const Array withSkipped(hcs::createObjectArray(node->newInstance()));
    const Array without(hcs::createObjectArray(plainNode->newInstance()));
    EXPECT_EQ(textOf(withSkipped.get()), textOf(without.get()));
    // Guards the comparison above, which two empty texts would also satisfy.
    EXPECT_FALSE(textOf(withSkipped.get()).empty());
}

TEST_F(ChecksumObjects, SameObjectTwiceInOneArrayFeedsItsContentsOnce) {
    const hcs::COSInterfacePtr object = node->newInstance();
    const Array twice(hcs::createObjectArray(*node, {object, object}, 1, 2));
    Bytes expected;
    // The count is 2 but the node's bytes appear once: an object met before in the same digest is
    // not fed again, even after its own digest is finished.
    nodeBytes(expected.i32(17).u64(2), "node", 5);
    EXPECT_EQ(textOf(twice.get()), expected.digest());
}

TEST_F(ChecksumObjects, AttachedPropertiesFollowTheDeclaredOnes) {
    const hcs::COSInterfacePtr object = node->newInstance();
    hcs::cosiToObject(object)->addDynamicProperty("Extra", hxCreateDoubleScalar(3));
    const Array value(hcs::createObjectArray(object));
    Bytes expected;
    // A property attached to the one object comes after the three declared ones, with the type
    // text any, and its value is fed like any double: code 6, then 3.0.
    nodeBytes(expected.i32(17).u64(1), "node", 5).text("Extra").text("any").i32(6).d(3);
    EXPECT_EQ(textOf(value.get()), expected.digest());
}

TEST_F(ChecksumObjects, DeletedObjectsAndMetaClassesFeedOnlyTheCount) {
    const hcs::COSInterfacePtr gone = node->newInstance();
    // Deleted before the array is made, yet the array still counts one element. Only the class
    // name and properties are left out.
    hcs::cosiToObject(gone)->deleteObject();
    const Array deleted(hcs::createObjectArray(gone));
    EXPECT_EQ(textOf(deleted.get()), Bytes().i32(17).u64(1).digest());

    hcs::COSPackage* meta = hcs::COSPackage::addPackage(new TestPackage("meta"));
    hcs::COSClass* described = meta->addClass(nodeClass(false, "Described"), 0);
    const Array metaObject(hcs::createObjectArray(described->newInstance()));
    EXPECT_EQ(textOf(metaObject.get()), Bytes().i32(17).u64(1).digest());
}

TEST_F(ChecksumObjects, EnumerationElementsEachFeedTheMemberNamesOfTheWholeArray) {
    auto* info = new TestClass("Color");
    info->enumeration = true;
    // Members are declared Red, then Blue, while the array below holds Blue, then Red; the
    // expected bytes follow the array's order.
    info->members = [](hcs::COSClassBuilder& b) {
        b.addEnumerationMember("Red");
        b.addEnumerationMember("Blue");
    };
    hcs::COSClass* color = demo->addClass(info, 0);
    const Array value(hcs::createEnumerationArray(*color, {"Blue", "Red"}, 1, 2));
    Bytes expected;
    // With two elements the group of class name and both member names appears twice, so the bytes
    // grow with the square of the element count.
    expected.i32(17).u64(2).text("Color").text("Blue").text("Red").text("Color").text("Blue").text("Red");
    EXPECT_EQ(textOf(value.get()), expected.digest());
}

TEST_F(ChecksumObjects, PropertyThatCannotBeReadLeavesNoChecksum) {
    auto* info = new TestClass("Broken");
    info->properties = [](hcs::COSClassBuilder& b) {
        // The getter throws when the checksum reads the property. The exception does not reach the
        // caller; the bytes already fed are dropped and the text stays empty, as for a null value.
        b.addProperty(new TestProp("Fails", "double scalar", [](hcs::COSInterface*) -> hcs::COSValue {
            throw std::runtime_error("unreadable");
        }));
    };
    hcs::COSClass* broken = demo->addClass(info, 0);
    const Array value(hcs::createObjectArray(broken->newInstance()));
    const kiv::Checksum checksum(value.get());
    EXPECT_EQ(checksum.getString(), "");
    EXPECT_EQ(kiv::Checksum(checksum).getString(), "");
}

}  // namespace

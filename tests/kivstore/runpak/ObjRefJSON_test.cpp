/*
 * Checks the JSON text that ObjRefJSON and ObjRefArrayJSON write and read. Values go in through
 * addProperty, the object is added to an array, and getString writes that array to a stream whose
 * text is compared as a whole string. The object tests take this route through textOf, so they
 * also depend on the array's add and getString. Later tests show that handles share their
 * contents, that written text loads back to the same text, and that a failed load leaves the old
 * array as it was.
 */
#include "kivstore/runpak/ObjRefJSON.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/runpak/ObjRefArrayJSON.hpp"

namespace kivtest {
namespace {

using kiv::ObjRefArrayJSON;
using kiv::ObjRefJSON;
using Type = kiv::builtInDTypeId;

// JSON has no number form for infinities and NaN, so the tests expect marker strings for them.
// kMax is the largest finite double and must still come out as a number, which pins where the
// markers begin.
const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string textOf(const ObjRefArrayJSON& array) {
    std::ostringstream out;
    array.getString(out);
    return out.str();
}

// The object's text: the array around it written, its brackets cut off.
std::string textOf(const ObjRefJSON& object) {
    ObjRefArrayJSON array;
    array.add(object);
    const std::string text = textOf(array);
    // Takes one character off both ends: [{"k":-7}] has 10 characters, so substr(1, 8) leaves
    // {"k":-7}. This relies on the array being written with no space or line break outside its
    // brackets.
    return text.substr(1, text.size() - 2);
}

// Gives the memory of the values as raw bytes in the machine's own byte order, the form the typed
// buffer overload of addProperty reads. Two int16 values become 4 bytes. T must be trivially
// copyable, since the bytes are taken with memcpy.
template <class T>
std::vector<char> bytesOf(const std::vector<T>& values) {
    std::vector<char> bytes(values.size() * sizeof(T));
    // An empty vector may return a null data(), and memcpy must not be given a null pointer even
    // for zero bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// One row of the table below. The add function may set several members or none, so expected holds
// the text of the whole object and not just of one value.
struct ValueCase {
    const char* what;
    std::function<void(ObjRefJSON&)> add;
    std::string expected;
};

TEST(ObjRefJSONValues, EachWriterGivesItsJSONForm) {
    using Buffers = std::vector<std::vector<char>>;
    // The text rows show that valid UTF-8 passes through unchanged, while a lone byte E9, which is
    // not valid UTF-8, is taken as Latin-1 and becomes C3 A9. Both spellings of the same word
    // therefore give the same JSON.
    const std::vector<ValueCase> cases = {
        {"int32", [](ObjRefJSON& o) { o.addProperty("k", std::int32_t(-7)); }, R"({"k":-7})"},
        {"int64", [](ObjRefJSON& o) { o.addProperty("k", std::int64_t(1) << 40); }, R"({"k":1099511627776})"},
        {"double", [](ObjRefJSON& o) { o.addProperty("k", 1.5); }, R"({"k":1.5})"},
        {"largest double", [](ObjRefJSON& o) { o.addProperty("k", kMax); }, R"({"k":1.7976931348623157e+308})"},
        {"its negative", [](ObjRefJSON& o) { o.addProperty("k", -kMax); }, R"({"k":-1.7976931348623157e+308})"},
        {"+inf", [](ObjRefJSON& o) { o.addProperty("k", kInf); }, R"({"k":"$$$INFINITY$$$"})"},
        {"-inf", [](ObjRefJSON& o) { o.addProperty("k", -kInf); }, R"({"k":"-$$$INFINITY$$$"})"},
        {"nan", [](ObjRefJSON& o) { o.addProperty("k", kNaN); }, R"({"k":"$$$NAN$$$"})"},
        {"utf-8 text", [](ObjRefJSON& o) { o.addProperty("k", std::string("caf\xc3\xa9")); },
         "{\"k\":\"caf\xc3\xa9\"}"},
        {"latin-1 text", [](ObjRefJSON& o) { o.addProperty("k", std::string("caf\xe9")); }, "{\"k\":\"caf\xc3\xa9\"}"},
        {"utf-16 text", [](ObjRefJSON& o) { o.addProperty("k", std::u16string(u"\u00b5s")); }, "{\"k\":\"\xc2\xb5s\"}"},
        {"empty utf-16 text", [](ObjRefJSON& o) { o.addProperty("k", std::u16string()); }, R"({"k":""})"},
        {"int32 vector",
         [](ObjRefJSON& o) {
             o.addProperty("k", std::vector<std::int32_t>{1, -2});
         },
         R"({"k":[1,-2]})"},
        {"double vector with markers",
         [](ObjRefJSON& o) {
             // Markers are put in element by element, so one array can mix numbers and strings.
             o.addProperty("k", std::vector<double>{0.5, kInf, -kInf, kNaN});
         },
         R"({"k":[0.5,"$$$INFINITY$$$","-$$$INFINITY$$$","$$$NAN$$$"]})"},
        {"uint64 vector",
         [](ObjRefJSON& o) {
             // The second value is 2^64 - 1, beyond the signed 64-bit range; a writer that went
             // through int64 would give -1.
             o.addProperty("k", std::vector<std::uint64_t>{0, 18446744073709551615u});
         },
         R"({"k":[0,18446744073709551615]})"},
        {"text vector",
         [](ObjRefJSON& o) {
             // The Latin-1 fallback applies to the elements of a vector as well as to a single
             // string.
             o.addProperty("k", std::vector<std::string>{"a", "\xe9"});
         },
         "{\"k\":[\"a\",\"\xc3\xa9\"]}"},
        {"utf-16 vector",
         [](ObjRefJSON& o) {
             o.addProperty("k", std::vector<std::u16string>{u"a", u""});
         },
         R"({"k":["a",""]})"},
        {"utf-16 lists keep their bounds",
         [](ObjRefJSON& o) {
             // Text lists stay nested, and an empty inner list is kept as []. The numeric lists in
             // the next two rows behave differently.
             o.addProperty("k", std::vector<std::vector<std::u16string>>{{u"a", u"b"}, {}});
         },
         R"({"k":[["a","b"],[]]})"},
        {"uint64 lists are flattened",
         [](ObjRefJSON& o) {
             // The three inner lists run together into one array, and the empty one leaves no
             // trace, so a reader cannot recover where a list began.
             o.addProperty("k", std::vector<std::vector<std::uint64_t>>{{1, 2}, {}, {3}});
         },
         R"({"k":[1,2,3]})"},
        {"double lists are flattened, with markers",
         [](ObjRefJSON& o) {
             o.addProperty("k", std::vector<std::vector<double>>{{1}, {kInf}});
         },
         R"({"k":[1,"$$$INFINITY$$$"]})"},
        {"7-byte Double buffer", [](ObjRefJSON& o) { o.addProperty("k", Buffers{std::vector<char>(7)}, Type::Double); },
         R"({"k":[]})"},
        {"9-byte Double buffer", [](ObjRefJSON& o) { o.addProperty("k", Buffers{std::vector<char>(9)}, Type::Double); },
         R"({"k":[0]})"},
        {"Double buffers in order, with markers",
         [](ObjRefJSON& o) {
             // Elements are read buffer by buffer: 8 bytes give 2.5, then 16 bytes give the two
             // markers. The buffer rows before this one show that leftover bytes are dropped: 7
             // bytes hold no double, and 9 bytes hold one.
             o.addProperty("k", Buffers{bytesOf<double>({2.5}), bytesOf<double>({-kInf, kNaN})}, Type::Double);
         },
         R"({"k":[2.5,"-$$$INFINITY$$$","$$$NAN$$$"]})"},
        {"Single buffer",
         [](ObjRefJSON& o) {
             // 0.5 is exact in both float and double, so widening it adds no stray digits to the
             // expected text.
             o.addProperty("k", Buffers{bytesOf<float>({0.5f, std::numeric_limits<float>::infinity()})}, Type::Single);
         },
         R"({"k":[0.5,"$$$INFINITY$$$"]})"},
        {"Int8 and UInt8 buffers",
         [](ObjRefJSON& o) {
             o.addProperty("i", Buffers{bytesOf<std::int8_t>({-1, 2})}, Type::Int8);
             // The byte FF must be read as unsigned here; as Int8 it would come out as -1, like
             // the first element of the member above.
             o.addProperty("u", Buffers{bytesOf<std::uint8_t>({255})}, Type::UInt8);
         },
         R"({"i":[-1,2],"u":[255]})"},
        {"Int16 buffer with a trailing byte",
         [](ObjRefJSON& o) {
             std::vector<char> bytes = bytesOf<std::int16_t>({1, -2});
             // Five bytes now hold two whole int16 values and one spare byte, which must not
             // become a third element.
             bytes.push_back(9);
             o.addProperty("k", Buffers{bytes}, Type::Int16);
         },
         R"({"k":[1,-2]})"},
        {"UInt16, Int32, UInt32 buffers",
         [](ObjRefJSON& o) {
             o.addProperty("a", Buffers{bytesOf<std::uint16_t>({65535})}, Type::UInt16);
             // The lowest int32 is written as a subtraction because 2147483648 itself does not fit
             // a 32-bit int. The three members here sit at the edge of their types, so a wrong
             // width or sign would change the text.
             o.addProperty("b", Buffers{bytesOf<std::int32_t>({-2147483647 - 1})}, Type::Int32);
             o.addProperty("c", Buffers{bytesOf<std::uint32_t>({4294967295u})}, Type::UInt32);
         },
         R"({"a":[65535],"b":[-2147483648],"c":[4294967295]})"},
        {"Boolean buffer",
         [](ObjRefJSON& o) {
             // Any byte other than zero counts as true, so 2 gives true just as 1 does.
             o.addProperty("k", Buffers{{0, 1, 2}}, Type::Boolean);
         },
         R"({"k":[false,true,true]})"},
        {"Int64 and UInt64 buffers",
         [](ObjRefJSON& o) {
             o.addProperty("i", Buffers{bytesOf<std::int64_t>({-5})}, Type::Int64);
             o.addProperty("u", Buffers{bytesOf<std::uint64_t>({18446744073709551615u})}, Type::UInt64);
         },
         R"({"i":[-5],"u":[18446744073709551615]})"},
        {"String buffer holds codes",
         [](ObjRefJSON& o) {
             // The type is String, but the buffer holds uint32 codes, and these are written as
             // plain numbers without being turned into text.
             o.addProperty("k", Buffers{bytesOf<std::uint32_t>({3, 0})}, Type::String);
         },
         R"({"k":[3,0]})"},
        {"Null, Pointer, FixedPoint buffers set no member",
         [](ObjRefJSON& o) {
             // These types leave the object without the key at all, not with a null or an empty
             // array. With Null this depends on there being a buffer: the next row passes none and
             // gets an empty array.
             o.addProperty("n", Buffers{{1}}, Type::Null);
             o.addProperty("p", Buffers{{}, {1}}, Type::Pointer);
             o.addProperty("f", Buffers{bytesOf<double>({1})}, Type::FixedPoint);
         },
         "{}"},
        {"no Null buffers give an empty array", [](ObjRefJSON& o) { o.addProperty("k", Buffers{}, Type::Null); },
         R"({"k":[]})"},
        {"an unknown type adds no element",
         [](ObjRefJSON& o) {
             // The cast makes a type value that the writer has no element form for. Unlike Null,
             // Pointer and FixedPoint, it still sets the member, but with an empty array.
             o.addProperty("k", Buffers{{1, 2}}, static_cast<kiv::builtInDTypeId>(9));
         },
         R"({"k":[]})"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object per row keeps members of one case out of the next, as nearly all of them
        // use the key "k".
        ObjRefJSON object(nullptr);
        c.add(object);
        EXPECT_EQ(textOf(object), c.expected);
    }
}

// Members are sorted by byte value and not by insertion: 'A' is 41 hex, 'Z' 5A, '_' 5F and 'i' 69,
// so capitals come first and lower case last. Setting "Alpha" again replaces the number with text
// instead of adding a second member.
TEST(ObjRefJSONValues, MembersComeOutInByteOrderAndALaterValueReplaces) {
    ObjRefJSON object(nullptr);
    object.addProperty("id", std::int32_t(1));
    object.addProperty("_x", std::int32_t(2));
    object.addProperty("Zeta", std::int32_t(3));
    object.addProperty("Alpha", std::int32_t(4));
    object.addProperty("Alpha", std::string("again"));
    EXPECT_EQ(textOf(object), R"({"Alpha":"again","Zeta":3,"_x":2,"id":1})");
}

TEST(ObjRefJSONSharing, NestedObjectsAndArraysAndCopiesAreShared) {
    ObjRefJSON first(nullptr);
    ObjRefJSON second(nullptr);
    ObjRefJSON nested(nullptr);
    ObjRefArrayJSON list;
    first.addProperty("n", nested);
    second.addProperty("n", nested);
    first.addProperty("l", list);
    // Changes after the adding show in both parents.
    nested.addProperty("v", std::int32_t(1));
    // The list was added to first while still empty, and nested goes into it afterwards, yet first
    // shows the object under both keys. The parents therefore refer to the same data and hold no
    // snapshot.
    list.add(nested);
    EXPECT_EQ(textOf(first), R"({"l":[{"v":1}],"n":{"v":1}})");
    EXPECT_EQ(textOf(second), R"({"n":{"v":1}})");

    // Copy construction gives another handle on the same object, so a member set through the copy
    // appears in the original. The array handles below behave the same way under clear().
    ObjRefJSON copy(first);
    copy.addProperty("c", std::int32_t(2));
    EXPECT_EQ(textOf(first), R"({"c":2,"l":[{"v":1}],"n":{"v":1}})");
    ObjRefArrayJSON listCopy(list);
    listCopy.clear();
    EXPECT_EQ(list.size(), 0u);
}

// Compares text with text after a round trip, so a value that changes form on loading shows up
// without reading members back one by one.
TEST(ObjRefArrayJSONText, WrittenTextLoadsBackToTheSameText) {
    ObjRefArrayJSON array;
    for (int i = 0; i < 2; ++i) {
        ObjRefJSON object(nullptr);
        object.addProperty("id", std::int32_t(i));
        // Mixes a Latin-1 byte, quotes, a backslash and a control character, the last three of
        // which JSON requires to be escaped.
        object.addProperty("Name", std::string("caf\xe9 \"q\" \\ \x01"));
        object.addProperty("Levels", std::vector<double>{0.1, kInf, kNaN, -kInf});
        // 2^62 + 1 needs more than the 53 bits of a double's mantissa, so loading it through a
        // double would lose the final 1. The next value lies one below the int32 range.
        object.addProperty("Big", (std::int64_t(1) << 62) + 1);
        object.addProperty("Negative", std::int64_t(-2147483649));
        ObjRefJSON nested(nullptr);
        nested.addProperty("Label", std::u16string(u"\u03a9"));
        object.addProperty("Nested", nested);
        array.add(object);
    }
    ASSERT_EQ(array.size(), 2u);
    const std::string text = textOf(array);
    // The array is written on a single line, with no line breaks between its two objects.
    EXPECT_EQ(text.find('\n'), std::string::npos);

    ObjRefArrayJSON loaded;
    std::istringstream in(text);
    loaded.load(in);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(textOf(loaded), text);
}

TEST(ObjRefArrayJSONText, LoadOfAnythingButAnArrayKeepsTheOldArray) {
    // The first three inputs are valid JSON but not arrays; the others are a cut-off array, no
    // input at all, and a word that JSON does not know. In every case load throws, and the array
    // must still hold its earlier object.
    for (const std::string text : {R"({"a":1})", "7", R"("text")", "[1,", "", "[nan]"}) {
        SCOPED_TRACE(text);
        ObjRefArrayJSON array;
        ObjRefJSON object(nullptr);
        object.addProperty("a", std::int32_t(1));
        array.add(object);
        std::istringstream in(text);
        EXPECT_THROW(array.load(in), std::exception);
        EXPECT_EQ(textOf(array), R"([{"a":1}])");
    }
}

// Unlike clear(), which empties the array seen by other handles too, load gives this handle a new
// array, so sharer keeps the old one. The elements stay in the order of the input, but the members
// of an object come out sorted, with "Z" before "a".
TEST(ObjRefArrayJSONText, LoadReplacesOnlyThisHandlesArray) {
    ObjRefArrayJSON array;
    array.add(ObjRefJSON(nullptr));
    ObjRefArrayJSON sharer(array);
    std::istringstream in(R"([{"b":2},{"a":1,"Z":0}])");
    array.load(in);
    EXPECT_EQ(textOf(array), R"([{"b":2},{"Z":0,"a":1}])");
    EXPECT_EQ(textOf(sharer), "[{}]");
    array.clear();
    EXPECT_EQ(textOf(array), "[]");
}

}  // namespace
}  // namespace kivtest

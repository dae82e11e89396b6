/*
 * Compares the text kiv::appendJSONText builds with what Poco's stringify writes for the same
 * tree, so the library supplies nearly every expected string. Fixed cases go through value types,
 * keys and single bytes; RandomTrees then draws doubles, strings and nested trees from a seeded
 * engine. Either way the tree is written once by ourText or appendJSONText and once by
 * libraryText, and the two texts must be equal byte for byte. The remaining tests cover appending
 * to existing text, an escape option set at the top, and null children.
 */
#include "kivstore/runpak/JSONText.hpp"

#include <Poco/Dynamic/Struct.h>
#include <Poco/Exception.h>
#include <Poco/Types.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kivtest {
namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Indent 0 makes Poco write its compact form, without line breaks or padding, which is the form
// appendJSONText is held to.
std::string libraryText(const Array& array) {
    std::ostringstream out;
    array.stringify(out, 0);
    return out.str();
}

std::string libraryText(const Object& object) {
    std::ostringstream out;
    object.stringify(out, 0);
    return out.str();
}

// Starts from an empty string because appendJSONText adds to what its argument holds instead of
// replacing it.
template <class Tree>
std::string ourText(const Tree& tree) {
    std::string out;
    kiv::appendJSONText(tree, out);
    return out;
}

// The value alone in an array, and as a member of an object: both ways the
// writers hold values.
void expectSameText(const Var& value, const std::string& what) {
    // Option 0 leaves non-ASCII text unescaped and, for the object below, sorts keys instead of
    // keeping insertion order.
    Array::Ptr array = new Array(0);
    array->add(value);
    EXPECT_EQ(ourText(*array), libraryText(*array)) << what;
    Object::Ptr object = new Object(0);
    object->set("k", value);
    EXPECT_EQ(ourText(*object), libraryText(*object)) << what;
}

// Gives two digits per byte, so a failing string with unprintable bytes can still be read: 0xc3
// becomes "c3". The casts matter where char is signed, since a negative value would index before
// the digit table.
std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xf];
    }
    return hex;
}

// Copies the bit pattern instead of converting the number, so every double can be reached, NaN
// payloads and subnormals included.
double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

struct ValueCase {
    const char* what;
    Var value;
};

TEST(JSONText, EachValueTypeMatchesTheLibrary) {
    const double kInf = std::numeric_limits<double>::infinity();
    // The key "b" is set before "a", so the nested cases also show whether keys come out sorted:
    // list should read [{"a":"x","b":1},null].
    Object::Ptr inner = new Object(0);
    inner->set("b", 1);
    inner->set("a", std::string("x"));
    Array::Ptr list = new Array(0);
    list->add(inner);
    list->add(Var());
    Poco::DynamicStruct dynamic;
    dynamic.insert("s", 1);
    const std::vector<ValueCase> cases = {
        {"null", Var()},
        {"true", true},
        {"false", false},
        {"int min", std::numeric_limits<int>::min()},
        {"int max", std::numeric_limits<int>::max()},
        {"int zero", 0},
        {"unsigned max", std::numeric_limits<unsigned>::max()},
        {"Int64 min", std::numeric_limits<Poco::Int64>::min()},
        {"Int64 max", std::numeric_limits<Poco::Int64>::max()},
        {"UInt64 max", std::numeric_limits<Poco::UInt64>::max()},
        {"long long min", std::numeric_limits<long long>::min()},
        {"unsigned long long max", std::numeric_limits<unsigned long long>::max()},
        {"zero", 0.0},
        {"negative zero", -0.0},
        {"one", 1.0},
        {"tenth", 0.1},
        {"below the plain range", 1e-16},
        {"above the plain range", 1e16},
        {"largest plain", 999999999999999.0},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
        {"smallest normal", std::numeric_limits<double>::min()},
        {"largest", std::numeric_limits<double>::max()},
        {"infinity", kInf},
        {"negative infinity", -kInf},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"infinity marker", std::string("$$$INFINITY$$$")},
        {"negative infinity marker", std::string("-$$$INFINITY$$$")},
        {"nan marker", std::string("$$$NAN$$$")},
        {"empty string", std::string()},
        {"escapes only", std::string("\"\\/\b\f\n\r\t\x01\x1f")},
        {"escapes between text", std::string("a/b\"c\\d\ne")},
        {"UTF-8", std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"bytes that are not UTF-8", std::string("\xff\xfe\x80\xc3")},
        {"delete", std::string("\x7f")},
        {"empty object", Object::Ptr(new Object(0))},
        {"empty array", Array::Ptr(new Array(0))},
        {"object by value", *inner},
        {"array by value", *list},
        {"nested", list},
        // Types the writers never store: the library's own text.
        {"float", 0.1f},
        {"16-bit", Poco::Int16(-3)},
        {"8-bit unsigned", Poco::UInt8(200)},
        {"char", 'c'},
        {"dynamic struct", dynamic},
    };
    for (const ValueCase& c : cases) expectSameText(c.value, c.what);
}

TEST(JSONText, KeysAreEscapedAndSortedLikeTheLibrary) {
    Object::Ptr object = new Object(0);
    // The keys go in unsorted, so equal texts also prove equal order. Byte order puts the empty
    // key first, then "\x01", "A", "a/b", "b", and the UTF-8 key last.
    for (const char* key : {"b", "a/b", "A", "", "quote\"", "tab\t", "\xc3\xa9", "back\\slash", "\x01"})
        object->set(key, 1);
    EXPECT_EQ(ourText(*object), libraryText(*object));
}

TEST(JSONText, EveryByteInAStringMatchesTheLibrary) {
    for (int byte = 0; byte < 256; ++byte) {
        // The count constructor keeps byte 0 as a string of length one; built from a C string it
        // would be empty.
        const std::string one(1, static_cast<char>(byte));
        expectSameText(one, "byte " + std::to_string(byte));
        // Here the byte follows plain text, repeats, and is followed by plain text again, so a
        // writer that copies unescaped runs in one piece has to end and restart a run correctly.
        expectSameText("a" + one + one + "z", "byte " + std::to_string(byte) + " twice in text");
    }
}

// Random trees of every stored type; a seeded generator, so a failure repeats.
class RandomTrees {
public:
    explicit RandomTrees(std::uint64_t seed) : m_random(seed) {}

    double anyDouble() {
        switch (m_random() % 5) {
            case 0:  // any bit pattern: subnormals, extreme exponents, non-finite
                return fromBits(m_random());
            case 1:  // subnormals
                // The low 52 bits fill the mantissa while the exponent bits stay zero, which makes
                // the double subnormal, or zero if all 52 are clear. The second draw adds only the
                // sign bit.
                return fromBits((m_random() & ((std::uint64_t(1) << 52) - 1)) |
                                (m_random() & (std::uint64_t(1) << 63)));
            case 2:  // around the switch between plain and exponent form
                // A draw shifted by 11 has 53 bits and fits a double exactly. The exponent runs
                // from -110 to 49, so draws with their top bit set land between about 3e-18 and
                // 5e30, on both sides of 1e-16 and 1e16.
                return std::ldexp(static_cast<double>(m_random() >> 11), static_cast<int>(m_random() % 160) - 110);
            case 3:  // short decimals as typed by users
                // The cast to signed comes before the subtraction, which would wrap in unsigned
                // arithmetic. A draw of 1234567 gives 234567, and divided by 10^3 that is 234.567.
                return static_cast<double>(static_cast<std::int64_t>(m_random() % 2000000) - 1000000) /
                       std::pow(10.0, static_cast<int>(m_random() % 12));
            default:  // whole numbers
                // Shifting by 0 to 63 bits spreads the values over all magnitudes; unshifted draws
                // would nearly all have 18 or 19 digits. The cast before the shift keeps negative
                // numbers negative.
                return static_cast<double>(static_cast<std::int64_t>(m_random()) >> (m_random() % 64));
        }
    }

    // The drawn length, 0 to 23, is a lower bound in bytes. The UTF-8 case can add four bytes at
    // once, so a string may end up to three bytes longer.
    std::string anyString() {
        std::string text;
        const std::size_t length = m_random() % 24;
        while (text.size() < length) {
            switch (m_random() % 4) {
                case 0:  // any byte
                    text += static_cast<char>(m_random());
                    break;
                case 1:  // a character beyond ASCII, as UTF-8
                    appendUtf8(static_cast<std::uint32_t>(m_random() % 0x10ffff), text);
                    break;
                default:
                    // Adding 0 to 94 to a space covers printable ASCII up to '~', including the
                    // quote, slash and backslash that need care when escaping.
                    text += static_cast<char>(' ' + m_random() % 95);
                    break;
            }
        }
        return text;
    }

    // At depth 0 the draw stops at 9, so the two container cases cannot come up and the recursion
    // ends. Doubles and strings own two cases each and are drawn twice as often as the other
    // types.
    Var anyValue(int depth) {
        switch (m_random() % (depth > 0 ? 12 : 10)) {
            case 0:
                return Var();
            case 1:
                return m_random() % 2 == 0;
            case 2:
                return static_cast<int>(m_random());
            case 3:
                return static_cast<unsigned>(m_random());
            case 4:
                return static_cast<Poco::Int64>(m_random()) >> (m_random() % 64);
            case 5:
                return static_cast<Poco::UInt64>(m_random()) >> (m_random() % 64);
            case 6:
            case 7:
                return anyDouble();
            case 8:
            case 9:
                return anyString();
            case 10:
                return anyObject(depth - 1);
            default:
                return anyArray(depth - 1);
        }
    }

    Object::Ptr anyObject(int depth) {
        Object::Ptr object = new Object(0);
        const std::size_t size = m_random() % 6;
        // A key drawn twice, such as the empty string, replaces the earlier value, so the object
        // can hold fewer members than size.
        for (std::size_t i = 0; i < size; ++i) object->set(anyString(), anyValue(depth));
        return object;
    }

    Array::Ptr anyArray(int depth) {
        Array::Ptr array = new Array(0);
        const std::size_t size = m_random() % 6;
        for (std::size_t i = 0; i < size; ++i) array->add(anyValue(depth));
        return array;
    }

private:
    // Each branch puts the length marker and the top bits in the first byte, then six bits in each
    // following byte. For 0x20ac that is 0xe2, 0x82, 0xac.
    static void appendUtf8(std::uint32_t code, std::string& out) {
        if (code >= 0xd800 && code < 0xe000) code -= 0x800;  // no surrogates
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    // One engine feeds all the methods, so the values of a seed depend on the sequence of draws;
    // adding a draw changes everything generated after it.
    std::mt19937_64 m_random;
};

TEST(JSONText, RandomDoublesMatchTheLibrary) {
    RandomTrees random(20261228);
    for (int i = 0; i < 20000; ++i) {
        const double value = random.anyDouble();
        Array array(0);
        array.add(value);
        const std::string expected = libraryText(array);
        std::string ours;
        kiv::appendJSONText(array, ours);
        // Compared by hand so that a mismatch reports the bits, which identify the double even
        // when its decimal text is what went wrong, and so that the first mismatch ends the loop
        // of 20000.
        if (ours != expected) {
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof(bits));
            ADD_FAILURE() << "double with bits " << std::hex << bits << ": " << ours << " vs " << expected;
            return;
        }
    }
}

TEST(JSONText, RandomStringsMatchTheLibrary) {
    RandomTrees random(7);
    for (int i = 0; i < 5000; ++i) {
        const std::string value = random.anyString();
        Array array(0);
        array.add(value);
        if (ourText(array) != libraryText(array)) {
            ADD_FAILURE() << "string " << hexOf(value) << ": " << ourText(array) << " vs " << libraryText(array);
            return;
        }
    }
}

TEST(JSONText, RandomTreesMatchTheLibrary) {
    RandomTrees random(42);
    for (int i = 0; i < 200; ++i) {
        // Depth 4 allows up to five containers inside one another, the top one included.
        const Array::Ptr array = random.anyArray(4);
        ASSERT_EQ(ourText(*array), libraryText(*array)) << "tree " << i;
        const Object::Ptr object = random.anyObject(4);
        ASSERT_EQ(ourText(*object), libraryText(*object)) << "tree " << i;
    }
}

TEST(JSONText, AppendsToWhatTheStringHolds) {
    Array array(0);
    array.add(1);
    std::string out = "x";
    kiv::appendJSONText(array, out);
    // A bare string is written with its quotes and with the newline as backslash and n, directly
    // after the text already there, with no separator.
    kiv::appendJSONText(Var(std::string("\n")), out);
    EXPECT_EQ(out, R"(x[1]"\n")");
}

// A top that escapes non-ASCII text escapes it through the whole tree.
TEST(JSONText, TreeEscapingNonASCIIMatchesTheLibrary) {
    // inner has option 0 itself, so any escaping of its text can only come from the array around
    // it.
    Object::Ptr inner = new Object(0);
    inner->set("e", std::string("\xc3\xa9"));
    Array::Ptr array = new Array(Poco::JSON_ESCAPE_UNICODE);
    array->add(inner);
    array->add(std::string("\xe2\x82\xac"));
    EXPECT_EQ(ourText(*array), libraryText(*array));
    Object::Ptr object = new Object(Poco::JSON_ESCAPE_UNICODE);
    object->set("a", array);
    EXPECT_EQ(ourText(*object), libraryText(*object));
}

TEST(JSONText, NullChildFailsLikeTheLibrary) {
    // Each Var holds a null pointer and is therefore not empty. An empty Var is written as null,
    // while these must raise the same exception from both writers.
    for (const Var& child : {Var(Object::Ptr()), Var(Array::Ptr())}) {
        Array array(0);
        array.add(child);
        std::ostringstream library;
        EXPECT_THROW(array.stringify(library, 0), Poco::NullPointerException);
        std::string ours;
        EXPECT_THROW(kiv::appendJSONText(array, ours), Poco::NullPointerException);
    }
}

}  // namespace
}  // namespace kivtest

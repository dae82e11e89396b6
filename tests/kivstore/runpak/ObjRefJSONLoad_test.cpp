/*
 * Checks how JSON text is read as typed properties and how those values are loaded into stored
 * objects. The tests parse text into an ObjRefArrayJSON, read it by element index and key, and
 * compare the values or the exception name that pocoRaised returns. The LoadObjectSettings tests
 * go one step further: they create objects under a small schema, load an array element into them,
 * and check both the properties and the map from IDs in the text to new object IDs. Nulls, absent
 * keys, wrong types and numbers out of range get their own checks because the readers treat them
 * differently.
 */
#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"
#include "kivstore/runpak/ObjRefJSONReaders.hpp"

namespace kivtest {
namespace {

using kiv::ObjectRef;
using kiv::ObjRefArrayJSON;
using kiv::ObjRefJSON;

const double kInf = std::numeric_limits<double>::infinity();

ObjRefArrayJSON parsed(const std::string& text) {
    ObjRefArrayJSON array;
    std::istringstream in(text);
    array.load(in);
    return array;
}

std::string textOf(const ObjRefArrayJSON& array) {
    std::ostringstream out;
    array.getString(out);
    return out.str();
}

// The exception type a call raises, as a name; "" when it raises nothing.
std::string pocoRaised(const std::function<void()>& call) {
    // Poco::Exception is the base of the types above it, so its handler has to stay last. An
    // exception from outside Poco is not caught here and fails the test.
    try {
        call();
    } catch (const Poco::BadCastException&) {
        return "BadCast";
    } catch (const Poco::InvalidAccessException&) {
        return "InvalidAccess";
    } catch (const Poco::NullPointerException&) {
        return "NullPointer";
    } catch (const Poco::DataFormatException&) {
        return "DataFormat";
    } catch (const Poco::RangeException&) {
        return "Range";
    } catch (const Poco::SyntaxException&) {
        return "Syntax";
    } catch (const Poco::JSON::JSONException&) {
        return "JSON";
    } catch (const Poco::Exception& e) {
        return std::string("other: ") + e.displayText();
    }
    return "";
}

TEST(ObjRefJSONReaders, ScalarReadsAreStrictForIntegersAndStringsAndConvertForReals) {
    // The parser stores 7.0 as a real, so the integer read of "d" fails although the value is
    // whole, while the real read of "i" converts the integer 7. Text is also converted for a real
    // read: "12.5" works and "x" raises Syntax.
    const ObjRefArrayJSON array =
        parsed(R"([{"i":7,"d":7.0,"s":"x","n":null,"inf":"$$$INFINITY$$$","ninf":"-$$$INFINITY$$$","nan":"$$$NAN$$$",)"
               R"("o":{"k":1},"t":"12.5"}])");
    EXPECT_EQ(array.getPropertyInt32(0, "i"), 7);
    EXPECT_EQ(pocoRaised([&] { array.getPropertyInt32(0, "d"); }), "BadCast");
    EXPECT_EQ(array.getPropertyReal64(0, "i"), 7.0);
    EXPECT_EQ(array.getPropertyReal64(0, "t"), 12.5);
    EXPECT_EQ(array.getPropertyReal64(0, "inf"), kInf);
    EXPECT_EQ(array.getPropertyReal64(0, "ninf"), -kInf);
    EXPECT_TRUE(std::isnan(array.getPropertyReal64(0, "nan")));
    EXPECT_EQ(pocoRaised([&] { array.getPropertyReal64(0, "s"); }), "Syntax");
    EXPECT_EQ(pocoRaised([&] { array.getPropertyString(0, "i"); }), "BadCast");
    EXPECT_EQ(array.getPropertyUString(0, "s"), u"x");
    // Absent and null read alike.
    for (const char* key : {"n", "absent"}) {
        EXPECT_EQ(array.getPropertyInt32(0, key), 0);
        EXPECT_EQ(array.getPropertyReal64(0, key), 0.0);
        EXPECT_EQ(array.getPropertyString(0, key), "");
        EXPECT_FALSE(array.isProperty(0, key));
    }
    EXPECT_TRUE(array.isProperty(0, "i"));

    const ObjRefJSON object = array.getPropertyObject(0, "o");
    // An object taken out of the JSON has only its values; no stored object is bound to it.
    EXPECT_EQ(object.getObjRef(), nullptr);
    EXPECT_EQ(object.getPropertyInt32("k"), 1);
    EXPECT_EQ(pocoRaised([&] { array.getPropertyObject(0, "i"); }), "BadCast");
}

TEST(ObjRefJSONReaders, ObjectVectorReadersSkipNullsWhereArrayReadersFail) {
    const std::string members = R"({"v":[1,null,3],"w":["a",null,"b"],"k":5,"e":[]})";
    // The same members appear twice: element 0 is read through the array's own readers, and "o" in
    // element 1 through an ObjRefJSON. The two can then be compared on equal data.
    const ObjRefArrayJSON array = parsed("[" + members + R"(,{"o":)" + members + "}]");
    const ObjRefJSON first = array.getPropertyObject(1, "o");
    EXPECT_EQ(first.getPropertyIntVector("v"), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(first.getPropertyStringVector("w"), (std::vector<std::string>{"a", "b"}));
    // The names come back sorted, not in the order of the text, which starts with "v".
    EXPECT_EQ(first.getNames(), (std::vector<std::string>{"e", "k", "v", "w"}));
    // A value that is not an array is a wrong type, not an empty list.
    EXPECT_EQ(pocoRaised([&] { first.getPropertyIntVector("k"); }), "BadCast");

    // The null between 1 and 3 makes the array's reader fail, where the object's reader above
    // returned {1, 3}.
    EXPECT_EQ(pocoRaised([&] { array.getPropertyIntVector(0, "v"); }), "InvalidAccess");
    EXPECT_EQ(pocoRaised([&] { array.getPropertyStringList(0, "w"); }), "InvalidAccess");
    EXPECT_EQ(pocoRaised([&] { array.getPropertyIntVector(0, "k"); }), "BadCast");
    EXPECT_TRUE(array.getPropertyIntVector(0, "absent").empty());
    EXPECT_TRUE(array.getPropertySizeVector(0, "e").empty());
}

TEST(ObjRefJSONReaders, ArrayVectorReadersConvertEachElement) {
    // The vector readers convert each element, so 2.0 and "3" in "n" become 2 and 3, although the
    // scalar integer read refuses 7.0. Likewise the number 1 in "s" becomes the string "1".
    const ObjRefArrayJSON array =
        parsed(R"([{"n":[1,2.0,"3"],"d":[1,"$$$INFINITY$$$","-$$$INFINITY$$$"],"s":[1,"x"],"u":["\u00b5"],)"
               R"("l":[["a"],[],["b","c"]],"bad":[["a"],3],"neg":[-1]}])");
    EXPECT_EQ(array.getPropertyIntVector(0, "n"), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(array.getPropertySizeVector(0, "n"), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(array.getPropertyDoubleVector(0, "d"), (std::vector<double>{1.0, kInf, -kInf}));
    EXPECT_EQ(array.getPropertyStringList(0, "s"), (std::vector<std::string>{"1", "x"}));
    EXPECT_EQ(array.getPropertyUStringList(0, "u"), (std::vector<std::u16string>{u"\u00b5"}));
    EXPECT_EQ(array.getPropertyUStringListVector(0, "l"),
              (std::vector<std::vector<std::u16string>>{{u"a"}, {}, {u"b", u"c"}}));
    // The inner element 3 is not a list, which shows up as NullPointer and not as BadCast. Below,
    // -1 has no unsigned value and raises Range.
    EXPECT_EQ(pocoRaised([&] { array.getPropertyUStringListVector(0, "bad"); }), "NullPointer");
    EXPECT_EQ(pocoRaised([&] { array.getPropertySizeVector(0, "neg"); }), "Range");
}

TEST(ObjRefJSONReaders, ElementThatIsNoObjectGivesEmptyContainersOrNullPointer) {
    const ObjRefArrayJSON array = parsed(R"([{"a":1},3])");
    // Index 1 holds a number and index 2 lies past the end. 2^33 shows that the index keeps all
    // its 64 bits: cut to 32 bits it would become 0 and find {"a":1}.
    for (const std::uint64_t index : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(1) << 33}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(array.getJSONObject(index).isNull());
        // Readers that return a container give an empty one for such an element; the value reads
        // below have no object to ask and raise.
        EXPECT_TRUE(array.getPropertyObject(index, "a").getNames().empty());
        EXPECT_EQ(array.getPropertyObjectArray(index, "a").size(), 0u);
        EXPECT_EQ(pocoRaised([&] { array.getPropertyInt32(index, "a"); }), "NullPointer");
        EXPECT_EQ(pocoRaised([&] { array.isProperty(index, "a"); }), "NullPointer");
    }
}

TEST(ObjRefJSONReaders, NestedArrayIsSharedAndMustBeAnArray) {
    const ObjRefArrayJSON array = parsed(R"([{"list":[{"x":1},{"x":2}]}])");
    const ObjRefArrayJSON nested = array.getPropertyObjectArray(0, "list");
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested.getPropertyInt32(1, "x"), 2);
    // The temporary copy refers to the same JSON array as nested and the parent, so the element
    // added through it turns up as the third when the list is read again.
    ObjRefArrayJSON(nested).add(ObjRefJSON(nullptr));
    EXPECT_EQ(array.getPropertyObjectArray(0, "list").size(), 3u);
    EXPECT_EQ(pocoRaised([&] { parsed(R"([{"list":{}}])").getPropertyObjectArray(0, "list"); }), "BadCast");
}

TEST(ObjRefJSONReaders, FlattenedReadersMakeOneInnerVectorAndLeaveOutputOnEmptyArrays) {
    const ObjRefArrayJSON array = parsed(R"([{"v":[1,2,3],"e":[]}])");
    // Three preset vectors make the outcomes distinct: an empty or absent array leaves all three,
    // while a filled one replaces them with a single vector.
    std::vector<std::vector<std::uint64_t>> sizes{{9}, {8}, {7}};
    array.getProperty(0, "e", sizes);
    array.getProperty(0, "absent", sizes);
    EXPECT_EQ(sizes.size(), 3u);
    array.getProperty(0, "v", sizes);
    EXPECT_EQ(sizes, (std::vector<std::vector<std::uint64_t>>{{1, 2, 3}}));

    std::vector<std::vector<double>> reals{{9.0}, {8.0}, {7.0}};
    array.getProperty(0, "v", reals);
    EXPECT_EQ(reals, (std::vector<std::vector<double>>{{1.0, 2.0, 3.0}}));
}

// A JSON list, the type to read it as, and the bytes the one resulting buffer must hold. Values of
// several bytes are listed low byte first, so Int16 [1,2] is 1, 0, 2, 0.
struct BufferCase {
    kiv::builtInDTypeId type;
    std::string values;
    std::vector<unsigned char> bytes;
};

// GoogleTest finds this function through the argument's namespace and shows the type number and
// the JSON values; otherwise it would dump the raw bytes of the struct.
void PrintTo(const BufferCase& c, std::ostream* os) { *os << int(c.type) << " " << c.values; }

class TypedBuffers : public ::testing::TestWithParam<BufferCase> {};

TEST_P(TypedBuffers, ElementsLandInNativeOrder) {
    const BufferCase& c = GetParam();
    const ObjRefArrayJSON array = parsed(R"([{"v":)" + c.values + "}]");
    // Two buffers are preset because the result must always be one. For types without element
    // values the first buffer keeps its 'x' and the second is dropped.
    std::vector<std::vector<char>> out{{'x'}, {'y'}};
    array.getProperty(0, "v", out, c.type);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::vector<unsigned char>(out[0].begin(), out[0].end()), c.bytes);
}

// The bytes follow from the stored form: -1 as Int8 is 0xff, or 255; 1 as Single is 0x3f800000;
// infinity as Double is 0x7ff0000000000000. String elements are read as numbers of four bytes, so
// [3] gives 3, 0, 0, 0.
INSTANTIATE_TEST_SUITE_P(
    ObjRefJSONReaders, TypedBuffers,
    ::testing::Values(BufferCase{kiv::Int16, "[1,2]", {1, 0, 2, 0}}, BufferCase{kiv::UInt8, "[255,0]", {255, 0}},
                      BufferCase{kiv::Int8, "[-1]", {255}}, BufferCase{kiv::Boolean, "[true,false]", {1, 0}},
                      BufferCase{kiv::String, "[3]", {3, 0, 0, 0}},
                      BufferCase{kiv::Double, "[\"$$$INFINITY$$$\"]", {0, 0, 0, 0, 0, 0, 0xf0, 0x7f}},
                      BufferCase{kiv::Single, "[1]", {0, 0, 0x80, 0x3f}},
                      BufferCase{kiv::UInt64, "[1]", {1, 0, 0, 0, 0, 0, 0, 0}},
                      // Types without element values keep the one buffer's bytes.
                      BufferCase{kiv::Null, "[1,2]", {'x'}}, BufferCase{kiv::FixedPoint, "[1]", {'x'}}));

TEST(ObjRefJSONReaders, TypedBufferOutOfRangeFailsAndLeavesOutput) {
    const ObjRefArrayJSON array = parsed(R"([{"v":[1,300]}])");
    // The 1 converts and only the 300 exceeds the UInt8 maximum of 255. Both preset buffers must
    // still be there, so the output may not be resized before every element has been converted.
    std::vector<std::vector<char>> out{{'x'}, {'y'}};
    EXPECT_EQ(pocoRaised([&] { array.getProperty(0, "v", out, kiv::UInt8); }), "Range");
    EXPECT_EQ(out.size(), 2u);
}

TEST(ObjRefJSONReaders, LoadRefusesWhatIsNoArrayAndKeepsTheOldOne) {
    ObjRefArrayJSON array = parsed(R"([{"a":1}])");
    const std::string before = textOf(array);
    struct Bad {
        std::string text;
        std::string raised;
    };
    // 65 nested arrays are one level too many; the 64 tried at the end still load, giving an outer
    // array with one element.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    for (const Bad& bad :
         {Bad{R"({"a":1})", "BadCast"}, Bad{"3", "JSON"}, Bad{"", "JSON"}, Bad{"[1,", "JSON"}, Bad{deep, "JSON"}}) {
        SCOPED_TRACE(bad.text);
        std::istringstream in(bad.text);
        EXPECT_EQ(pocoRaised([&] { array.load(in); }), bad.raised);
        // A failed load must leave the earlier content readable, so the new text has to be parsed
        // and found to be an array before it replaces the old one. {"a":1} parses but is no array,
        // hence BadCast instead of JSON.
        EXPECT_EQ(textOf(array), before);
    }
    const std::string deepest = std::string(64, '[') + std::string(64, ']');
    EXPECT_EQ(parsed(deepest).size(), 1u);
}

TEST(ObjRefJSONReaders, TextThatIsNotUtf8IsTakenAsLatin1) {
    // "\xb5" alone is no UTF-8; well-formed UTF-8 stays as it is.
    const ObjRefArrayJSON latin = parsed("[{\"s\":\"\xb5m\"}]");
    EXPECT_EQ(latin.getPropertyUString(0, "s"), u"\u00b5m");
    // The bytes c2 b5 are one character in UTF-8. Treating all input as Latin-1 would pass the
    // first check but turn this text into three characters.
    const ObjRefArrayJSON utf8 = parsed("[{\"s\":\"\xc2\xb5m\"}]");
    EXPECT_EQ(utf8.getPropertyUString(0, "s"), u"\u00b5m");
}

// The limit itself is allowed: "[1,2]" has exactly 5 bytes and is returned whole, while the 7
// bytes of "[1,2,3]" are refused.
TEST(ObjRefJSONReaders, TextPastTheLimitIsRefused) {
    std::istringstream small("[1,2]");
    EXPECT_EQ(kiv::readJSONText(small, 5), "[1,2]");
    std::istringstream large("[1,2,3]");
    EXPECT_EQ(pocoRaised([&] { kiv::readJSONText(large, 5); }), "DataFormat");
}

// ---------------------------------------------------------------------------
// Loading objects

const char* const kLoadSchema = R"(
    <Class name="UUIDTypePair">
      <Property name="id" type="int32"/>
      <Property name="class" type="string"/>
    </Class>
    <Class name="Thing">
      <Property name="LineWidth" type="int32" default="1"/>
      <Property name="Count" type="int32"/>
      <Property name="FK_Owner" type="int32"/>
      <Property name="InstanceID" type="int64"/>
      <Property name="TimeR2" type="int64" default="-1"/>
      <Property name="TmSampleRate" type="real64" default="-1"/>
      <Property name="Level" type="real64"/>
      <Property name="Tag" type="string"/>
      <Property name="Label" type="ustring"/>
      <Property name="Bytes" type="blob"/>
    </Class>)";

// Each test starts with a manager opened on the schema above. newThing presets an object, and
// loaded fills one from an array element and records its ID in the caller's map.
class LoadObjectSettings : public ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m_ = &open("load.orq", false, writeSchema("load.xml", kLoadSchema, "tst"), "tst");
    }

    // A thing whose values differ from every value the tests load, so a
    // write shows.
    std::unique_ptr<ObjectRef> newThing() {
        std::unique_ptr<ObjectRef> thing = m_->createObject("Thing", false);
        thing->setPropertyInt32("LineWidth", 5);
        thing->setPropertyInt32("Count", 5);
        thing->setPropertyInt32("FK_Owner", 5);
        thing->setPropertyInt64("InstanceID", 5);
        thing->setPropertyInt64("TimeR2", 5);
        thing->setPropertyReal64("TmSampleRate", 5.0);
        thing->setPropertyReal64("Level", 5.0);
        thing->setPropertyStdString("Tag", "five");
        thing->setPropertyUString("Label", u"five");
        return thing;
    }

    // Loads element i of the text into a new thing.
    std::unique_ptr<ObjectRef> loaded(const std::string& text, kiv::ObjectIDMap& ids, std::uint64_t index = 0) {
        std::unique_ptr<ObjectRef> thing = newThing();
        // target only wraps the pointer, and thing keeps ownership, so the ObjectRef is released
        // even when the load raises.
        ObjRefJSON target(thing.get());
        parsed(text).loadObjectSettings(target, index, "Thing", ids);
        return thing;
    }

    // Set in SetUp from the reference open returns; this class never deletes it.
    kiv::ObjectManager* m_ = nullptr;
};

TEST_F(LoadObjectSettings, ValuesEqualToTheDefaultsOrEmptyAreNotWritten) {
    kiv::ObjectIDMap ids;
    // Each value equals the schema default, or zero or empty text where the schema names none:
    // LineWidth 1 matches its default of 1, and Count has no default, so 0 is skipped. The preset
    // 5 and "five" must survive.
    std::unique_ptr<ObjectRef> same = loaded(
        R"([{"id":4,"LineWidth":1,"Count":0,"TimeR2":-1,"TmSampleRate":-1,"Level":0,"Tag":"","Label":""}])", ids);
    EXPECT_EQ(same->getPropertyInt32("LineWidth"), 5);
    EXPECT_EQ(same->getPropertyInt32("Count"), 5);
    EXPECT_EQ(same->getPropertyInt64("TimeR2"), 5);
    EXPECT_EQ(same->getPropertyReal64("TmSampleRate"), 5.0);
    EXPECT_EQ(same->getPropertyReal64("Level"), 5.0);
    EXPECT_EQ(same->getPropertyStdString("Tag"), "five");
    EXPECT_EQ(same->getPropertyUString("Label"), u"five");

    std::unique_ptr<ObjectRef> other = loaded(
        R"([{"id":5,"LineWidth":2,"Count":1,"TimeR2":7,"TmSampleRate":0.5,"Level":1,"Tag":"t","Label":"\u00b5"}])",
        ids);
    EXPECT_EQ(other->getPropertyInt32("LineWidth"), 2);
    EXPECT_EQ(other->getPropertyInt32("Count"), 1);
    EXPECT_EQ(other->getPropertyInt64("TimeR2"), 7);
    EXPECT_EQ(other->getPropertyReal64("TmSampleRate"), 0.5);
    EXPECT_EQ(other->getPropertyReal64("Level"), 1.0);
    EXPECT_EQ(other->getPropertyStdString("Tag"), "t");
    EXPECT_EQ(other->getPropertyUString("Label"), u"\u00b5");
}

TEST_F(LoadObjectSettings, InstanceAndForeignKeysAreNeverTaken) {
    kiv::ObjectIDMap ids;
    // 9 differs both from the preset 5 and from zero, so the rule that skips default values cannot
    // explain why these two stay unchanged.
    std::unique_ptr<ObjectRef> thing = loaded(R"([{"id":4,"FK_Owner":9,"InstanceID":9}])", ids);
    EXPECT_EQ(thing->getPropertyInt32("FK_Owner"), 5);
    EXPECT_EQ(thing->getPropertyInt64("InstanceID"), 5);
}

TEST_F(LoadObjectSettings, MarkersGiveInfinitiesAndNaN) {
    struct Case {
        std::string json;
        double level;
    };
    // Loading is more lenient than getPropertyReal64: the unknown text "junk" becomes positive
    // infinity here, where the direct read raises Syntax for "x".
    for (const Case& c : {Case{"\"$$$INFINITY$$$\"", kInf}, Case{"\"-$$$INFINITY$$$\"", -kInf}, Case{"\"junk\"", kInf},
                          Case{"\"$$$NAN$$$\"", std::nan("")}}) {
        SCOPED_TRACE(c.json);
        kiv::ObjectIDMap ids;
        std::unique_ptr<ObjectRef> thing = loaded("[{\"id\":1,\"Level\":" + c.json + "}]", ids);
        const double level = thing->getPropertyReal64("Level");
        // NaN never equals itself, so an equality check would fail even on the right result.
        if (std::isnan(c.level)) {
            EXPECT_TRUE(std::isnan(level));
        } else {
            EXPECT_EQ(level, c.level);
        }
    }
}

TEST_F(LoadObjectSettings, IdMapPointsAtTheLastObjectOfAnId) {
    kiv::ObjectIDMap ids;
    const std::string text = R"([{"id":4},{"id":4},{"id":6}])";
    std::unique_ptr<ObjectRef> first = loaded(text, ids, 0);
    std::unique_ptr<ObjectRef> second = loaded(text, ids, 1);
    std::unique_ptr<ObjectRef> third = loaded(text, ids, 2);
    // The second element with ID 4 overwrites the first one's entry, so three loads leave two
    // entries, and the first object is no longer reachable through the map.
    EXPECT_EQ(ids, (kiv::ObjectIDMap{{4, second->getObjectID()}, {6, third->getObjectID()}}));
}

TEST_F(LoadObjectSettings, BadValueOrMissingIdFailsWithoutAMapEntry) {
    struct Case {
        std::string text;
        std::string raised;
    };
    // The first two cases have a valid ID but a property of the wrong type, so an entry for 4
    // would show that the ID was recorded before the values had loaded.
    for (const Case& c : {Case{R"([{"id":4,"Count":1.5}])", "BadCast"}, Case{R"([{"id":4,"Tag":3}])", "BadCast"},
                          Case{R"([{"Count":2}])", "InvalidAccess"}, Case{R"([3])", "NullPointer"}}) {
        SCOPED_TRACE(c.text);
        kiv::ObjectIDMap ids;
        EXPECT_EQ(pocoRaised([&] { loaded(c.text, ids); }), c.raised);
        EXPECT_TRUE(ids.empty());
    }
}

TEST_F(LoadObjectSettings, UnknownClassOrUnboundTargetRaises) {
    const ObjRefArrayJSON array = parsed(R"([{"id":1}])");
    kiv::ObjectIDMap ids;
    std::unique_ptr<ObjectRef> thing = newThing();
    ObjRefJSON target(thing.get());
    // An unknown class is reported by its error ID, not by a Poco exception type, so raisedId
    // checks it. The unbound target below has no object to write to and raises NullPointer.
    EXPECT_EQ(raisedId([&] { array.loadObjectSettings(target, 0, "NoSuchClass", ids); }),
              "kivstore:kvr:NoSuchObjectType");
    ObjRefJSON unbound(nullptr);
    EXPECT_EQ(pocoRaised([&] { array.loadObjectSettings(unbound, 0, "Thing", ids); }), "NullPointer");
    EXPECT_TRUE(ids.empty());
}

TEST_F(LoadObjectSettings, SubObjectMustBeAnObjectUnderItsKey) {
    const ObjRefArrayJSON array = parsed(R"([{"id":1,"Nested":{"id":8,"Count":3},"Flat":2}])");
    kiv::ObjectIDMap ids;
    std::unique_ptr<ObjectRef> thing = newThing();
    ObjRefJSON target(thing.get());
    array.loadSubObjectSettings(target, 0, "Nested", "Thing", ids);
    EXPECT_EQ(thing->getPropertyInt32("Count"), 3);
    // The map takes the nested object's ID 8, not the 1 of the element around it.
    EXPECT_EQ(ids, (kiv::ObjectIDMap{{8, thing->getObjectID()}}));
    // The three failures stay distinct: an absent key, a value that is no object, and an index
    // past the end of the array.
    EXPECT_EQ(pocoRaised([&] { array.loadSubObjectSettings(target, 0, "Absent", "Thing", ids); }), "InvalidAccess");
    EXPECT_EQ(pocoRaised([&] { array.loadSubObjectSettings(target, 0, "Flat", "Thing", ids); }), "BadCast");
    EXPECT_EQ(pocoRaised([&] { array.loadSubObjectSettings(target, 1, "Nested", "Thing", ids); }), "NullPointer");
}

}  // namespace
}  // namespace kivtest

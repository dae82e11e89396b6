/*
 * Checks how single property values are written, converted, read back and refused, mostly on one
 * fresh signal per test. Values go in through typed setters or a variant and come out either as a
 * Value, whose alternative follows the property's type, or converted into the caller's variable.
 * Failures are compared by the error id that raisedId returns, often followed by a read showing
 * that the stored value did not change. The last tests cover object ids and handles across a close
 * and reopen, where metamodel handles have to be looked up again.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <boost/uuid/uuid_generators.hpp>
#include <dlfcn.h>
#include <rowvault/Connection.hpp>
#include <sqlite3.h>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using PropertyTest = StoreTest;

TEST_F(PropertyTest, NewObjectsTakeSchemaDefaultsAndUnsetNumbersReadZero) {
    auto h = repo.createObject(signal);
    // Each output starts at a value other than the expected one, so a read that wrote nothing
    // would fail the test.
    std::int32_t lineWidth = -1, setId = -1;
    std::int64_t checked = -1;
    std::uint64_t huge = 7;
    double gain = 0;
    std::string interp;
    std::u16string name = u"x", label;
    h.getPropertyValue(prop(signal, "LineWidth"), lineWidth);
    h.getPropertyValue(prop(signal, "FK_SetID"), setId);
    h.getPropertyValue(prop(signal, "Checked"), checked);
    h.getPropertyValue(prop(signal, "Huge"), huge);
    h.getPropertyValue(prop(signal, "Gain"), gain);
    h.getPropertyValue(prop(signal, "InterpSetting"), interp);
    h.getPropertyValue(prop(signal, "Name"), name);
    h.getPropertyValue(prop(signal, "Label"), label);
    EXPECT_EQ(lineWidth, 1);
    EXPECT_EQ(setId, 0);
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(huge, 0u);
    EXPECT_EQ(gain, 2.5);
    EXPECT_EQ(interp, "zoh");
    EXPECT_EQ(name, u"");
    EXPECT_EQ(label, u"none");
}

// One write and the value read back, for each stored type.
struct RoundTrip {
    const char* property;
    const char* label;  // what is written
    // Held as a variant, so one table can mix value types; the type written may differ from the
    // property's own.
    orq::ConstValue written;
    orq::ValueKind readKind;
    orq::Value expected;
};

// GoogleTest finds this overload by argument type and prints the case by name instead of dumping
// its bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.property << '_' << c.label; }

class PropertyRoundTripTest : public StoreTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PropertyRoundTripTest, ReadsBackAsThePropertyTypeAlternative) {
    const RoundTrip& c = GetParam();
    auto h = repo.createObject(signal);
    h.setPropertyValueLegacy(prop(signal, c.property), c.written);
    orq::Value v;
    h.getPropertyValue(prop(signal, c.property), v);
    // The kind is compared with the index of the variant's alternative, so the enumerators of
    // ValueKind have to keep the order of the alternatives in Value.
    EXPECT_EQ(v.which(), static_cast<int>(c.readKind));
    EXPECT_TRUE(v == c.expected) << c.property;
}

// Writes convert to the property's type: 3.9 is cut to 3, true becomes 1, and an int32 4 reads
// back as 4.0. UTF-16 text in a string property comes back as UTF-8, so three characters become
// five bytes, while a UString property keeps even a lone surrogate. A blob reads back as its size,
// not its bytes, hence BlobSize{3, 0, 0} for "abc".
INSTANTIATE_TEST_SUITE_P(
    Types, PropertyRoundTripTest,
    ::testing::Values(
        RoundTrip{"LineWidth", "int32", std::int32_t(-7), orq::ValueKind::Int32, std::int32_t(-7)},
        RoundTrip{"LineWidth", "int8", std::int8_t(5), orq::ValueKind::Int32, std::int32_t(5)},
        RoundTrip{"LineWidth", "real_truncated", 3.9, orq::ValueKind::Int32, std::int32_t(3)},
        RoundTrip{"LineWidth", "bool", true, orq::ValueKind::Int32, std::int32_t(1)},
        RoundTrip{"Checked", "int64", std::int64_t(1) << 40, orq::ValueKind::Int64, std::int64_t(1) << 40},
        RoundTrip{"Gain", "real", -0.125, orq::ValueKind::Double, -0.125},
        RoundTrip{"Gain", "int32", std::int32_t(4), orq::ValueKind::Double, 4.0},
        RoundTrip{"Gain", "infinity", std::numeric_limits<double>::infinity(), orq::ValueKind::Double,
                  std::numeric_limits<double>::infinity()},
        RoundTrip{"Flag", "uint8_max", std::uint8_t(255), orq::ValueKind::UInt8, std::uint8_t(255)},
        RoundTrip{"Mask", "uint32_max", std::uint32_t(0xFFFFFFFFu), orq::ValueKind::UInt32, std::uint32_t(0xFFFFFFFFu)},
        RoundTrip{"Huge", "uint64_large", std::uint64_t(0xFFFFFFFFFFFFFFF0ull), orq::ValueKind::UInt64,
                  std::uint64_t(0xFFFFFFFFFFFFFFF0ull)},
        RoundTrip{"InterpSetting", "text", std::string("linear"), orq::ValueKind::String, std::string("linear")},
        RoundTrip{"InterpSetting", "utf16", std::u16string(u"\u00e9t\u00e9"), orq::ValueKind::String,
                  std::string("\xc3\xa9t\xc3\xa9")},
        RoundTrip{"InterpSetting", "char", 'z', orq::ValueKind::String, std::string("z")},
        RoundTrip{"Name", "utf16_lone_surrogate", std::u16string(u"a\u20ac\xd800z"), orq::ValueKind::UString,
                  std::u16string(u"a\u20ac\xd800z")},
        RoundTrip{"Name", "text", std::string("plain"), orq::ValueKind::UString, std::u16string(u"plain")},
        RoundTrip{"Name", "empty", std::u16string(), orq::ValueKind::UString, std::u16string()},
        RoundTrip{"Color", "bytes", orq::BlobView{3, "abc"}, orq::ValueKind::Blob, orq::BlobSize{3, 0, 0}},
        RoundTrip{"Color", "empty", orq::BlobView{0, nullptr}, orq::ValueKind::Blob, orq::BlobSize{0, 0, 0}},
        RoundTrip{"SignalSourceID", "id", std::int32_t(12), orq::ValueKind::Int32, std::int32_t(12)}));

TEST_F(PropertyTest, NaNRoundTripsThroughARealProperty) {
    auto h = repo.createObject(signal);
    h.setPropertyValue(prop(signal, "Gain"), std::numeric_limits<double>::quiet_NaN());
    double d = 0;
    h.getPropertyValue(prop(signal, "Gain"), d);
    EXPECT_TRUE(std::isnan(d));
    // The same stored NaN read into an integer gives 0; starting at 5 shows that the output was
    // written.
    std::int32_t i = 5;
    h.getPropertyValue(prop(signal, "Gain"), i);
    EXPECT_EQ(i, 0);
}

TEST_F(PropertyTest, ABlobNeverSetReadsAsNoValueAndAnEmptyOneAsSizeZero) {
    auto h = repo.createObject(signal);
    // Starting with an integer in the variant shows that reading an unset blob replaces the old
    // content with None.
    orq::Value v = std::int32_t(1);
    h.getPropertyValue(prop(signal, "Color"), v);
    EXPECT_EQ(v.which(), static_cast<int>(orq::ValueKind::None));
    // Read as a BlobSize, an unset blob gives size 0, just as an empty one does. Only the read
    // into a Value tells the two apart.
    orq::BlobSize size{9, 9, 9};
    h.getPropertyValue(prop(signal, "Color"), size);
    EXPECT_EQ(size, (orq::BlobSize{0, 0, 0}));
    h.setPropertyValue(prop(signal, "Color"), orq::BlobView{0, nullptr});
    h.getPropertyValue(prop(signal, "Color"), v);
    // boost::get throws if the alternative is still None, so this line also checks that writing an
    // empty blob counts as setting it.
    EXPECT_EQ(boost::get<orq::BlobSize>(v).size, 0u);
}

TEST_F(PropertyTest, BoundedBlobReadDeliversAtMostTheCapacity) {
    auto h = repo.createObject(signal);
    const char bytes[] = "0123456789";
    h.setPropertyValue(prop(signal, "Color"), orq::BlobView{10, bytes});
    char buf[16];
    // The filler makes an overrun visible: after a read with capacity 4 the fifth byte must still
    // be '#'.
    std::memset(buf, '#', sizeof buf);
    std::int32_t got = -1;
    h.getPropertyValue(prop(signal, "Color"), 4, buf, got);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 5), "0123#");
    std::uint32_t all = 0;
    // With a capacity of 16 the count is the 10 bytes stored, not the room in the buffer. The
    // count may be a signed or an unsigned 32-bit variable.
    h.getPropertyValue(prop(signal, "Color"), sizeof buf, buf, all);
    EXPECT_EQ(all, 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // Texts are delivered as their stored bytes.
    h.setPropertyValue(prop(signal, "Name"), std::u16string(u"ab"));
    // Two UTF-16 units of two bytes each make the expected 4.
    h.getPropertyValue(prop(signal, "Name"), sizeof buf, buf, all);
    EXPECT_EQ(all, 4u);
    // No buffer: no byte is delivered, whatever the capacity says.
    h.getPropertyValue(prop(signal, "Color"), sizeof buf, nullptr, all);
    EXPECT_EQ(all, 0u);
}

TEST_F(PropertyTest, ReferencesReadAsHandlesOfTheReferencedClass) {
    auto src = repo.createObject(source);
    auto h = repo.createObject(signal);
    h.setPropertyValue(prop(signal, "SignalSourceID"), src);
    orq::ObjectHandle got;
    h.getPropertyValue(prop(signal, "SignalSourceID"), got);
    EXPECT_EQ(got, src);
    std::int32_t id = 0;
    // The same reference can also be read as a plain integer, which is the id of the object
    // referred to.
    h.getPropertyValue(prop(signal, "SignalSourceID"), id);
    EXPECT_EQ(id, src.getID());
}

TEST_F(PropertyTest, AWrongAlternativeRaisesBadGet) {
    auto h = repo.createObject(signal);
    orq::Value v;
    h.getPropertyValue(prop(signal, "LineWidth"), v);
    // boost::get does not convert: the variant holds an int32, so asking for a double throws even
    // though the number would fit.
    EXPECT_THROW(boost::get<double>(v), boost::bad_get);
    EXPECT_EQ(boost::get<std::int32_t>(v), 1);
}

TEST_F(PropertyTest, ValuesThePropertyCannotHoldAreRefusedBeforeWriting) {
    auto h = repo.createObject(signal);
    const std::string text = "x";
    EXPECT_EQ(raisedId([&] { h.setPropertyValue(prop(signal, "LineWidth"), text); }), "orq:store:TypeMismatch");
    EXPECT_EQ(raisedId([&] { h.setPropertyValue(prop(signal, "Color"), 5); }), "orq:store:TypeMismatch");
    EXPECT_EQ(raisedId([&] { h.setPropertyValueLegacy(prop(signal, "LineWidth"), orq::ConstValue()); }),
              "orq:store:TypeMismatch");
    double d = 0;
    EXPECT_EQ(raisedId([&] { h.getPropertyValue(prop(signal, "Name"), d); }), "orq:store:TypeMismatch");
    std::int32_t w = 0;
    // LineWidth still has its schema default of 1, so neither the refused text nor the refused
    // empty value reached it.
    h.getPropertyValue(prop(signal, "LineWidth"), w);
    EXPECT_EQ(w, 1);
}

TEST_F(PropertyTest, AValueTheDatabaseRefusesToBindIsAnSqlFailure) {
    auto h = repo.createObject(signal);
    const std::string bytes(64, 'b');
    // Eight bytes fit under the limit of 32 set below and 64 do not, so only the second write
    // fails.
    h.setPropertyValue(prop(signal, "Color"), orq::BlobView{8, bytes.data()});
    // The store's own SQLite, found at run time: the tests do not link it.
    using LimitFn = int (*)(sqlite3*, int, int);
    auto limit = reinterpret_cast<LimitFn>(dlsym(RTLD_DEFAULT, "sqlite3_limit"));
    // Stops the test here if the symbol is not found, since the next line calls through the
    // pointer.
    ASSERT_NE(limit, nullptr);
    // The limit belongs to this one connection and caps the bytes of a string, blob or row.
    limit(repo.getDB().connection().handle(), SQLITE_LIMIT_LENGTH, 32);
    EXPECT_EQ(raisedId([&] { h.setPropertyValue(prop(signal, "Color"), orq::BlobView{64, bytes.data()}); }),
              "rowvault:rvfile:SqlFailure");
    // The failed write leaves the earlier eight bytes in place.
    orq::BlobSize size{};
    h.getPropertyValue(prop(signal, "Color"), size);
    EXPECT_EQ(size.size, 8u);
}

TEST_F(PropertyTest, EmptyOrForeignPropertyHandlesAreRefused) {
    auto h = repo.createObject(signal);
    std::int32_t v = 0;
    EXPECT_EQ(raisedId([&] { h.getPropertyValue(signal.findProperty("Nope"), v); }), "orq:store:EmptyHandle");
    EXPECT_EQ(raisedId([&] { h.setPropertyValue(signal.findProperty("Nope"), 1); }), "orq:store:EmptyHandle");
    // The handle itself is valid, but its property belongs to the source class while h is a
    // signal.
    EXPECT_EQ(raisedId([&] { h.getPropertyValue(prop(source, "PortIndex"), v); }), "orq:store:WrongClass");
    EXPECT_EQ(raisedId([&] { repo.createObject(kiv.findClass("Nope")); }), "orq:store:EmptyHandle");
}

TEST_F(PropertyTest, WritesToAMissingObjectFailAndReadsLeaveTheOutputAlone) {
    // Making a handle does not check that the object exists; exists() does.
    auto ghost = repo.getObjectRef(999999, signal);
    EXPECT_FALSE(ghost.exists());
    EXPECT_EQ(raisedId([&] { ghost.setPropertyValue(prop(signal, "LineWidth"), 3); }), "orq:store:NoSuchObject");
    std::int32_t v = 77;
    // A missing object leaves the output as it was, unlike an unset number, which reads as 0. A
    // caller has to initialise the variable or ask exists() to tell the cases apart.
    ghost.getPropertyValue(prop(signal, "LineWidth"), v);
    EXPECT_EQ(v, 77);
    ghost.deleteObject();  // nothing to delete, no failure
}

TEST_F(PropertyTest, IdsAreUniqueAcrossClassesAndRiseAcrossSessions) {
    auto a = repo.createObject(signal);
    auto b = repo.createObject(source);
    auto c = repo.createObject(signal);
    EXPECT_LT(a.getID(), b.getID());
    EXPECT_LT(b.getID(), c.getID());
    // Deletes the object with the highest id, the one whose number would come up again if new ids
    // were taken from the highest one still stored.
    c.deleteObject();
    repo.close();
    repo.open(path, schemaPath(), options());
    // The class is looked up again because handles from before the close are refused, as the next
    // test shows. The id in c can still be read.
    auto sig = repo.metamodel().findPackage("kiv").findClass("Signal");
    // A deleted object's id is not handed out again.
    EXPECT_GT(repo.createObject(sig).getID(), c.getID());
}

TEST_F(PropertyTest, HandlesOfAClosedConnectionAreRefused) {
    auto h = repo.createObject(signal);
    auto width = prop(signal, "LineWidth");
    repo.close();
    std::int32_t v = 0;
    EXPECT_EQ(raisedId([&] { h.getPropertyValue(width, v); }), "orq:store:NotOpen");
    repo.open(path, schemaPath(), options());
    // Opening the same file again does not revive old handles: they stay tied to the connection
    // that was closed.
    EXPECT_EQ(raisedId([&] { h.getPropertyValue(width, v); }), "orq:store:NotOpen");
}

TEST_F(PropertyTest, TimePointsAndUuidsAreStoredAsText) {
    auto h = repo.createObject(dataSet);
    auto uuid = boost::uuids::string_generator()("01234567-89ab-cdef-0123-456789abcdef");
    h.setPropertyValueLegacy(prop(dataSet, "RunName"), orq::ConstValue(uuid));
    std::string s;
    h.getPropertyValue(prop(dataSet, "RunName"), s);
    // The uuid reads back as its 36-character text, in lower case with hyphens.
    EXPECT_EQ(s, "01234567-89ab-cdef-0123-456789abcdef");
}

}  // namespace
}  // namespace orqtest

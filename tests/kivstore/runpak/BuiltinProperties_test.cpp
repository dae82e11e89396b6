/*
 * Checks how ObjRefJSON::addBuiltinProperties writes an object's id and plain properties as one
 * flat JSON object, and how BulkPropertyReader reads entered properties into maps by type. Each
 * test starts from a repository opened in SetUp with the schema above it, and most use newThing()
 * for an object whose values hit the special cases. textOf() turns the result into text, so the
 * expected strings pin down the key order as well as the values.
 */
#include <gtest/gtest.h>

#include <boost/unordered_set.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/runpak/BulkPropertyReader.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"

namespace kivtest {
namespace {

using kiv::ObjectRef;
using kiv::ObjRefArrayJSON;
using kiv::ObjRefJSON;

// A class with a property of each kind the flat object writes, skips by
// name, or skips by type.
const char* const kThingsSchema = R"(
    <Class name="UUIDTypePair">
      <Property name="id" type="int32"/>
      <Property name="class" type="string"/>
    </Class>
    <Class name="Thing">
      <Property name="Count" type="int32"/>
      <Property name="zeta" type="int32"/>
      <Property name="FK_Owner" type="int32"/>
      <Property name="Fk_Kept" type="int32"/>
      <Property name="fk_other" type="int32"/>
      <Property name="InstanceID" type="int64"/>
      <Property name="Big" type="int64"/>
      <Property name="Level" type="real64"/>
      <Property name="Low" type="real64"/>
      <Property name="Tag" type="string"/>
      <Property name="Label" type="ustring"/>
      <Property name="Small" type="uint8"/>
      <Property name="Wide" type="uint64"/>
      <Property name="Bytes" type="blob"/>
      <Property name="Next" type="Thing"/>
    </Class>
    <Class name="Bare">
      <Property name="Bytes" type="blob"/>
      <Property name="Next" type="Thing"/>
    </Class>)";

class BuiltinProperties : public ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m_ = &open("things.orq", false, writeSchema("things.xml", kThingsSchema, "tst"), "tst");
    }

    // Sets 11 of the 15 properties of Thing. Small, Wide, Bytes and Next stay unset, and none of
    // them appears in the expected text.
    std::unique_ptr<ObjectRef> newThing() {
        std::unique_ptr<ObjectRef> thing = m_->createObject("Thing", false);
        thing->setPropertyInt32("Count", 3);
        thing->setPropertyInt32("zeta", -1);
        thing->setPropertyInt32("FK_Owner", 77);
        thing->setPropertyInt32("Fk_Kept", 5);
        thing->setPropertyInt32("fk_other", 6);
        thing->setPropertyInt64("InstanceID", 4242);
        // 2^40 is 1099511627776, too large for 32 bits, so a narrowing on the way to the text
        // would show.
        thing->setPropertyInt64("Big", std::int64_t(1) << 40);
        // JSON has no number for infinity, so the expected text holds the marker string
        // "$$$INFINITY$$$" instead.
        thing->setPropertyReal64("Level", std::numeric_limits<double>::infinity());
        // The lowest finite double must still come out as a number, with all 17 digits, and not be
        // taken for an infinity.
        thing->setPropertyReal64("Low", -std::numeric_limits<double>::max());
        thing->setPropertyStdString("Tag", "t");
        // One UTF-16 unit that becomes the two UTF-8 bytes c2 b5 in the JSON text.
        thing->setPropertyUString("Label", u"\u00b5");
        return thing;
    }

    // The object is rendered as the only element of an array, which is why the expected strings
    // are wrapped in square brackets.
    static std::string textOf(const ObjRefJSON& object) {
        ObjRefArrayJSON array;
        array.add(object);
        std::ostringstream out;
        array.getString(out);
        return out.str();
    }

    // Null until SetUp has run. The fixture only borrows the manager that open() returns by
    // reference.
    kiv::ObjectManager* m_ = nullptr;
};

TEST_F(BuiltinProperties, FlatObjectHoldsIdAndPlainPropertiesButNoForeignKeys) {
    std::unique_ptr<ObjectRef> thing = newThing();
    ObjRefJSON object(thing.get());
    object.addBuiltinProperties("Thing");
    // The repository hands out the id when the object is created, so the expected text has to be
    // built around it.
    const std::string id = std::to_string(thing->getObjectID());
    // "FK_" is case-sensitive; "id" sorts after every upper-case key.
    EXPECT_EQ(textOf(object),
              "[{\"Big\":1099511627776,\"Count\":3,\"Fk_Kept\":5,\"Label\":\"\xc2\xb5\","
              "\"Level\":\"$$$INFINITY$$$\",\"Low\":-1.7976931348623157e+308,\"Tag\":\"t\","
              "\"fk_other\":6,\"id\":" +
                  id + ",\"zeta\":-1}]");
}

TEST_F(BuiltinProperties, ExcludedNamesAreLeftOutAndUnknownOnesChangeNothing) {
    std::unique_ptr<ObjectRef> thing = newThing();
    ObjRefJSON object(thing.get());
    // The class name is given with its package here and without it in the other tests; both forms
    // are accepted. NoSuchName matches no property and raises nothing.
    object.addBuiltinProperties("tst.Thing", {"Count", "Label", "Level", "Low", "Tag", "Big", "NoSuchName"});
    EXPECT_EQ(textOf(object),
              "[{\"Fk_Kept\":5,\"fk_other\":6,\"id\":" + std::to_string(thing->getObjectID()) + ",\"zeta\":-1}]");
}

// Bare has just a blob and an object reference, two kinds the flat object skips, so the id is all
// that remains.
TEST_F(BuiltinProperties, ClassWithoutPlainPropertiesGivesOnlyTheId) {
    std::unique_ptr<ObjectRef> bare = m_->createObject("Bare", false);
    ObjRefJSON object(bare.get());
    object.addBuiltinProperties("Bare");
    EXPECT_EQ(textOf(object), "[{\"id\":" + std::to_string(bare->getObjectID()) + "}]");
}

TEST_F(BuiltinProperties, UnknownClassOrUnboundHandleRaises) {
    std::unique_ptr<ObjectRef> thing = newThing();
    ObjRefJSON object(thing.get());
    EXPECT_EQ(raisedId([&] { object.addBuiltinProperties("NoSuchClass"); }), "kivstore:kvr:NoSuchObjectType");
    // Wrapping a null handle is allowed; the error comes only when properties are asked for.
    ObjRefJSON unbound(nullptr);
    EXPECT_EQ(raisedId([&] { unbound.addBuiltinProperties("Thing"); }), "kivstore:kvr:InternalError");
}

TEST_F(BuiltinProperties, ReaderFillsOnlyEnteredNamesAndAGoneObjectKeepsInitialValues) {
    std::unique_ptr<ObjectRef> thing = newThing();
    kiv::BulkPropertyReader reader(thing.get(), "Thing");
    reader.addInt32Property("Count", *m_);
    // Entering a name twice is harmless: the map still ends up with one entry.
    reader.addInt32Property("Count", *m_);
    reader.addUStringProperty("Label", *m_);
    reader.readValues(*m_);
    EXPECT_EQ(reader.int32Values(), (std::map<std::string, std::int32_t>{{"Count", 3}}));
    EXPECT_EQ(reader.ustringValues(), (std::map<std::string, std::u16string>{{"Label", u"\u00b5"}}));
    // Level has a value on the object but was not entered, so the map of doubles stays empty.
    EXPECT_TRUE(reader.real64Values().empty());

    std::unique_ptr<ObjectRef> gone = newThing();
    kiv::BulkPropertyReader goneReader(gone.get(), "Thing");
    goneReader.addClassProperties({}, *m_);
    // Removed after its properties were entered but before they are read. The read raises nothing
    // and leaves 0 and "" in place of the stored 3 and "t".
    gone->removeObject();
    goneReader.readValues(*m_);
    // at() throws for a missing key, so this also shows that addClassProperties entered the name.
    EXPECT_EQ(goneReader.int32Values().at("Count"), 0);
    EXPECT_EQ(goneReader.stringValues().at("Tag"), "");
}

}  // namespace
}  // namespace kivtest

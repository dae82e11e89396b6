/*
 * Checks how enumeration types are stored and read back: a type row refers to a class definition,
 * and value rows hold the numbers and labels of that definition. Types are requested through
 * DataTypeUtil, and the tests then compare ids, row counts and stored properties, so reuse shows
 * as an equal id and an unchanged count. A definition is reused when its name, base, values, their
 * order and the instance agree; an equal checksum alone is not enough. Further tests build
 * duplicates by hand, delete definitions and compare the enumerations of signals. The last test
 * works on the main repository, where the plain ClassDef constructor writes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "DataTypeFixture.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/datatypes/ClassDef.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace {

using kiv::ClassDef;
using kiv::DataTypeUtil;
using kiv::EnumValueList;
namespace strings = kiv::strings;

// The values ascend, so this list equals what getEnumDefinition gives back, which is ordered by
// value.
const EnumValueList kColors = {{1, "Red"}, {2, "Green"}, {3, "Blue"}};

class EnumDataTypes : public kivtest::DataTypeTest {
protected:
    long createEnum(kiv::ObjectManager& om, const std::string& name, const EnumValueList& values,
                    const std::string& base) {
        // Starts at -1 so that a refused base, which must give 0, proves that the call wrote the 0
        // itself and did not leave the argument alone.
        long id = -1;
        DataTypeUtil::createEnumDataType(name, values, base, om, id);
        return id;
    }
    static std::size_t count(kiv::ObjectManager& om, const std::string& className) {
        return idsOf(om, className).size();
    }
};

TEST_F(EnumDataTypes, SameContentTwiceGivesOneTypeOneDefinitionOneSetOfValues) {
    kiv::ObjectManager& om = open();
    const long first = createEnum(om, "Colors", kColors, "int32");
    const long second = createEnum(om, "Colors", kColors, "int32");
    EXPECT_NE(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(count(om, strings::DataType), 1u);
    EXPECT_EQ(count(om, strings::ClassDefinition), 1u);
    EXPECT_EQ(count(om, strings::EnumerationValue), 3u);
    EXPECT_EQ(text(om, first, strings::Classification), "enumeration");
    EXPECT_EQ(text(om, first, strings::Name), "");

    std::string className;
    EXPECT_EQ(DataTypeUtil::getEnumDefinition(*row(om, first), className), kColors);
    EXPECT_EQ(className, "Colors");
    // The type row itself says "enumeration". The base is held by the definition, so this call has
    // to follow the reference to find "int32".
    EXPECT_EQ(DataTypeUtil::getBaseTypeClassification("enumeration", *row(om, first)), "int32");
}

// Stored checksums must stay what files written earlier hold: the zlib CRC
// of name, base and each value (4 bytes, least significant first) + label.
TEST_F(EnumDataTypes, ChecksumIsTheCrc32OfTheContentBytes) {
    kiv::ObjectManager& om = open();
    const long type = createEnum(om, "AB", {{1, "x"}, {-2, "yz"}}, "int8");
    // Values take four bytes whatever the base is: -2 in two's complement is 0xFFFFFFFE and gives
    // FE FF FF FF, although the base is int8. No separators or terminators stand between the
    // strings.
    const unsigned char bytes[] = {'A', 'B', 'i', 'n', 't', '8', 0x01, 0x00, 0x00, 0x00, 'x',
                                   0xFE, 0xFF, 0xFF, 0xFF, 'y', 'z'};
    // zlib returns an unsigned number while the property is a signed 32-bit one. The cast keeps
    // the bits, so a checksum of 0xFFFFFFFF would be stored as -1.
    const auto expected = static_cast<std::int32_t>(crc32(0L, bytes, sizeof bytes));
    // Two reads in a row: the inner one takes the definition's id from the type row, the outer one
    // takes the checksum from that definition.
    EXPECT_EQ(int32(om, int32(om, type, strings::FK_DataTypeDefinitionID), strings::CheckSum,
                    strings::ClassDefinition),
              expected);
}

TEST_F(EnumDataTypes, OtherOrderBaseOrValuesGiveOtherDefinitions) {
    kiv::ObjectManager& om = open();
    const long colors = createEnum(om, "Colors", kColors, "int32");
    // The same pairs from Blue to Red. The order of the values is part of the content, so this is
    // another enumeration.
    const EnumValueList reversed(kColors.rbegin(), kColors.rend());
    EXPECT_NE(createEnum(om, "Colors", reversed, "int32"), colors);
    EXPECT_NE(createEnum(om, "Colors", kColors, "uint8"), colors);
    EXPECT_NE(createEnum(om, "Colors", {{1, "Red"}, {2, "Green"}}, "int32"), colors);
    EXPECT_NE(createEnum(om, "Colours", kColors, "int32"), colors);
    // The original and four variants, which differ in order, base, number of values and name.
    EXPECT_EQ(count(om, strings::ClassDefinition), 5u);
    EXPECT_EQ(count(om, strings::DataType), 5u);
}

TEST_F(EnumDataTypes, BasesOutsideTheIntegerEnumerationBasesAreRefused) {
    kiv::ObjectManager& om = open();
    // "Int32" shows that case counts. The 64-bit names are integer types too, but not accepted as
    // a base.
    for (const char* base : {"int64", "uint64", "double", "Int32", "boolean"}) {
        EXPECT_EQ(createEnum(om, "Colors", kColors, base), 0) << base;
    }
    // A refusal has to come before the first write, otherwise a type, a definition or loose value
    // rows would stay behind.
    EXPECT_EQ(count(om, strings::DataType), 0u);
    EXPECT_EQ(count(om, strings::ClassDefinition), 0u);
    EXPECT_EQ(count(om, strings::EnumerationValue), 0u);
    for (const char* base : {"Pelorin.IntEnumType", "int8", "uint8", "int16", "uint16", "int32", "uint32"}) {
        EXPECT_NE(createEnum(om, "Colors", kColors, base), 0) << base;
    }
}

// The checksum runs name, base and labels together: "Foou" on int8 and "Foo"
// on uint8 give the same bytes. The content tells them apart.
TEST_F(EnumDataTypes, DefinitionsSharingAChecksumAreNotConfused) {
    kiv::ObjectManager& om = open();
    // Name and base run together to "Foouint8" in both cases, and the bytes of the values that
    // follow are the same.
    const long first = createEnum(om, "Foou", kColors, "int8");
    const long second = createEnum(om, "Foo", kColors, "uint8");
    ASSERT_NE(first, second);
    const std::vector<std::int32_t> definitions = idsOf(om, strings::ClassDefinition);
    ASSERT_EQ(definitions.size(), 2u);
    // Proves that the checksums really collide. Without this check the test could pass with two
    // different checksums and show nothing about the comparison of contents.
    EXPECT_EQ(int32(om, definitions[0], strings::CheckSum, strings::ClassDefinition),
              int32(om, definitions[1], strings::CheckSum, strings::ClassDefinition));
    EXPECT_EQ(DataTypeUtil::getBaseTypeClassification("enumeration", *row(om, second)), "uint8");
    std::string name;
    DataTypeUtil::getEnumDefinition(*row(om, second), name);
    EXPECT_EQ(name, "Foo");
    // And each is found again as itself.
    EXPECT_EQ(createEnum(om, "Foou", kColors, "int8"), first);
    EXPECT_EQ(createEnum(om, "Foo", kColors, "uint8"), second);
}

TEST_F(EnumDataTypes, DefinitionsOfAnotherInstanceAreNotReused) {
    kiv::ObjectManager& om = open();
    const long mine = createEnum(om, "Colors", kColors, "int32");
    // The instance id is part of the match, so the same content asked for under 777 gets a
    // definition and a type of its own.
    om.setInstanceID(777);
    const long theirs = createEnum(om, "Colors", kColors, "int32");
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(count(om, strings::ClassDefinition), 2u);
}

TEST_F(EnumDataTypes, ACopyOfTheKeptDefinitionGoesAndItsTypesMoveToTheKeptOne) {
    kiv::ObjectManager& om = open();
    const long kept = createEnum(om, "Colors", kColors, "int32");
    const std::int32_t keptDefinition = int32(om, kept, strings::FK_DataTypeDefinitionID);
    // A copy as an older release could leave it: same content, same
    // instance, with a type row of its own that a signal uses.
    std::unique_ptr<kiv::ObjectRef> copy = om.createObject(strings::ClassDefinition, false);
    // This is the instance id that the opened manager works under. With another number the copy
    // would belong to another instance and would not be folded into the kept definition.
    copy->setPropertyInt64(strings::InstanceID, 4242);
    for (const auto& pair : kColors) {
        std::unique_ptr<kiv::ObjectRef> value = om.createObject(strings::EnumerationValue, false);
        value->setPropertyInt32(strings::Value, pair.first);
        value->setPropertyStdString(strings::Label, pair.second);
        // Ties the value row to the copy. The three pairs must be complete and in the same order,
        // because the contents are compared as well as the checksums.
        value->setPropertyObject(strings::ClassDefinition, *copy);
    }
    copy->setPropertyStdString(strings::Classification, "int32");
    // Taken over from the kept definition, so the copy matches it without the checksum being
    // worked out again here.
    copy->setPropertyInt32(strings::CheckSum, int32(om, keptDefinition, strings::CheckSum, strings::ClassDefinition));
    copy->setPropertyStdString(strings::Name, "Colors");
    std::unique_ptr<kiv::ObjectRef> copyType = om.createObject(strings::DataType, false);
    copyType->setPropertyInt32(strings::FK_DataTypeDefinitionID, copy->getObjectID());
    copyType->setPropertyStdString(strings::Classification, "enumeration");

    EXPECT_EQ(createEnum(om, "Colors", kColors, "int32"), kept);
    // The request just above did the clean-up as well as the lookup: it removed the copied
    // definition and left the one that was there first.
    EXPECT_EQ(idsOf(om, strings::ClassDefinition), std::vector<std::int32_t>{keptDefinition});
    // The copy's type row stays and is pointed at the kept definition. Whatever uses that row
    // keeps a valid id and still reads the same values.
    EXPECT_EQ(int32(om, copyType->getObjectID(), strings::FK_DataTypeDefinitionID), keptDefinition);
    std::string name;
    EXPECT_EQ(DataTypeUtil::getEnumDefinition(*row(om, copyType->getObjectID()), name), kColors);
}

TEST_F(EnumDataTypes, RepeatedValueKeepsBothRowsAndTheFirstLabelReads) {
    kiv::ObjectManager& om = open();
    // Value 1 comes twice. All three rows are stored, but a read gives one label for a value, and
    // the earlier one wins: the result is 0 "zero" and 1 "first", with "second" left out.
    const long id = createEnum(om, "Dup", {{1, "first"}, {0, "zero"}, {1, "second"}}, "int16");
    EXPECT_EQ(count(om, strings::EnumerationValue), 3u);
    std::string name;
    const EnumValueList ordered = DataTypeUtil::getEnumDefinition(*row(om, id), name);
    EXPECT_EQ(ordered, (EnumValueList{{0, "zero"}, {1, "first"}}));
    const ClassDef definition(row(om, int32(om, id, strings::FK_DataTypeDefinitionID), strings::ClassDefinition));
    // This form is looked up by value and promises no order, so the test checks its size and one
    // key instead of comparing lists.
    const auto unordered = definition.getEnumerationDefinition();
    EXPECT_EQ(unordered.size(), 2u);
    EXPECT_EQ(unordered.at(1), "first");
    EXPECT_EQ(definition.getEnumClassification(), "int16");
    EXPECT_EQ(definition.getName(), "Dup");
}

TEST_F(EnumDataTypes, EquivalenceIsPositionByPosition) {
    const EnumValueList ab = {{1, "a"}, {2, "b"}};
    const EnumValueList ba = {{2, "b"}, {1, "a"}};
    EXPECT_TRUE(ClassDef::enumsAreEquivalent(ab, ab));
    // The same pairs in other positions do not count as equal. Below, a shorter list and a label
    // that differs in case fail too, while two empty lists have no position in which they could
    // differ.
    EXPECT_FALSE(ClassDef::enumsAreEquivalent(ab, ba));
    EXPECT_FALSE(ClassDef::enumsAreEquivalent(ab, {{1, "a"}}));
    EXPECT_FALSE(ClassDef::enumsAreEquivalent(ab, {{1, "a"}, {2, "B"}}));
    EXPECT_TRUE(ClassDef::enumsAreEquivalent({}, {}));
}

// Null entries are skipped; a signal without an enumeration before the first
// one with a definition does not count, one after it does.
TEST_F(EnumDataTypes, SignalEquivalenceTakesTheFirstDefinitionAsReference) {
    kiv::ObjectManager& om = open();
    // With no signals, or with nothing but null entries, no reference is ever found and so nothing
    // can disagree with it.
    EXPECT_TRUE(ClassDef::verifyAllSignalEnumsAreEquivalent({}, om));
    EXPECT_TRUE(ClassDef::verifyAllSignalEnumsAreEquivalent({nullptr, nullptr}, om));
    // Stores a signal row that uses the given type and builds a Signal on that row, so the check
    // reads the enumeration through the store.
    const auto signalOf = [&](long type) {
        const std::int32_t id = signalUsing(om, type);
        return boost::shared_ptr<kiv::Signal>(new kiv::Signal(row(om, id, strings::Signal)));
    };
    long doubleType = 0;
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, om, doubleType);
    const auto none = signalOf(doubleType);
    const auto colors = signalOf(createEnum(om, "Colors", kColors, "int32"));
    // The same content gives the same type row, so these are two signals that share one type.
    const auto colorsToo = signalOf(createEnum(om, "Colors", kColors, "int32"));
    // Has no Blue, so its list is shorter than that of Colors.
    const auto shades = signalOf(createEnum(om, "Shades", {{1, "Red"}, {2, "Green"}}, "int32"));
    EXPECT_TRUE(ClassDef::verifyAllSignalEnumsAreEquivalent({none, nullptr, colors, colorsToo}, om));
    EXPECT_FALSE(ClassDef::verifyAllSignalEnumsAreEquivalent({colors, colorsToo, none}, om));
    EXPECT_FALSE(ClassDef::verifyAllSignalEnumsAreEquivalent({colors, shades}, om));
}

TEST_F(EnumDataTypes, RemoveDeletesDefinitionValuesAndTypesAndSignalsGetTheNullType) {
    kiv::ObjectManager& om = open();
    const long type = createEnum(om, "Colors", kColors, "uint8");
    const long other = createEnum(om, "Other", {{5, "five"}}, "int8");
    const std::int32_t definitionId = int32(om, type, strings::FK_DataTypeDefinitionID);
    // An aliased copy of the enumeration's row, as a signal's alias makes it.
    std::unique_ptr<kiv::ObjectRef> alias = om.createObject(strings::DataType, false);
    alias->setPropertyStdString(strings::Name, "MyColors");
    alias->setPropertyStdString(strings::Classification, "enumeration");
    // Two type rows now refer to one definition. Removal therefore has to look for types by the
    // definition's id, as the name "MyColors" would not lead to it.
    alias->setPropertyInt32(strings::FK_DataTypeDefinitionID, definitionId);
    const std::int32_t plain = signalUsing(om, type);
    const std::int32_t aliased = signalUsing(om, alias->getObjectID());
    const std::int32_t untouched = signalUsing(om, other);

    // Works from the definition outwards: signals on either type row are moved to the Null type,
    // so none is left holding the id of a deleted row.
    ClassDef(row(om, definitionId, strings::ClassDefinition)).remove();

    long nullRow = 0;
    // Asked for after the removal, this finds the row that the signals were given. A second Null
    // row would show up in the list of type rows below.
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Null, om, nullRow);
    EXPECT_EQ(typeOfSignal(om, plain), nullRow);
    EXPECT_EQ(typeOfSignal(om, aliased), nullRow);
    EXPECT_EQ(typeOfSignal(om, untouched), other);
    EXPECT_FALSE(om.findObject(definitionId, strings::ClassDefinition));
    // The value "five" of the other enumeration is left; the three colors went with their
    // definition.
    EXPECT_EQ(count(om, strings::EnumerationValue), 1u);
    // The vectors are compared in order. The other type was made before the Null row and is
    // expected first.
    EXPECT_EQ(idsOf(om, strings::DataType), (std::vector<std::int32_t>{static_cast<std::int32_t>(other),
                                                                      static_cast<std::int32_t>(nullRow)}));
}

TEST_F(EnumDataTypes, BaseTypeInfoByBaseAndForAMissingDefinition) {
    kiv::ObjectManager& om = open();
    struct Case {
        const char* base;
        hxClassID classId;
        unsigned long size;
    };
    // The expected class and size in bytes for each accepted base. "Pelorin.IntEnumType" names no
    // width and is treated as int32.
    const std::vector<Case> cases = {
        {"int8", HX_INT8_CLASS, 1},   {"uint8", HX_UINT8_CLASS, 1},   {"int16", HX_INT16_CLASS, 2},
        {"uint16", HX_UINT16_CLASS, 2}, {"int32", HX_INT32_CLASS, 4}, {"uint32", HX_UINT32_CLASS, 4},
        {"Pelorin.IntEnumType", HX_INT32_CLASS, 4},
    };
    for (const Case& c : cases) {
        // Name and values stay the same in each pass, so the base alone has to give a definition
        // of its own.
        const long type = createEnum(om, "E", kColors, c.base);
        // Class and size start at values that no case expects, so an output left unwritten makes
        // the test fail.
        hxClassID classId = HX_UNKNOWN_CLASS;
        unsigned long size = 0;
        DataTypeUtil::getEnumBaseTypeInfo(*row(om, type), classId, size);
        EXPECT_EQ(classId, c.classId) << c.base;
        EXPECT_EQ(size, c.size) << c.base;
    }
    // A row whose definition is gone.
    const long orphan = createEnum(om, "Gone", kColors, "int8");
    // The type row stays and still holds the id of the definition, which now leads nowhere.
    row(om, int32(om, orphan, strings::FK_DataTypeDefinitionID), strings::ClassDefinition)->removeObject();
    hxClassID classId = HX_UNKNOWN_CLASS;
    unsigned long size = 0;
    DataTypeUtil::getEnumBaseTypeInfo(*row(om, orphan), classId, size);
    // The fallback is uint64 with 8 bytes, a pair that none of the accepted bases gives. The int8
    // that the type was made with is lost with its definition.
    EXPECT_EQ(classId, HX_UINT64_CLASS);
    EXPECT_EQ(size, 8u);
    // Filled beforehand to show that the name is left untouched when no definition is found; the
    // empty list is the sign of failure.
    std::string name = "kept";
    EXPECT_TRUE(DataTypeUtil::getEnumDefinition(*row(om, orphan), name).empty());
    EXPECT_EQ(name, "kept");
    // Without a definition to read, the classification comes back as it was passed in. The same
    // holds for a null row.
    EXPECT_EQ(DataTypeUtil::getBaseTypeClassification("enumeration", *row(om, orphan)), "enumeration");
    EXPECT_EQ(DataTypeUtil::getBaseTypeClassification("int16", *row(om, orphan)), "int16");
    EXPECT_EQ(DataTypeUtil::getBaseTypeClassification("enumeration", nullptr), "enumeration");
}

// The class-name lookup and the plain constructor use the calling thread's
// manager of the main repository.
TEST_F(EnumDataTypes, ByClassNameTheHighestIdDefinitionOfTheMainRepositoryCounts) {
    // The constructors below write through this same manager, so the change of its instance id
    // takes effect on the second one.
    kiv::ObjectManager& main = *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    const ClassDef older("Mode", {{0, "Off"}, {1, "On"}}, "int8");
    main.setInstanceID(main.getInstanceID() + 1);  // as another process would
    const ClassDef newer("Mode", {{1, "On"}, {2, "Auto"}}, "int8");
    // The lookup picks the highest id, so the next check means something only if the newer
    // definition has it. Both lists contain 1 "On", which is why the whole list is compared.
    EXPECT_GT(newer.getID(), older.getID());
    EXPECT_EQ(ClassDef::getEnumerationDefinitionFromClassName("Mode"), (EnumValueList{{1, "On"}, {2, "Auto"}}));
    EXPECT_TRUE(ClassDef::getEnumerationDefinitionFromClassName("Unknown").empty());
}

}  // namespace

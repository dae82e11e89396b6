/*
 * Checks two operations on the data type rows of a repository: the sweep that deletes types no
 * signal refers to, and the copy of one type row into another repository. Enumeration and
 * fixed-point rows point to a definition row through FK_DataTypeDefinitionID, and several type
 * rows may share one definition. The tests therefore count rows by class after each operation, to
 * see that definitions and enumeration values go or arrive together with their types. The copy
 * tests open two or more repositories and repeat a copy, since the second must find what the first
 * made.
 */
#include <gtest/gtest.h>

#include "DataTypeFixture.hpp"
#include "kivstore/datatypes/ClassDef.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace {

using kiv::DataTypeUtil;
using kiv::EnumValueList;
namespace strings = kiv::strings;

// Listed in ascending value order. Reading an enumeration back gives that order, and the
// comparisons against this list depend on it.
const EnumValueList kGears = {{0, "Park"}, {1, "Drive"}, {2, "Reverse"}};

class DataTypeSweep : public kivtest::DataTypeTest {
protected:
    // Finds the shared unnamed row of a built-in type or makes it, so repeated calls give the same
    // id until a sweep deletes the row.
    static long builtIn(kiv::ObjectManager& om, kiv::builtInDTypeId id) {
        long row = 0;
        DataTypeUtil::getBuiltInDataTypeHandle(id, om, row);
        return row;
    }
    // The name and the base type are fixed; calls differ only in their value list, so two calls
    // with equal values describe the same type.
    static long enumeration(kiv::ObjectManager& om, const EnumValueList& values = kGears) {
        long row = 0;
        DataTypeUtil::createEnumDataType("Gear", values, "uint8", om, row);
        return row;
    }
    // The scaling is fixed too, so two rows made here differ in their name alone. That lets the
    // copy tests expect a match between repositories.
    static long slopeBias(kiv::ObjectManager& om, const std::string& name = "") {
        long row = 0;
        DataTypeUtil::createFixedPointDataType_SlopeBiasScaling(name, 0, 1, 16, 1.5, -2, 10.0, om, row);
        return row;
    }
    // An aliased copy of a row, as a signal's alias makes it.
    static long aliasOf(kiv::ObjectManager& om, long type, const std::string& alias) {
        const std::string classification = text(om, type, strings::Classification);
        // The new row takes over the id of the definition and does not copy the definition. From
        // here on two type rows share it, which is the state the sweep must handle with care.
        const std::int32_t definition = int32(om, type, strings::FK_DataTypeDefinitionID);
        std::unique_ptr<kiv::ObjectRef> row = om.createObject(strings::DataType, false);
        row->setPropertyStdString(strings::Name, alias);
        row->setPropertyStdString(strings::Classification, classification);
        row->setPropertyInt32(strings::FK_DataTypeDefinitionID, definition);
        return row->getObjectID();
    }
    static std::size_t count(kiv::ObjectManager& om, const std::string& className) {
        return idsOf(om, className).size();
    }
};

TEST_F(DataTypeSweep, OnlyTheTypesSignalsUseRemain) {
    kiv::ObjectManager& om = open();
    const long doubleRow = builtIn(om, kiv::Double);
    signalUsing(om, doubleRow);
    // A second signal on the same row: a type used twice must still be kept once.
    signalUsing(om, doubleRow);
    // From here on one unused type of each kind is added, named and unnamed, so that the sweep
    // meets every definition class counted below.
    builtIn(om, kiv::Int16);
    long alias = 0, halfRow = 0;
    DataTypeUtil::createAliasedDataType("speed", kiv::Double, om, alias);
    DataTypeUtil::createFixedPointDataType_Half("", om, halfRow);
    enumeration(om);
    slopeBias(om);
    DataTypeUtil::createFixedPointDataType({1, 1, 16, 4}, om);
    DataTypeUtil::createFixedPointDataType({0, 0, 12}, om);

    DataTypeUtil::removeUnusedDataTypes(om);

    EXPECT_EQ(idsOf(om, strings::DataType), std::vector<std::int32_t>{static_cast<std::int32_t>(doubleRow)});
    // The surviving double has no definition row, so each definition class must be empty. A count
    // above zero would be a definition left behind by its deleted type.
    EXPECT_EQ(count(om, strings::ClassDefinition), 0u);
    EXPECT_EQ(count(om, strings::EnumerationValue), 0u);
    EXPECT_EQ(count(om, strings::FixedPointSlopeBiasScaling), 0u);
    EXPECT_EQ(count(om, strings::FixedPointBinaryPointScaling), 0u);
    EXPECT_EQ(count(om, strings::FixedPointUnspecifiedScaling), 0u);
}

TEST_F(DataTypeSweep, RowsReferredToOnlyAsSourceTypeSurvive) {
    kiv::ObjectManager& om = open();
    const long source = enumeration(om);
    // The signal refers to the type through its source type column, not the default one. A sweep
    // that looked at the usual column alone would delete a row still in use.
    signalUsing(om, source, strings::SourceDataTypeID);
    const long unused = builtIn(om, kiv::Single);
    DataTypeUtil::removeUnusedDataTypes(om);
    EXPECT_TRUE(om.findObject(static_cast<std::int32_t>(source), strings::DataType));
    EXPECT_FALSE(om.findObject(static_cast<std::int32_t>(unused), strings::DataType));
    EXPECT_EQ(count(om, strings::ClassDefinition), 1u);
    // The three values of the enumeration stay along with its definition; the unused single row
    // beside it shows that the sweep did run.
    EXPECT_EQ(count(om, strings::EnumerationValue), 3u);
}

TEST_F(DataTypeSweep, AFixedPointRowWithoutItsDefinitionIsStillDeleted) {
    kiv::ObjectManager& om = open();
    const long type = slopeBias(om);
    // Takes the definition away first, so the type row holds an id that leads nowhere. The sweep
    // must cope with the failed lookup and still delete the type.
    row(om, int32(om, type, strings::FK_DataTypeDefinitionID), strings::FixedPointSlopeBiasScaling)->removeObject();
    DataTypeUtil::removeUnusedDataTypes(om);
    EXPECT_EQ(count(om, strings::DataType), 0u);
}

// A definition shared by an unused unnamed row and an aliased row in use
// stays with the aliased row; the unused row alone goes.
TEST_F(DataTypeSweep, ADefinitionGoesOnlyWithItsLastRow) {
    kiv::ObjectManager& om = open();
    const long unnamedEnum = enumeration(om);
    const long aliasedEnum = aliasOf(om, unnamedEnum, "MyGear");
    const std::int32_t enumSignal = signalUsing(om, aliasedEnum);
    const long unnamedFxp = slopeBias(om);
    const long aliasedFxp = aliasOf(om, unnamedFxp, "MyFxp");
    signalUsing(om, aliasedFxp);

    DataTypeUtil::removeUnusedDataTypes(om);

    // The comparison depends on order; the enumeration's alias was created before the fixed-point
    // one.
    EXPECT_EQ(idsOf(om, strings::DataType), (std::vector<std::int32_t>{static_cast<std::int32_t>(aliasedEnum),
                                                                      static_cast<std::int32_t>(aliasedFxp)}));
    EXPECT_EQ(typeOfSignal(om, enumSignal), aliasedEnum);
    std::string name;
    // Reading the values through the aliased row proves that the definition is intact, not merely
    // that a row with its id exists.
    EXPECT_EQ(DataTypeUtil::getEnumDefinition(*row(om, aliasedEnum), name), kGears);
    EXPECT_EQ(count(om, strings::FixedPointSlopeBiasScaling), 1u);
    EXPECT_TRUE(om.findObject(int32(om, aliasedFxp, strings::FK_DataTypeDefinitionID),
                              strings::FixedPointSlopeBiasScaling));

    // Once the aliased rows are unused as well, their definitions follow.
    row(om, enumSignal, strings::Signal)->removeObject();
    DataTypeUtil::removeUnusedDataTypes(om);
    // The fixed-point signal still exists, so its aliased row is the one type left. The
    // enumeration lost its last type row, and its definition and three values go in the same
    // sweep.
    EXPECT_EQ(idsOf(om, strings::DataType), std::vector<std::int32_t>{static_cast<std::int32_t>(aliasedFxp)});
    EXPECT_EQ(count(om, strings::ClassDefinition), 0u);
    EXPECT_EQ(count(om, strings::EnumerationValue), 0u);
}

TEST_F(DataTypeSweep, SweptSharedRowsAreMadeAgainOnRequest) {
    kiv::ObjectManager& om = open();
    const long before = builtIn(om, kiv::UInt32);
    DataTypeUtil::removeUnusedDataTypes(om);
    const long after = builtIn(om, kiv::UInt32);
    // The first row is gone, so a handle remembered from before the sweep would be stale. A
    // differing id shows that the row was really made again.
    EXPECT_NE(after, before);
    EXPECT_EQ(text(om, after, strings::Classification), "uint32");
}

// Adds nothing to the sweep fixture; it borrows the helpers and gives the copy tests a suite name
// of their own.
class DataTypeCopy : public DataTypeSweep {};

TEST_F(DataTypeCopy, BuiltInRowsAreFoundOrMadeInTheTarget) {
    kiv::ObjectManager& source = open("source.orq");
    kiv::ObjectManager& target = open("target.orq");
    const long sourceDouble = builtIn(source, kiv::Double);

    std::unique_ptr<kiv::ObjectRef> made = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, sourceDouble), target);
    ASSERT_TRUE(made);
    EXPECT_EQ(text(target, made->getObjectID(), strings::Classification), "double");
    EXPECT_EQ(text(target, made->getObjectID(), strings::Name), "");
    // The copy is the target's shared row, and a second copy finds it.
    EXPECT_EQ(builtIn(target, kiv::Double), made->getObjectID());
    EXPECT_EQ(DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, sourceDouble), target)->getObjectID(),
              made->getObjectID());

    long alias = 0;
    DataTypeUtil::createAliasedDataType("speed", kiv::Single, source, alias);
    std::unique_ptr<kiv::ObjectRef> aliased = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, alias), target);
    EXPECT_EQ(text(target, aliased->getObjectID(), strings::Name), "speed");
    EXPECT_EQ(text(target, aliased->getObjectID(), strings::Classification), "single");
    // Two rows after three copies: the double, found again the second time, and "speed". The alias
    // brought no extra unnamed single row with it.
    EXPECT_EQ(count(target, strings::DataType), 2u);
}

TEST_F(DataTypeCopy, EnumerationCopiedTwiceGivesOneRowAndDefinitionInTheTarget) {
    kiv::ObjectManager& source = open("source.orq", 1);
    kiv::ObjectManager& target = open("target.orq", 2);
    // Given out of value order: the copy carries the ordered list.
    const long type = enumeration(source, {{2, "Reverse"}, {0, "Park"}, {1, "Drive"}});
    std::unique_ptr<kiv::ObjectRef> first = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, type), target);
    std::unique_ptr<kiv::ObjectRef> second = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, type), target);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->getObjectID(), second->getObjectID());
    EXPECT_EQ(count(target, strings::DataType), 1u);
    EXPECT_EQ(count(target, strings::ClassDefinition), 1u);
    // Three values, not six: the second copy has to recognise the enumeration before it writes any
    // value row.
    EXPECT_EQ(count(target, strings::EnumerationValue), 3u);
    std::string name;
    EXPECT_EQ(DataTypeUtil::getEnumDefinition(*first, name), kGears);
    EXPECT_EQ(name, "Gear");
    EXPECT_EQ(DataTypeUtil::getBaseTypeClassification("enumeration", *first), "uint8");
    const std::int32_t definition = first->getPropertyInt32(strings::FK_DataTypeDefinitionID);
    // The 2 is the number the target was opened with, while the source has 1. The definition
    // belongs to the target and does not carry the source's number over.
    EXPECT_EQ(row(target, definition, strings::ClassDefinition)->getPropertyInt64(strings::InstanceID), 2);

    // An aliased source row becomes an aliased row of the same definition.
    const long alias = aliasOf(source, type, "MyGear");
    std::unique_ptr<kiv::ObjectRef> aliased = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, alias), target);
    // The name is part of what identifies a type row, so "MyGear" needs a row of its own even
    // though the unnamed row has the same definition.
    EXPECT_NE(aliased->getObjectID(), first->getObjectID());
    EXPECT_EQ(aliased->getPropertyStdString(strings::Name), "MyGear");
    EXPECT_EQ(aliased->getPropertyInt32(strings::FK_DataTypeDefinitionID), definition);
    EXPECT_EQ(count(target, strings::ClassDefinition), 1u);
}

TEST_F(DataTypeCopy, FixedPointCopiedTwiceGivesOneRowInTheTarget) {
    kiv::ObjectManager& source = open("source.orq", 1);
    kiv::ObjectManager& target = open("target.orq", 2);
    // The target already has an equal type before anything is copied, so even the first copy must
    // return this row and add no scaling row.
    const long existing = slopeBias(target);
    const long type = slopeBias(source);
    std::unique_ptr<kiv::ObjectRef> first = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, type), target);
    std::unique_ptr<kiv::ObjectRef> second = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, type), target);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getObjectID(), existing);
    EXPECT_EQ(second->getObjectID(), existing);
    EXPECT_EQ(count(target, strings::DataType), 1u);
    EXPECT_EQ(count(target, strings::FixedPointSlopeBiasScaling), 1u);

    // Named, and of each other scaling, into an empty target.
    kiv::ObjectManager& empty = open("empty.orq", 3);
    long binary = 0, unspecified = 0;
    DataTypeUtil::createFixedPointDataType_BinaryPointScaling("bp", 0, 0, 8, 3, source, binary);
    DataTypeUtil::createFixedPointDataType_UnspecifiedScaling("", 0, 1, 40, source, unspecified);
    const long named = slopeBias(source, "speed");
    // Each type is copied twice into the empty repository; the second copy must give the same id,
    // for named and unnamed rows alike. Three source types thus leave three rows, not six.
    for (long id : {binary, unspecified, named}) {
        std::unique_ptr<kiv::ObjectRef> copy = DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, id), empty);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getPropertyStdString(strings::Name), text(source, id, strings::Name));
        EXPECT_EQ(copy->getPropertyStdString(strings::Classification), text(source, id, strings::Classification));
        EXPECT_EQ(DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, id), empty)->getObjectID(),
                  copy->getObjectID());
    }
    EXPECT_EQ(count(empty, strings::DataType), 3u);
    // The 3 is the last number given when "bp" was created, so the scaling arrived with its
    // content and not just as an empty row.
    EXPECT_EQ(int32(empty, idsOf(empty, strings::FixedPointBinaryPointScaling).at(0), strings::FractionLength,
                    strings::FixedPointBinaryPointScaling),
              3);
}

TEST_F(DataTypeCopy, ARowWhoseDefinitionIsMissingGivesNothing) {
    kiv::ObjectManager& source = open("source.orq", 1);
    kiv::ObjectManager& target = open("target.orq", 2);
    const long fxp = slopeBias(source);
    const long enumType = enumeration(source);
    // Both type rows stay in the source, but the definitions they point to are removed, so the
    // copy cannot learn what the types are.
    row(source, int32(source, fxp, strings::FK_DataTypeDefinitionID), strings::FixedPointSlopeBiasScaling)
        ->removeObject();
    row(source, int32(source, enumType, strings::FK_DataTypeDefinitionID), strings::ClassDefinition)->removeObject();
    EXPECT_FALSE(DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, fxp), target));
    EXPECT_FALSE(DataTypeUtil::cloneDataTypeFromSeparateORQ(*row(source, enumType), target));
    // The copies returned nothing, and no half-made type row may stay behind in the target either.
    EXPECT_EQ(count(target, strings::DataType), 0u);
}

}  // namespace

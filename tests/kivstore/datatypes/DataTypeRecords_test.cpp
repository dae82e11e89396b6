/*
 * Checks how DataType rows are found or made for built-in types and for aliases. The tests open a
 * store through the fixture, ask DataTypeUtil for a handle and read the row back by its id. Reuse
 * shows as the same id coming back, and the row counts taken after the calls show whether one of
 * them added a row.
 */
#include <gtest/gtest.h>

#include "DataTypeFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace {

using kiv::DataTypeUtil;
namespace strings = kiv::strings;

class DataTypeRecords : public kivtest::DataTypeTest {};

TEST_F(DataTypeRecords, SharedBuiltInRowIsFoundBeforeItIsCreated) {
    kiv::ObjectManager& om = open();
    long first = 0, second = 0;
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, om, first);
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, om, second);
    EXPECT_NE(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(idsOf(om, strings::DataType).size(), 1u);
    EXPECT_EQ(text(om, first, strings::Classification), "double");
    EXPECT_EQ(text(om, first, strings::Name), "");
    // A built-in type has no definition row, so the reference reads 0.
    EXPECT_EQ(int32(om, first, strings::FK_DataTypeDefinitionID), 0);
}

TEST_F(DataTypeRecords, EachBuiltInIdHasItsOwnRowAndUnlistedIdsShareDouble) {
    kiv::ObjectManager& om = open();
    long doubleRow = 0, fixedPoint = 0, unlisted = 0, nullRow = 0, int8Row = 0;
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, om, doubleRow);
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::FixedPoint, om, fixedPoint);
    // The cast passes an id that ends at the double row, as FixedPoint does. Five calls therefore
    // leave three rows: double, Null and int8.
    DataTypeUtil::getBuiltInDataTypeHandle(static_cast<kiv::builtInDTypeId>(9), om, unlisted);
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Null, om, nullRow);
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Int8, om, int8Row);
    EXPECT_EQ(fixedPoint, doubleRow);
    EXPECT_EQ(unlisted, doubleRow);
    EXPECT_NE(nullRow, doubleRow);
    EXPECT_EQ(text(om, nullRow, strings::Classification), "Null");
    EXPECT_EQ(text(om, int8Row, strings::Classification), "int8");
    EXPECT_EQ(idsOf(om, strings::DataType).size(), 3u);
}

TEST_F(DataTypeRecords, AliasFindsOrMakesItsOwnRow) {
    kiv::ObjectManager& om = open();
    long shared = 0, emptyAlias = 0, speed = 0, speedAgain = 0, speedSingle = 0;
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, om, shared);
    // An empty alias counts as no alias, because the shared row itself has an empty name.
    DataTypeUtil::createAliasedDataType("", kiv::Double, om, emptyAlias);
    DataTypeUtil::createAliasedDataType("speed", kiv::Double, om, speed);
    DataTypeUtil::createAliasedDataType("speed", kiv::Double, om, speedAgain);
    // Name and classification are matched together, so "speed" on single must not take the "speed"
    // row of double.
    DataTypeUtil::createAliasedDataType("speed", kiv::Single, om, speedSingle);
    EXPECT_EQ(emptyAlias, shared);
    EXPECT_NE(speed, shared);
    EXPECT_EQ(speedAgain, speed);
    EXPECT_NE(speedSingle, speed);
    EXPECT_EQ(text(om, speed, strings::Name), "speed");
    EXPECT_EQ(text(om, speed, strings::Classification), "double");
    EXPECT_EQ(text(om, speedSingle, strings::Classification), "single");
    EXPECT_EQ(idsOf(om, strings::DataType).size(), 3u);
}

TEST_F(DataTypeRecords, OfTwoMatchingRowsTheLowerIdIsUsedAndTheOtherStays) {
    kiv::ObjectManager& om = open();
    // Both rows are made by hand, because a second lookup would reuse the first row and give no
    // duplicate.
    std::unique_ptr<kiv::ObjectRef> a = om.createObject(strings::DataType, false);
    a->setPropertyStdString(strings::Classification, "uint16");
    std::unique_ptr<kiv::ObjectRef> b = om.createObject(strings::DataType, false);
    b->setPropertyStdString(strings::Classification, "uint16");
    long found = 0;
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::UInt16, om, found);
    EXPECT_EQ(found, std::min(a->getObjectID(), b->getObjectID()));
    EXPECT_EQ(idsOf(om, strings::DataType).size(), 2u);
}

TEST_F(DataTypeRecords, SharedRowsOfAnEarlierInstanceAreReused) {
    long before = 0, after = 0;
    {
        kiv::ObjectManager& first = open("shared.orq", 1001);
        DataTypeUtil::getBuiltInDataTypeHandle(kiv::Boolean, first, before);
        // The first manager lets go of the file before it is opened again with another number. The
        // row has to come from the file, not from memory.
        first.disconnect();
    }
    kiv::ObjectManager& second = open("shared.orq", 2002);
    DataTypeUtil::getBuiltInDataTypeHandle(kiv::Boolean, second, after);
    EXPECT_EQ(after, before);
}

}  // namespace

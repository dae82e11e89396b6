/*
 * Pins down the data-type tables behind DataTypeUtil: ids to names and sizes, names to ids and
 * sizes, host classes to ids, and names to fixed-point descriptors. The conversion tests at the
 * end build on the descriptors, since a conversion is judged by comparing the descriptors of its
 * two sides. The tests are mostly tables of expected rows, and each failure message carries the
 * row's name or id. Several rows fix fallbacks and differences between the tables, so a change to
 * one lookup should be checked against the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fxp/sclDataTypeProp.hpp>
#include <hostarray/hx.hpp>

#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace {

using kiv::DataTypeUtil;

// The two sizes are separate columns because the lookups disagree for some types: Pointer is 0
// bytes by id but 8 through its name.
struct IdRow {
    int id;
    const char* name;           // getDataTypeNameFromID
    const char* classification; // builtInTypeClassification
    unsigned long builtinSize;  // getBuiltinDataTypeSize
    std::size_t tableSize;      // size of the name through the type-name table
};

// Both size columns for every id, and the two name mappings.
TEST(BuiltInDataTypes, IdTableNamesAndBothSizeColumns) {
    const std::vector<IdRow> rows = {
        {kiv::Double, "double", "double", 8, 8},
        {kiv::Single, "single", "single", 4, 4},
        {kiv::Int8, "int8", "int8", 1, 1},
        {kiv::UInt8, "uint8", "uint8", 1, 1},
        {kiv::Int16, "int16", "int16", 2, 2},
        {kiv::UInt16, "uint16", "uint16", 2, 2},
        {kiv::Int32, "int32", "int32", 4, 4},
        {kiv::UInt32, "uint32", "uint32", 4, 4},
        {kiv::Boolean, "boolean", "boolean", 1, 1},
        {kiv::Int64, "int64", "int64", 8, 8},
        {kiv::UInt64, "uint64", "uint64", 8, 8},
        {kiv::Pointer, "pointer", "pointer", 0, 8},
        {kiv::String, "string", "string", 4, 4},
        {kiv::Null, "Null", "Null", 0, 0},
    };
    for (const auto& r : rows) {
        // The name and classification lookups take the enum, while the size lookup takes a plain
        // int, so the row stores an int and casts it here.
        const auto id = static_cast<kiv::builtInDTypeId>(r.id);
        EXPECT_EQ(DataTypeUtil::getDataTypeNameFromID(id), r.name) << r.id;
        EXPECT_EQ(DataTypeUtil::builtInTypeClassification(id), r.classification) << r.id;
        EXPECT_EQ(DataTypeUtil::getBuiltinDataTypeSize(r.id), r.builtinSize) << r.id;
        EXPECT_EQ(DataTypeUtil::getDataSize(r.name, nullptr, "", true), r.tableSize) << r.id;
    }
    // FixedPoint has no name of its own: 0 bytes by id, 4 through the table
    // without a descriptor, and its classification falls back to "double".
    EXPECT_EQ(DataTypeUtil::getDataTypeNameFromID(kiv::FixedPoint), "Null");
    EXPECT_EQ(DataTypeUtil::builtInTypeClassification(kiv::FixedPoint), "double");
    EXPECT_EQ(DataTypeUtil::getBuiltinDataTypeSize(kiv::FixedPoint), 0u);
    EXPECT_EQ(DataTypeUtil::getDataSize("fxp_binary_point_scaling", nullptr, "", true), 4u);
    // Ids outside the table get the same three fallbacks as FixedPoint: the name "Null", the
    // classification "double" and size 0. The name and the classification therefore differ for an
    // unknown id.
    for (int unused : {9, 9999, 10006, -1}) {
        const auto id = static_cast<kiv::builtInDTypeId>(unused);
        EXPECT_EQ(DataTypeUtil::getDataTypeNameFromID(id), "Null") << unused;
        EXPECT_EQ(DataTypeUtil::builtInTypeClassification(id), "double") << unused;
        EXPECT_EQ(DataTypeUtil::getBuiltinDataTypeSize(unused), 0u) << unused;
    }
}

// With `exact` set the whole name has to match an entry, ignoring case; without it, an entry found
// inside a longer name is enough.
struct NameCase {
    const char* name;
    bool exact;
    kiv::builtInDTypeId id;
    std::size_t size;
};

// "myuint8type" shows the difference between the modes: it is unknown as an exact name but gives
// UInt8 as a substring match. Containing an entry is not always enough, since "udouble" stays
// Null. A fixdef name is recognised in both modes, arguments included.
TEST(TypeNameTable, ExactAndSubstringModes) {
    const std::vector<NameCase> cases = {
        {"UINT8", true, kiv::UInt8, 1},
        {"Boolean", true, kiv::Boolean, 1},
        {"LOGICAL", true, kiv::Boolean, 1},
        {"float", true, kiv::Single, 4},
        {"Enumeration", true, kiv::Int32, 4},
        {"Pelorin.IntEnumType", true, kiv::Int32, 4},
        {"FixedPointSlopeBiasScaling", true, kiv::FixedPoint, 4},
        {"fxp_unspecified_scaling", true, kiv::FixedPoint, 4},
        {"Half", true, kiv::FixedPoint, 2},
        {"half", true, kiv::FixedPoint, 2},
        {"pointer", true, kiv::Pointer, 8},
        {"String", true, kiv::String, 4},
        {"fixdef(1,16,5)", true, kiv::FixedPoint, 4},
        {"fixdef(1,16,5)", false, kiv::FixedPoint, 4},
        {"myuint8type", true, kiv::Null, 0},
        {"myuint8type", false, kiv::UInt8, 1},
        {"my_int8_type", false, kiv::Int8, 1},
        {"udouble", false, kiv::Null, 0},
        {"xUINT32x", false, kiv::UInt32, 4},
        // A name with "uint16" also contains "int16": the int16 entry is
        // skipped, the uint16 entry matches.
        {"uint16_t", false, kiv::UInt16, 2},
        {"char", true, kiv::Null, 0},
        {"cell", true, kiv::Null, 0},
        {"", true, kiv::Null, 0},
        {"", false, kiv::Null, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataTypeUtil::getDataTypeIDfromName(c.name, c.exact, nullptr), c.id)
            << c.name << (c.exact ? " exact" : " substring");
        // An unknown name has to give size 0 along with the id Null, so both lookups are checked
        // for each row.
        EXPECT_EQ(DataTypeUtil::getDataSize(c.name, nullptr, "", c.exact), c.size)
            << c.name << (c.exact ? " exact" : " substring");
    }
}

// A 40-bit word is stored in 8 bytes, the next size that holds it, instead of the 4 bytes used
// without a descriptor. Half stays at 2 bytes even when it is given the same 40-bit descriptor.
TEST(TypeNameTable, FixedPointSizesComeFromTheDescriptorExceptForHalf) {
    const sclDataTypeProp fix40{SCL_MODE_FIXED, 1, 40, 0, -5, 1.0, 0.0, 0};
    EXPECT_EQ(DataTypeUtil::getDataSize("fixdef(1,40,5)", &fix40, "", true), 8u);
    EXPECT_EQ(DataTypeUtil::getDataSize("fxp_binary_point_scaling", &fix40, "", true), 8u);
    EXPECT_EQ(DataTypeUtil::getDataSize("Half", &fix40, "", true), 2u);
    EXPECT_EQ(DataTypeUtil::getDataTypeIDfromName("Half", true, &fix40), kiv::FixedPoint);
    // A descriptor changes nothing for built-in names.
    EXPECT_EQ(DataTypeUtil::getDataSize("int8", &fix40, "", true), 1u);
}

// For the lower-case name "enumeration" the base name is looked up in its place, so "uint16" gives
// 2 bytes. "Enumeration" skips that step and keeps its own 4 bytes.
TEST(TypeNameTable, EnumerationSizeComesFromItsBaseName) {
    EXPECT_EQ(DataTypeUtil::getDataSize("enumeration", nullptr, "uint16", true), 2u);
    EXPECT_EQ(DataTypeUtil::getDataSize("enumeration", nullptr, "int8", true), 1u);
    EXPECT_EQ(DataTypeUtil::getDataSize("enumeration", nullptr, "Pelorin.IntEnumType", true), 4u);
    // The substitution is case-sensitive, the table lookup is not.
    EXPECT_EQ(DataTypeUtil::getDataSize("Enumeration", nullptr, "uint16", true), 4u);
    // A base that the table does not know has no size.
    EXPECT_EQ(DataTypeUtil::getDataSize("enumeration", nullptr, "MyEnum", true), 0u);
}

// Char, cell, struct and unknown classes have no matching built-in type and give Null; the logical
// class maps to Boolean.
TEST(TypeNameTable, HostClassesMapThroughTheirNames) {
    const std::vector<std::pair<hxClassID, kiv::builtInDTypeId>> cases = {
        {HX_DOUBLE_CLASS, kiv::Double}, {HX_SINGLE_CLASS, kiv::Single}, {HX_INT8_CLASS, kiv::Int8},
        {HX_UINT8_CLASS, kiv::UInt8},   {HX_INT16_CLASS, kiv::Int16},   {HX_UINT16_CLASS, kiv::UInt16},
        {HX_INT32_CLASS, kiv::Int32},   {HX_UINT32_CLASS, kiv::UInt32}, {HX_INT64_CLASS, kiv::Int64},
        {HX_UINT64_CLASS, kiv::UInt64}, {HX_LOGICAL_CLASS, kiv::Boolean}, {HX_CHAR_CLASS, kiv::Null},
        {HX_CELL_CLASS, kiv::Null},     {HX_STRUCT_CLASS, kiv::Null},   {HX_UNKNOWN_CLASS, kiv::Null},
    };
    for (const auto& c : cases) EXPECT_EQ(DataTypeUtil::getDataTypeIDfromClass(c.first), c.second) << c.first;
}

struct DescriptorRow {
    const char* name;
    sclDataTypeProp props;
};

// Compares field by field, with exact equality for the two doubles. A field added to the
// comparison also needs its expected value in the rows below.
bool sameDescriptor(const sclDataTypeProp& a, const sclDataTypeProp& b) {
    return a.mode == b.mode && a.isSigned == b.isSigned && a.wordLength == b.wordLength &&
           a.exponentWidth == b.exponentWidth && a.fixedExponent == b.fixedExponent &&
           a.slopeAdjustmentFactor == b.slopeAdjustmentFactor && a.bias == b.bias &&
           a.storageChunkBits == b.storageChunkBits;
}

// Unlike the type-name table, this lookup is case-sensitive and knows no aliases: "Half" has its
// own row, while "half", "Double" and "float" fall back to the int16 descriptor.
TEST(BuiltInDescriptors, ExactNamesGiveTheirRowsEverythingElseInt16) {
    const sclDataTypeProp int16{0, 1, 16, 0, 0, 1.0, 0.0, 0};
    const std::vector<DescriptorRow> rows = {
        {"Half", {5, 1, 16, 5, 0, 1.0, 0.0, 0}},    {"double", {2, 1, 64, 11, 0, 1.0, 0.0, 0}},
        {"single", {3, 1, 32, 8, 0, 1.0, 0.0, 0}},  {"boolean", {4, 0, 8, 0, 0, 1.0, 0.0, 0}},
        {"int8", {0, 1, 8, 0, 0, 1.0, 0.0, 0}},     {"uint8", {0, 0, 8, 0, 0, 1.0, 0.0, 0}},
        {"int16", int16},                           {"uint16", {0, 0, 16, 0, 0, 1.0, 0.0, 0}},
        {"int32", {0, 1, 32, 0, 0, 1.0, 0.0, 0}},   {"uint32", {0, 0, 32, 0, 0, 1.0, 0.0, 0}},
        {"int64", {0, 1, 64, 0, 0, 1.0, 0.0, 0}},   {"uint64", {0, 0, 64, 0, 0, 1.0, 0.0, 0}},
        {"half", int16},  {"float", int16},  {"logical", int16}, {"string", int16},
        {"pointer", int16}, {"enumeration", int16}, {"Double", int16},
    };
    for (const auto& r : rows) {
        // No expected row contains a 9, so a field that the call leaves unwritten makes the
        // comparison fail.
        sclDataTypeProp props{9, 9, 9, 9, 9, 9.0, 9.0, 9};
        DataTypeUtil::getFixPtPropertiesUtil(r.name, props);
        EXPECT_TRUE(sameDescriptor(props, r.props)) << r.name;
    }
}

struct SafeCase {
    const char* source;
    const char* target;
    bool safe;
};

// A conversion is safe when the target can hold every source value. An int32 fits the 53-bit
// significand of a double but an int64 does not, and uint8 to int8 fails because 255 exceeds 127.
TEST(SafeConversion, ComparesTheDescriptorsOfBothSides) {
    const std::vector<SafeCase> cases = {
        {"int8", "int16", true},     {"int16", "int8", false},   {"uint8", "int8", false},
        {"uint8", "int16", true},    {"int32", "double", true},  {"int64", "double", false},
        {"double", "single", false}, {"single", "double", true}, {"boolean", "uint8", true},
        {"Half", "single", true},    {"single", "Half", false},  {"int16", "single", true},
        // Names without a row of their own are int16 on both sides.
        {"string", "pointer", true}, {"string", "int8", false},  {"int8", "string", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataTypeUtil::isSafeToConvertDataType(c.source, c.target, nullptr, nullptr), c.safe)
            << c.source << " -> " << c.target;
}

// Both names "ignored" would fall back to int16 and so convert safely in either direction; the
// refusal from fix16 to fix8 shows that the descriptors decide. A null descriptor leaves that side
// to its name, as with "double" and "int8".
TEST(SafeConversion, GivenDescriptorsReplaceTheNames) {
    // With exponent -2, fix8 covers -32 to 31.75 in steps of 0.25. With exponent -4, fix16 covers
    // -2048 to 2047.9375 in steps of 0.0625, so it holds every fix8 value but not the other way
    // round.
    const sclDataTypeProp fix8{SCL_MODE_FIXED, 1, 8, 0, -2, 1.0, 0.0, 0};
    const sclDataTypeProp fix16{SCL_MODE_FIXED, 1, 16, 0, -4, 1.0, 0.0, 0};
    EXPECT_TRUE(DataTypeUtil::isSafeToConvertDataType("ignored", "ignored", &fix8, &fix16));
    EXPECT_FALSE(DataTypeUtil::isSafeToConvertDataType("ignored", "ignored", &fix16, &fix8));
    EXPECT_TRUE(DataTypeUtil::isSafeToConvertDataType("fxp", "double", &fix16, nullptr));
    EXPECT_FALSE(DataTypeUtil::isSafeToConvertDataType("fxp", "int8", &fix16, nullptr));
}

}  // namespace

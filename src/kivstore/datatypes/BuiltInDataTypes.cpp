/*
 * Answers questions about data types in both directions: from an id to text or byte size by
 * switch, and from a name to an id or size through DataTypeNameInfo. Each name lookup builds a
 * DataTypeNameInfo, resolves it and then reads the pair, in that order, because resolve computes
 * what getSizeAndId hands out. Whether a conversion is safe is decided on descriptors, either the
 * caller's or ones derived from the names.
 */
#include <hostarray/hx.hpp>

#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeNameInfo.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

namespace {

// Name text of the ids that have one; null for the others.
const std::string* nameOfId(builtInDTypeId id) {
    // The pointers refer to shared constants, so callers must not free them. Null and FixedPoint
    // both end in the default branch, and a caller that treats them differently has to test the id
    // itself.
    switch (id) {
        case Double: return &strings::Double;
        case Single: return &strings::Single;
        case Int8: return &strings::Int8;
        case UInt8: return &strings::UInt8;
        case Int16: return &strings::Int16;
        case UInt16: return &strings::UInt16;
        case Int32: return &strings::Int32;
        case UInt32: return &strings::UInt32;
        case Boolean: return &strings::Boolean;
        case Int64: return &strings::Int64;
        case UInt64: return &strings::UInt64;
        case Pointer: return &strings::Pointer;
        case String: return &strings::StringDataType;
        default: return nullptr;
    }
}

// Only the four arguments differ between built-in types; the remaining members get the same
// constants that DataTypeNameInfo uses for its half descriptor.
sclDataTypeProp builtInDescriptor(std::int32_t mode, std::int32_t isSigned, std::int32_t wordLength,
                                  std::int32_t exponentWidth) {
    return sclDataTypeProp{mode, isSigned, wordLength, exponentWidth, 0, 1.0, 0.0, 0};
}

}  // namespace

// An id without a case gives 0, Pointer included, while the name table behind getDataSize lists
// "pointer" with 8 bytes, so the two size lookups are not interchangeable.
unsigned long DataTypeUtil::getBuiltinDataTypeSize(int id) {
    switch (id) {
        case Double: return 8;
        case Single: return 4;
        case Int8:
        case UInt8: return 1;
        case Int16:
        case UInt16: return 2;
        case Int32:
        case UInt32: return 4;
        case Boolean: return 1;
        case Int64:
        case UInt64: return 8;
        case String: return 4;  // a code standing for the text
        default: return 0;
    }
}

std::string DataTypeUtil::getDataTypeNameFromID(builtInDTypeId id) {
    const std::string* name = nameOfId(id);
    return name ? *name : strings::Null;
}

std::string DataTypeUtil::builtInTypeClassification(builtInDTypeId id) {
    // Tested before the lookup because nameOfId returns null for this id too, and any other id
    // without a text, such as FixedPoint, is classified as double.
    if (id == Null) return strings::Null;
    const std::string* name = nameOfId(id);
    return name ? *name : strings::Double;
}

std::size_t DataTypeUtil::getDataSize(const std::string& typeName, const sclDataTypeProp* props,
                                      const std::string& baseTypeName, bool exact) {
    // An enumeration's element is its base integer.
    DataTypeNameInfo info(typeName == strings::Enumeration ? baseTypeName : typeName, props, exact);
    // An enumeration with base "int16" is looked up as "int16" and gives 2, not the 4 of the
    // table's own enumeration entry. A name that matches nothing gives 0.
    info.resolve();
    std::size_t size = 0;
    builtInDTypeId id = Null;
    info.getSizeAndId(size, id);
    return size;
}

// The descriptor influences only the size, which is dropped here, so the id is the same with or
// without it. An unmatched name gives Null.
builtInDTypeId DataTypeUtil::getDataTypeIDfromName(const std::string& name, bool exact,
                                                   const sclDataTypeProp* props) {
    DataTypeNameInfo info(name, props, exact);
    info.resolve();
    std::size_t size = 0;
    builtInDTypeId id = Null;
    info.getSizeAndId(size, id);
    return id;
}

builtInDTypeId DataTypeUtil::getDataTypeIDfromClass(const hxClassID& classId) {
    return getDataTypeIDfromName(hxArrayClassIDName(classId), true, nullptr);
}

// Names are compared whole and with case, unlike in DataTypeNameInfo, so a spelling that differs
// only in case reaches the int16 fallback at the end.
void DataTypeUtil::getFixPtPropertiesUtil(std::string typeName, sclDataTypeProp& props) {
    if (typeName == strings::Half) props = builtInDescriptor(SCL_MODE_HALF, 1, 16, 5);
    else if (typeName == strings::Double) props = builtInDescriptor(SCL_MODE_DOUBLE, 1, 64, 11);
    else if (typeName == strings::Single) props = builtInDescriptor(SCL_MODE_SINGLE, 1, 32, 8);
    else if (typeName == strings::Boolean) props = builtInDescriptor(SCL_MODE_BOOLEAN, 0, 8, 0);
    else if (typeName == strings::Int8) props = builtInDescriptor(SCL_MODE_FIXED, 1, 8, 0);
    else if (typeName == strings::UInt8) props = builtInDescriptor(SCL_MODE_FIXED, 0, 8, 0);
    else if (typeName == strings::Int16) props = builtInDescriptor(SCL_MODE_FIXED, 1, 16, 0);
    else if (typeName == strings::UInt16) props = builtInDescriptor(SCL_MODE_FIXED, 0, 16, 0);
    else if (typeName == strings::Int32) props = builtInDescriptor(SCL_MODE_FIXED, 1, 32, 0);
    else if (typeName == strings::UInt32) props = builtInDescriptor(SCL_MODE_FIXED, 0, 32, 0);
    else if (typeName == strings::Int64) props = builtInDescriptor(SCL_MODE_FIXED, 1, 64, 0);
    else if (typeName == strings::UInt64) props = builtInDescriptor(SCL_MODE_FIXED, 0, 64, 0);
    // Every other name, "string" and "pointer" included, counts as int16.
    else props = builtInDescriptor(SCL_MODE_FIXED, 1, 16, 0);
}

bool DataTypeUtil::isSafeToConvertDataType(std::string sourceName, std::string targetName,
                                           const sclDataTypeProp* sourceProps,
                                           const sclDataTypeProp* targetProps) {
    sclDataTypeProp source{};
    sclDataTypeProp target{};
    if (sourceProps) source = *sourceProps;
    else getFixPtPropertiesUtil(sourceName, source);
    if (targetProps) target = *targetProps;
    else getFixPtPropertiesUtil(targetName, target);
    // The target goes first because it has to superset the source; swapping the two would ask
    // about the reverse conversion. Without descriptors, two unlisted names are compared as equal
    // int16 descriptors.
    return sclDataTypeSupersetsDataType(&target, &source);
}

}  // namespace kiv

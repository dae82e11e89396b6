#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fxp/sclDataTypeProp.hpp>
#include <hostarray/hx.hpp>
#include <kivexport/Export.hpp>

#include "kivstore/datatypes/EnumValueList.hpp"
#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

class ObjectManager;
class ObjectRef;
struct FixedPointParams;

// Data types of signal samples: the built-in type vocabulary, and the
// `DataType` rows (built-in, aliased, enumeration, fixed point, half) that
// signals refer to, found before they are created and shared by content.
class KIV_EXPORT DataTypeUtil {
public:
    DataTypeUtil() = delete;

    // ---- Built-in types and the type-name table (no repository) ----
    // Element size by id; 0 for ids not listed (Pointer and FixedPoint too).
    static unsigned long getBuiltinDataTypeSize(int id);
    // The type name of ids 0 to 8 and 10000 to 10003; "Null" otherwise.
    static std::string getDataTypeNameFromID(builtInDTypeId id);
    // The Classification of shared and aliased rows: as getDataTypeNameFromID,
    // but "double" for FixedPoint and unlisted ids.
    static std::string builtInTypeClassification(builtInDTypeId id);
    // Element size through the type-name table; for the type name
    // "enumeration" the base-type name is looked up instead.
    static std::size_t getDataSize(const std::string& typeName, const sclDataTypeProp* props,
                                   const std::string& baseTypeName, bool exact);
    static builtInDTypeId getDataTypeIDfromName(const std::string& name, bool exact, const sclDataTypeProp* props);
    static builtInDTypeId getDataTypeIDfromClass(const hxClassID& classId);
    // Overwrites the descriptor with the built-in descriptor of the name.
    static void getFixPtPropertiesUtil(std::string typeName, sclDataTypeProp& props);
    // Whether the target type holds every value of the source type; a side
    // without a descriptor uses the built-in descriptor of its name.
    static bool isSafeToConvertDataType(std::string sourceName, std::string targetName,
                                        const sclDataTypeProp* sourceProps, const sclDataTypeProp* targetProps);

    // ---- Built-in and aliased rows ----
    // The id is kept per manager; a rollback since it was kept makes the
    // next call look it up again.
    static void getBuiltInDataTypeHandle(builtInDTypeId id, ObjectManager& om, long& result);
    // Drops the kept ids (after deleting data-type rows).
    static void forgetBuiltInDataTypeHandles(ObjectManager& om);
    static void createAliasedDataType(const std::string& alias, builtInDTypeId id, ObjectManager& om, long& result);

    // ---- Enumerations ----
    // Writes 0 when the base classification is not an enumeration base.
    static void createEnumDataType(const std::string& className, const EnumValueList& values,
                                   const std::string& baseClassification, ObjectManager& om, long& result);
    static EnumValueList getEnumDefinition(ObjectRef& dataType, std::string& className);
    static std::string getBaseTypeClassification(const std::string& classification, ObjectRef& dataType);
    // The same for a caller that may have no row (null): the classification.
    static std::string getBaseTypeClassification(const std::string& classification, ObjectRef* dataType);
    static void getEnumBaseTypeInfo(ObjectRef& dataType, hxClassID& classId, unsigned long& elementSize);

    // ---- Fixed-point and half types ----
    static void createFixedPointDataType_UnspecifiedScaling(const std::string& typeName, int numericType,
                                                            int signedness, int wordLength, ObjectManager& om,
                                                            long& result);
    static void createFixedPointDataType_BinaryPointScaling(const std::string& typeName, int numericType,
                                                            int signedness, int wordLength, int fractionLength,
                                                            ObjectManager& om, long& result);
    static void createFixedPointDataType_SlopeBiasScaling(const std::string& typeName, int numericType,
                                                          int signedness, int wordLength,
                                                          double slopeAdjustmentFactor, int fixedExponent,
                                                          double bias, ObjectManager& om, long& result);
    static void createFixedPointDataType_Half(const std::string& typeName, ObjectManager& om, long& result);
    // Parameters: scaling kind (0 unspecified, 1 binary point, 2 slope and
    // bias), signedness, word length, then fraction length, or slope
    // adjustment factor, fixed exponent and bias. (0, null) when they name
    // no type.
    static std::pair<long, std::unique_ptr<sclDataTypeProp>> createFixedPointDataType(
        const std::vector<double>& parameters, ObjectManager& om);
    // Storage chunks per value.
    static int getFatBoyFactor(const sclDataTypeProp* props);
    // The host class in which values of the type are handed to the host;
    // "InternalError" without a descriptor.
    static hxClassID getFixedPointBaseType(const sclDataTypeProp* props);

    // ---- Sweep and copy ----
    // Deletes every `DataType` row (and its definition) no signal refers to.
    static void removeUnusedDataTypes(ObjectManager& om);
    // The equal row in another repository, found or created; null when the
    // source row's definition is missing.
    static std::unique_ptr<ObjectRef> cloneDataTypeFromSeparateORQ(ObjectRef& dataType, ObjectManager& target);

private:
    static bool isFixedPointClassification(const std::string& classification);
    static std::string scalingClassForClassification(const std::string& classification);
    // The `DataType` row of an equal type of this instance with that name;
    // 0 when there is none.
    static long findFixedPointDataType(const std::string& definitionClass, const std::string& typeName,
                                       const FixedPointParams& params, ObjectManager& om);
    static void createFixedPointDataTypeRow(const std::string& classification, const std::string& typeName,
                                            const FixedPointParams& params, ObjectManager& om, long& result);
    static void removeUnusedDataTypesTransaction(ObjectManager& om);
    static std::unique_ptr<ObjectRef> cloneDataTypeRow(ObjectRef& dataType, ObjectManager& target,
                                                       const std::string& classification, long definitionId);
    static std::unique_ptr<ObjectRef> cloneFixedPointDataType(ObjectRef& dataType, ObjectManager& target,
                                                              const std::string& classification);
    static std::unique_ptr<ObjectRef> cloneEnumDataType(ObjectRef& dataType, ObjectManager& target);
};

}  // namespace kiv

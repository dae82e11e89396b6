/*
 * Finds or creates the rows of fixed-point and half types, and tells from a descriptor how their
 * values are stored. The three scaling-specific create methods fill a FixedPointParams and pass it
 * to createFixedPointDataTypeRow, which searches first and adds a type row with its own definition
 * only when nothing matches. The vector form checks its numbers and then calls one of these three.
 * No create method here opens a transaction, so search and creation are one step only inside the
 * caller's.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <fxp/sclDataTypeProp.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeRows.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/datatypes/FixedPointParams.hpp"

namespace kiv {

using namespace datatype_rows;

namespace {

// A parameter truncated toward zero; false when it is no finite 32-bit value.
bool truncatedInt(double d, std::int32_t& out) {
    if (!std::isfinite(d)) return false;
    // Truncating first lets 2147483647.9 pass as 2147483647, while 2147483648.0 is refused. The
    // range test has to come before the cast, which is undefined for a value that does not fit. On
    // failure `out` is left alone.
    const double t = std::trunc(d);
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(t);
    return true;
}

}  // namespace

bool DataTypeUtil::isFixedPointClassification(const std::string& classification) {
    // Half is left out on purpose of the lookup: its rows have no definition, so sweep and copy
    // must treat them as plain rows.
    return classification == strings::FixedPointUnspecifiedScalingType ||
           classification == strings::FixedPointBinaryPointScalingType ||
           classification == strings::FixedPointSlopeBiasScalingType;
}

std::string DataTypeUtil::scalingClassForClassification(const std::string& classification) {
    // Maps the classification on the type row to the class of its definition row. Sweep and copy
    // test isFixedPointClassification first and so do not reach the empty result.
    if (classification == strings::FixedPointUnspecifiedScalingType) return strings::FixedPointUnspecifiedScaling;
    if (classification == strings::FixedPointBinaryPointScalingType) return strings::FixedPointBinaryPointScaling;
    if (classification == strings::FixedPointSlopeBiasScalingType) return strings::FixedPointSlopeBiasScaling;
    return std::string();
}

long DataTypeUtil::findFixedPointDataType(const std::string& definitionClass, const std::string& typeName,
                                          const FixedPointParams& params, ObjectManager& om) {
    boost::ptr_vector<ObjectRef> definitions;
    // The checksum narrows the search and the instance id keeps it to this manager's instance: an
    // equal type of another instance is not reused.
    find(om, definitionClass,
         {equal(strings::CheckSum, params.checkSum()),
          equal(strings::InstanceID, static_cast<std::int64_t>(om.getInstanceID()))},
         definitions);
    long result = 0;
    std::int32_t keptDefinition = 0;
    for (ObjectRef& definition : definitions) {
        // Equal checksums do not make equal parameters.
        if (!params.heldBy(definition)) continue;
        boost::ptr_vector<ObjectRef> types;
        find(om, strings::DataType, {equal(strings::FK_DataTypeDefinitionID, definition.getObjectID())}, types);
        // The lowest-id row speaks for its definition. A definition without rows, or whose first
        // row has another name, is passed over and left as it is.
        if (types.empty() || types.front().getPropertyStdString(strings::Name) != typeName) continue;
        // The loop goes on after the first match so that later copies are merged. If definitions
        // 10, 14 and 20 are equal and carry the same name, 10 is kept, the rows of 14 and 20 are
        // pointed to 10, and 14 and 20 are deleted. The moved rows keep their own ids, so signals
        // that refer to them are not affected.
        if (result == 0) {
            result = types.front().getObjectID();
            keptDefinition = definition.getObjectID();
            continue;
        }
        // A copy of the kept definition: its types move to the kept one
        // before it goes, so that none names a missing definition.
        for (ObjectRef& type : types) type.setPropertyInt32(strings::FK_DataTypeDefinitionID, keptDefinition);
        definition.removeObject();
    }
    return result;
}

void DataTypeUtil::createFixedPointDataTypeRow(const std::string& classification, const std::string& typeName,
                                               const FixedPointParams& params, ObjectManager& om, long& result) {
    const std::string definitionClass = scalingClassForClassification(classification);
    const long found = findFixedPointDataType(definitionClass, typeName, params, om);
    if (found != 0) {
        result = found;
        return;
    }
    std::unique_ptr<ObjectRef> type = om.createObject(strings::DataType, false);
    std::unique_ptr<ObjectRef> definition = om.createObject(definitionClass, false);
    // The instance id here and the checksum below are the keys findFixedPointDataType searches by;
    // without either, the next equal request would miss this definition and create another.
    definition->setPropertyInt64(strings::InstanceID, static_cast<std::int64_t>(om.getInstanceID()));
    type->setPropertyInt32(strings::FK_DataTypeDefinitionID, definition->getObjectID());
    type->setPropertyStdString(strings::Classification, classification);
    if (!typeName.empty()) type->setPropertyStdString(strings::Name, typeName);
    params.writeTo(*definition);
    definition->setPropertyInt32(strings::CheckSum, params.checkSum());
    result = type->getObjectID();
}

void DataTypeUtil::createFixedPointDataType_UnspecifiedScaling(const std::string& typeName, int numericType,
                                                               int signedness, int wordLength, ObjectManager& om,
                                                               long& result) {
    FixedPointParams p;
    // The scaling kind and the classification passed on must agree, in this method and the next
    // two, because the classification alone picks the definition class.
    p.scaling = FixedPointParams::Unspecified;
    p.numericType = numericType;
    p.signedness = signedness;
    p.wordLength = wordLength;
    createFixedPointDataTypeRow(strings::FixedPointUnspecifiedScalingType, typeName, p, om, result);
}

void DataTypeUtil::createFixedPointDataType_BinaryPointScaling(const std::string& typeName, int numericType,
                                                               int signedness, int wordLength, int fractionLength,
                                                               ObjectManager& om, long& result) {
    FixedPointParams p;
    p.scaling = FixedPointParams::BinaryPoint;
    p.numericType = numericType;
    p.signedness = signedness;
    p.wordLength = wordLength;
    p.fractionLength = fractionLength;
    createFixedPointDataTypeRow(strings::FixedPointBinaryPointScalingType, typeName, p, om, result);
}

void DataTypeUtil::createFixedPointDataType_SlopeBiasScaling(const std::string& typeName, int numericType,
                                                             int signedness, int wordLength,
                                                             double slopeAdjustmentFactor, int fixedExponent,
                                                             double bias, ObjectManager& om, long& result) {
    FixedPointParams p;
    p.scaling = FixedPointParams::SlopeBias;
    p.numericType = numericType;
    p.signedness = signedness;
    p.wordLength = wordLength;
    // Binary-point scaling corresponds to a factor of 1, a bias of 0 and an exponent of minus the
    // fraction length; createFixedPointDataType builds its descriptor that way.
    p.slopeAdjustmentFactor = slopeAdjustmentFactor;
    p.fixedExponent = fixedExponent;
    p.bias = bias;
    createFixedPointDataTypeRow(strings::FixedPointSlopeBiasScalingType, typeName, p, om, result);
}

void DataTypeUtil::createFixedPointDataType_Half(const std::string& typeName, ObjectManager& om, long& result) {
    boost::ptr_vector<ObjectRef> rows;
    // Name and classification are the whole identity of a half type, as there are no parameters to
    // compare.
    find(om, strings::DataType, {equal(strings::Name, typeName), equal(strings::Classification, strings::Half)}, rows);
    if (!rows.empty()) {
        result = rows.front().getObjectID();
        return;
    }
    std::unique_ptr<ObjectRef> row = om.createObject(strings::DataType, false);
    row->setPropertyStdString(strings::Classification, strings::Half);
    if (!typeName.empty()) row->setPropertyStdString(strings::Name, typeName);
    result = row->getObjectID();
}

std::pair<long, std::unique_ptr<sclDataTypeProp>> DataTypeUtil::createFixedPointDataType(
    const std::vector<double>& parameters, ObjectManager& om) {
    // Returned for each refusal. All checks come before the first create call, so a refused
    // request writes nothing.
    std::pair<long, std::unique_ptr<sclDataTypeProp>> none(0, nullptr);
    if (parameters.size() < 3) return none;
    const double kind = parameters[0];
    // The kind must match exactly: 1.5 is refused, not truncated, and so is NaN. Signedness and
    // word length are truncated instead, so a word length of 16.9 counts as 16.
    if (kind != 0.0 && kind != 1.0 && kind != 2.0) return none;
    std::int32_t signedness = 0;
    std::int32_t wordLength = 0;
    if (!truncatedInt(parameters[1], signedness) || !truncatedInt(parameters[2], wordLength)) return none;

    // These scaling values are final for kind 0; the other kinds overwrite them below. Any
    // non-zero signedness becomes 1 in the descriptor.
    sclDataTypeProp props{SCL_MODE_FIXED, signedness != 0 ? 1 : 0, wordLength, 0, 0, 1.0, 0.0, 0};
    std::int32_t fractionLength = 0;
    if (kind == 1.0) {
        // The smallest 32-bit value is refused because negating it would overflow. Parameters {1,
        // 1, 16, 12} give a signed 16-bit type with fixed exponent -12.
        if (parameters.size() < 4 || !truncatedInt(parameters[3], fractionLength) ||
            fractionLength == std::numeric_limits<std::int32_t>::min())
            return none;
        props.fixedExponent = -fractionLength;
    } else if (kind == 2.0) {
        // Here the exponent sits between factor and bias, and it alone is truncated: {2, 1, 16,
        // 1.25, -3, 10} gives factor 1.25, exponent -3 and bias 10.
        if (parameters.size() < 6 || !truncatedInt(parameters[4], props.fixedExponent)) return none;
        props.slopeAdjustmentFactor = parameters[3];
        props.bias = parameters[5];
    }
    // Word lengths outside 1 to 128 bits, and slopes or biases that are no
    // finite numbers, name no type the layer could convert.
    if (!sclDataTypeProp_IsValid(&props)) return none;

    // Types made this way have no name and numeric type 0, so repeated calls with the same
    // parameters arrive at the same row.
    long id = 0;
    if (kind == 0.0) {
        createFixedPointDataType_UnspecifiedScaling(std::string(), 0, signedness, wordLength, om, id);
    } else if (kind == 1.0) {
        createFixedPointDataType_BinaryPointScaling(std::string(), 0, signedness, wordLength, fractionLength, om, id);
    } else {
        createFixedPointDataType_SlopeBiasScaling(std::string(), 0, signedness, wordLength,
                                                  props.slopeAdjustmentFactor, props.fixedExponent, props.bias, om,
                                                  id);
    }
    return {id, std::make_unique<sclDataTypeProp>(props)};
}

int DataTypeUtil::getFatBoyFactor(const sclDataTypeProp* props) {
    if (!props || props->mode == SCL_MODE_SCALED_DOUBLE || props->wordLength < 33) return 1;
    const long size = static_cast<long>(sclDataTypeProp_GetSize(props));
    const long chunk = sclDataTypeProp_GetChunkSize(props);
    // The chunks that cover the value's bits; an unstorable type counts one.
    if (size == 0) return 1;
    // Rounds up to whole chunks, with the size in bytes and the chunk in bits: 16 bytes in 64-bit
    // chunks give 127 / 64 + 1 = 2, in 32-bit chunks 127 / 32 + 1 = 4.
    return static_cast<int>((size * 8 - 1) / chunk + 1);
}

hxClassID DataTypeUtil::getFixedPointBaseType(const sclDataTypeProp* props) {
    // Only fixed-point and half types have a descriptor; a caller without one
    // has lost track of the type.
    if (!props) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // The raise above must not return, since the descriptor is dereferenced from here on.
    const sclDataTypeProp& p = *props;
    // Half is tested before the word lengths; as a 16-bit type marked signed it would otherwise
    // come out as HX_INT16_CLASS.
    if (p.mode == SCL_MODE_HALF && p.exponentWidth == 5 && p.wordLength == 16) return HX_UINT16_CLASS;
    if (p.mode == SCL_MODE_SCALED_DOUBLE) return HX_DOUBLE_CLASS;
    const bool isSigned = p.isSigned != 0;
    // The smallest integer class that holds the word is chosen: a signed 12-bit type goes to
    // HX_INT16_CLASS.
    if (p.wordLength <= 8) return isSigned ? HX_INT8_CLASS : HX_UINT8_CLASS;
    if (p.wordLength <= 16) return isSigned ? HX_INT16_CLASS : HX_UINT16_CLASS;
    if (p.wordLength <= 32) return isSigned ? HX_INT32_CLASS : HX_UINT32_CLASS;
    // Above 32 bits the chunk size decides. With 64-bit chunks a signed 40-bit type fits one
    // signed integer, but a signed 100-bit type is handed over as unsigned chunks.
    if (sclDataTypeProp_GetChunkSize(props) == 64)
        return isSigned && p.wordLength <= 64 ? HX_INT64_CLASS : HX_UINT64_CLASS;
    // With other chunk sizes the value is split into unsigned 32-bit pieces whatever its sign;
    // getFatBoyFactor gives the number of chunks per value.
    return HX_UINT32_CLASS;
}

}  // namespace kiv

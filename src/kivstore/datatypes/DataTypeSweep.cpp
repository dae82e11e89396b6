/*
 * Deletes the `DataType` rows that no signal refers to, and copies a row together with its
 * definition into another repository. The sweep runs in one transaction and takes a row away
 * before it asks whether the row's definition still has a user. The copy picks its path by
 * Classification: fixed-point rows are rebuilt through the create methods, enumerations through
 * ClassDef, and the rest as a plain row. Each path looks for an equal row in the target before it
 * makes one.
 */
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/ClassDef.hpp"
#include "kivstore/datatypes/DataTypeRows.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/datatypes/FixedPointParams.hpp"

namespace kiv {

using namespace datatype_rows;

namespace {

// Whether any `DataType` row still names the definition.
bool definitionInUse(ObjectManager& om, std::int32_t definitionId) {
    // The sweep has removed its own row by the time it asks, so a hit here means another row.
    boost::ptr_vector<ObjectRef> rows;
    find(om, strings::DataType, {equal(strings::FK_DataTypeDefinitionID, definitionId)}, rows);
    return !rows.empty();
}

}  // namespace

void DataTypeUtil::removeUnusedDataTypes(ObjectManager& om) {
    om.runSafeTransaction([&] { removeUnusedDataTypesTransaction(om); });
}

// Signals are looked at through their stored rows: a row is in use when a
// signal's `DataTypeID` or `SourceDataTypeID` refers to it. Each unused row
// is deleted by itself; a definition goes with the last row that names it,
// so aliased rows of the same definition keep working.
void DataTypeUtil::removeUnusedDataTypesTransaction(ObjectManager& om) {
    // A shared built-in row may go too.
    forgetBuiltInDataTypeHandles(om);
    boost::ptr_vector<ObjectRef> types;
    // With no conditions this fetches the whole class before the first deletion, so the loop runs
    // over a fixed list while rows go.
    find(om, strings::DataType, {}, types);
    for (ObjectRef& type : types) {
        if (anyRefersTo(om, strings::Signal, strings::DataTypeID, type)) continue;
        if (anyRefersTo(om, strings::Signal, strings::SourceDataTypeID, type)) continue;
        // Both values are read before removeObject, because the definition step below still needs
        // them once the row is gone.
        const std::string classification = type.getPropertyStdString(strings::Classification);
        const std::int32_t definitionId = type.getPropertyInt32(strings::FK_DataTypeDefinitionID);
        type.removeObject();

        std::string definitionClass;
        if (classification == strings::Enumeration) {
            definitionClass = strings::ClassDefinition;
        } else if (isFixedPointClassification(classification)) {
            definitionClass = scalingClassForClassification(classification);
        } else {
            // Built-in, aliased and half rows have no definition, so removing the row was all
            // there is to do.
            continue;
        }
        // An id of 0 means no definition. If unused rows 4 and 5 both name definition 9, removing
        // row 4 keeps 9 because row 5 still names it, and removing row 5 then lets 9 go.
        if (definitionId == 0 || definitionInUse(om, definitionId)) continue;
        std::unique_ptr<ObjectRef> definition = om.findObject(definitionId, definitionClass);
        if (!definition) continue;
        if (classification == strings::Enumeration) {
            ClassDef(std::move(definition)).remove();  // with its value rows
        } else {
            definition->removeObject();
        }
    }
}

std::unique_ptr<ObjectRef> DataTypeUtil::cloneDataTypeFromSeparateORQ(ObjectRef& dataType, ObjectManager& target) {
    const std::string classification = dataType.getPropertyStdString(strings::Classification);
    if (isFixedPointClassification(classification)) return cloneFixedPointDataType(dataType, target, classification);
    if (classification == strings::Enumeration) return cloneEnumDataType(dataType, target);
    return cloneDataTypeRow(dataType, target, classification, 0);
}

std::unique_ptr<ObjectRef> DataTypeUtil::cloneDataTypeRow(ObjectRef& dataType, ObjectManager& target,
                                                          const std::string& classification, long definitionId) {
    const std::string name = dataType.getPropertyStdString(strings::Name);
    std::vector<FindConstraint> conditions = {equal(strings::Name, name),
                                              equal(strings::Classification, classification)};
    const auto definition = static_cast<std::int32_t>(definitionId);
    // Rows made by createEnumDataType get no name, so name and classification alone could match
    // the row of a different enumeration; the definition id tells them apart. Rows without a
    // definition are matched by the first two conditions only.
    if (definitionId != 0) conditions.push_back(equal(strings::FK_DataTypeDefinitionID, definition));
    boost::ptr_vector<ObjectRef> rows;
    find(target, strings::DataType, conditions, rows);
    if (!rows.empty()) return takeFirst(rows);
    // The specs hold pointers to the values, so name, classification and definition must live
    // until createObject returns.
    const std::vector<PropertySpec> specs = {
        PropertySpec(strings::Classification, &classification, PropStdString),
        PropertySpec(strings::Name, &name, PropStdString),
        PropertySpec(strings::FK_DataTypeDefinitionID, &definition, PropInt32),
    };
    return target.createObject(strings::DataType, specs, true);
}

std::unique_ptr<ObjectRef> DataTypeUtil::cloneFixedPointDataType(ObjectRef& dataType, ObjectManager& target,
                                                                 const std::string& classification) {
    const std::string definitionClass = scalingClassForClassification(classification);
    const std::int32_t definitionId = dataType.getPropertyInt32(strings::FK_DataTypeDefinitionID);
    std::unique_ptr<ObjectRef> definition = dataType.getObjectManager()->findObject(definitionId, definitionClass);
    if (!definition) return nullptr;
    // The caller has already checked for a fixed-point classification, so whatever is neither of
    // the first two is slope and bias.
    const FixedPointParams::Scaling scaling =
        classification == strings::FixedPointUnspecifiedScalingType ? FixedPointParams::Unspecified
        : classification == strings::FixedPointBinaryPointScalingType ? FixedPointParams::BinaryPoint
                                                                       : FixedPointParams::SlopeBias;
    const FixedPointParams p = FixedPointParams::readFrom(scaling, *definition);
    const std::string name = dataType.getPropertyStdString(strings::Name);
    // Only the name and the parameters cross over, since ids of the source repository mean nothing
    // in the target. The create method writes the id of an equal type it found there, or of a new
    // one.
    long id = 0;
    switch (scaling) {
        case FixedPointParams::Unspecified:
            createFixedPointDataType_UnspecifiedScaling(name, p.numericType, p.signedness, p.wordLength, target, id);
            break;
        case FixedPointParams::BinaryPoint:
            createFixedPointDataType_BinaryPointScaling(name, p.numericType, p.signedness, p.wordLength,
                                                        p.fractionLength, target, id);
            break;
        case FixedPointParams::SlopeBias:
            createFixedPointDataType_SlopeBiasScaling(name, p.numericType, p.signedness, p.wordLength,
                                                      p.slopeAdjustmentFactor, p.fixedExponent, p.bias, target, id);
            break;
    }
    return target.findObject(static_cast<std::int32_t>(id), strings::DataType);
}

std::unique_ptr<ObjectRef> DataTypeUtil::cloneEnumDataType(ObjectRef& dataType, ObjectManager& target) {
    const std::int32_t definitionId = dataType.getPropertyInt32(strings::FK_DataTypeDefinitionID);
    std::unique_ptr<ObjectRef> row = dataType.getObjectManager()->findObject(definitionId, strings::ClassDefinition);
    if (!row) return nullptr;
    // The base must be read before the next line moves the row handle into ClassDef, which leaves
    // `row` null.
    const std::string base = strictRead<std::string>(*row, strings::Classification);
    const ClassDef source(std::move(row));
    const ClassDef copy(source.getName(), source.getOrderedEnumerationDefinition(), base, target);
    return cloneDataTypeRow(dataType, target, strings::Enumeration, copy.getID());
}

}  // namespace kiv

/*
 * Stores an enumeration as a `DataType` row that points to a class definition, and reads it back.
 * Both rows use the Classification property, but differently: the `DataType` row says that it is
 * an enumeration, the definition says which integer type is its base. Creation writes both inside
 * one transaction. The readers go from the row to its definition, and each has a fallback for a
 * definition that is not found.
 */
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/ClassDef.hpp"
#include "kivstore/datatypes/DataTypeRows.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

using namespace datatype_rows;

namespace {

// The table in getEnumBaseTypeInfo lists the same names. A base added only here could be created,
// but would be reported there as an 8-byte unsigned type.
bool isEnumerationBase(const std::string& base) {
    return base == strings::PelorinIntEnumType || base == strings::Int8 || base == strings::UInt8 ||
           base == strings::Int16 || base == strings::UInt16 || base == strings::Int32 || base == strings::UInt32;
}

// The definition a `DataType` row names, looked up through the row's own
// repository; null when the id names none.
std::unique_ptr<ObjectRef> definitionOf(ObjectRef& dataType) {
    const std::int32_t id = dataType.getPropertyInt32(strings::FK_DataTypeDefinitionID);
    return dataType.getObjectManager()->findObject(id, strings::ClassDefinition);
}

}  // namespace

void DataTypeUtil::createEnumDataType(const std::string& className, const EnumValueList& values,
                                      const std::string& baseClassification, ObjectManager& om, long& result) {
    om.runSafeTransaction([&] {
        // The base is checked before the ClassDef is built, so a refused call leaves no definition
        // behind.
        if (!isEnumerationBase(baseClassification)) {
            result = 0;
            return;
        }
        const boost::shared_ptr<ClassDef> definition =
            boost::make_shared<ClassDef>(className, values, baseClassification, om);
        definition->getObjectReference()->setPropertyStdString(strings::Classification, baseClassification);
        boost::ptr_vector<ObjectRef> rows;
        // The definition id alone decides: a call that arrives at a definition some row already
        // names returns that row instead of adding a second one.
        find(om, strings::DataType, {equal(strings::FK_DataTypeDefinitionID, definition->getID())}, rows);
        if (!rows.empty()) {
            result = rows.front().getObjectID();
            return;
        }
        std::unique_ptr<ObjectRef> row = om.createObject(strings::DataType, false);
        row->setPropertyInt32(strings::FK_DataTypeDefinitionID, definition->getID());
        row->setPropertyStdString(strings::Classification, strings::Enumeration);
        result = row->getObjectID();
    });
}

EnumValueList DataTypeUtil::getEnumDefinition(ObjectRef& dataType, std::string& className) {
    std::unique_ptr<ObjectRef> row = definitionOf(dataType);
    // Without a definition the list is empty and className keeps the value the caller gave it.
    if (!row) return EnumValueList();
    const ClassDef definition(std::move(row));
    className = definition.getName();
    return definition.getOrderedEnumerationDefinition();
}

std::string DataTypeUtil::getBaseTypeClassification(const std::string& classification, ObjectRef& dataType) {
    if (classification != strings::Enumeration) return classification;
    std::unique_ptr<ObjectRef> row = definitionOf(dataType);
    // Handing back the enumeration classification itself marks the missing definition;
    // getEnumBaseTypeInfo relies on it matching no base in its table.
    if (!row) return classification;
    return strictRead<std::string>(*row, strings::Classification);
}

std::string DataTypeUtil::getBaseTypeClassification(const std::string& classification, ObjectRef* dataType) {
    return dataType ? getBaseTypeClassification(classification, *dataType) : classification;
}

void DataTypeUtil::getEnumBaseTypeInfo(ObjectRef& dataType, hxClassID& classId, unsigned long& elementSize) {
    const std::string base = getBaseTypeClassification(strings::Enumeration, dataType);
    struct Row {
        const std::string& base;
        hxClassID classId;
        unsigned long size;
    };
    const Row rows[] = {
        {strings::Int8, HX_INT8_CLASS, 1},   {strings::UInt8, HX_UINT8_CLASS, 1},
        {strings::Int16, HX_INT16_CLASS, 2}, {strings::UInt16, HX_UINT16_CLASS, 2},
        {strings::Int32, HX_INT32_CLASS, 4}, {strings::PelorinIntEnumType, HX_INT32_CLASS, 4},
        {strings::UInt32, HX_UINT32_CLASS, 4},
    };
    // Sizes are in bytes: a UInt16 base gives HX_UINT16_CLASS and 2. Both outputs are set whether
    // or not a name matches.
    for (const Row& r : rows) {
        if (base == r.base) {
            classId = r.classId;
            elementSize = r.size;
            return;
        }
    }
    // A definition that cannot be found comes back as "enumeration" and lands here.
    classId = HX_UINT64_CLASS;
    elementSize = 8;
}

}  // namespace kiv

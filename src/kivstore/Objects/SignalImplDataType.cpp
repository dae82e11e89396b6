// A signal's data type: its type row read as classification, element type,
// descriptor, enumeration and label; aliases; and the type row passed up a
// matrix hierarchy.

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <string>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/ClassDef.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

// ---- Forwarders ----

std::unique_ptr<ObjectRef> Signal::getSourceDataType() const { return m_pImpl->getSourceDataType(); }

bool Signal::isEnum() const { return m_pImpl->isEnum(); }

bool Signal::isDouble() const { return m_pImpl->isDouble(); }

bool Signal::isStringDataType() const { return m_pImpl->isStringDataType(); }

EnumValueList Signal::getOrderedEnumDefn(ObjectManager& om) const { return m_pImpl->getOrderedEnumDefn(om); }

boost::unordered_map<int, std::string> Signal::getUnorderedEnumDefn(ObjectManager& om) const {
    return m_pImpl->getUnorderedEnumDefn(om);
}

void Signal::setDataTypeAliasName(const std::string& alias) { m_pImpl->setDataTypeAliasName(alias); }

std::u16string Signal::getDataTypeLabel() const { return m_pImpl->getDataTypeLabel(); }

void Signal::changeDataType(const builtInDTypeId& newType) { m_pImpl->changeDataType(newType); }

void Signal::changeDataTypeFixedPoint(const builtInDTypeId& newType, long dataTypeObjectId,
                                      const sclDataTypeProp* sourceProps, const sclDataTypeProp* targetProps) {
    m_pImpl->changeDataTypeFixedPoint(newType, dataTypeObjectId, sourceProps, targetProps);
}

// ---- Readers ----

namespace {

// The enumeration definition a type row names, looked up in the given
// repository; null when the row names none.
std::unique_ptr<ObjectRef> enumDefinitionOf(ObjectRef& dataType, ObjectManager& om) {
    // The ID comes from the type row but is resolved in om, so it must name the same definition in
    // that repository.
    bool found = false;
    std::unique_ptr<ObjectRef> definition =
        om.findObject(dataType.getPropertyInt32(strings::FK_DataTypeDefinitionID), strings::ClassDefinition, found);
    if (!found) definition.reset();
    return definition;
}

// The name the fixed-point library gives the type. The name is read up to
// its terminating zero, or to the buffer's end should the library fill it.
std::string fixedPointTypeName(const sclDataTypeProp& props) {
    char buffer[SCL_DATATYPE_NAME_MAX] = {};
    sclBlockProperties block;
    sclDataTypeNameCreate(block, buffer, &props);
    std::size_t length = 0;
    while (length < sizeof(buffer) && buffer[length] != '\0') ++length;
    return std::string(buffer, length);
}

}  // namespace

// Resolves the element type in a fixed order: the fixed-point descriptor first, then the type row,
// and for an enumeration the classification of its definition. Null means that the type row or the
// definition is missing.
builtInDTypeId Signal::SignalImpl::getRawDataType() const {
    const std::unique_ptr<sclDataTypeProp> props = getFxpProps();
    // A fixed-point signal is reported as the base type its descriptor gives, without reading the
    // type row here.
    if (props) return DataTypeUtil::getDataTypeIDfromClass(DataTypeUtil::getFixedPointBaseType(props.get()));
    const std::unique_ptr<ObjectRef> type = getDataType();
    if (!type) return Null;
    std::string classification = getDataTypeClassification(type.get());
    if (classification == strings::Enumeration) {
        // An enumeration is stored as its base integer; without its
        // definition nothing tells which one.
        const std::unique_ptr<ObjectRef> definition = enumDefinitionOf(*type, manager());
        if (!definition) return Null;
        classification = definition->getPropertyStdString(strings::Classification);
        // This classification is mapped to Int32 directly; other definitions go through the name
        // lookup below, like a plain type.
        if (classification == strings::PelorinIntEnumType) return Int32;
    }
    return DataTypeUtil::getDataTypeIDfromName(classification, true, nullptr);
}

bool Signal::SignalImpl::isEnum() const {
    const std::unique_ptr<ObjectRef> type = getDataType();
    // A signal without a type row is no enumeration; the two tests below answer false in that case
    // as well.
    return type && getDataTypeClassification(type.get()) == strings::Enumeration;
}

bool Signal::SignalImpl::isDouble() const {
    const std::unique_ptr<ObjectRef> type = getDataType();
    return type && getDataTypeClassification(type.get()) == strings::Double;
}

bool Signal::SignalImpl::isStringDataType() const {
    const std::unique_ptr<ObjectRef> type = getDataType();
    return type && getDataTypeClassification(type.get()) == strings::StringDataType;
}

// The type row is read in this signal's repository, but its definition is looked up in om. A
// missing type or definition gives an empty list, not a failure.
EnumValueList Signal::SignalImpl::getOrderedEnumDefn(ObjectManager& om) const {
    const std::unique_ptr<ObjectRef> type = getDataType();
    if (!type) return EnumValueList();
    std::unique_ptr<ObjectRef> definition = enumDefinitionOf(*type, om);
    if (!definition) return EnumValueList();
    return ClassDef(std::move(definition)).getOrderedEnumerationDefinition();
}

boost::unordered_map<int, std::string> Signal::SignalImpl::getUnorderedEnumDefn(ObjectManager& om) const {
    const EnumValueList ordered = getOrderedEnumDefn(om);
    // The map keeps one name for a value. If the list holds 1 twice, first as A and then as B, the
    // map has only A, because inserting an existing key changes nothing.
    return boost::unordered_map<int, std::string>(ordered.begin(), ordered.end());
}

// ---- Alias and label ----

void Signal::SignalImpl::setDataTypeAliasName(const std::string& alias) {
    // One transaction covers the new type row, the signal's reference to it and the name on the
    // signal's row.
    manager().runSafeTransaction([&] {
        const std::unique_ptr<ObjectRef> type = getDataType();
        if (type) {
            if (type->getPropertyStdString(strings::Name).empty()) {
                // The unnamed row is shared by every signal of the type: the
                // alias goes on a copy of this signal's own.
                const std::string classification = type->getPropertyStdString(strings::Classification);
                const std::int32_t definition = type->getPropertyInt32(strings::FK_DataTypeDefinitionID);
                // The specs hold pointers to alias and to the two locals, which must therefore
                // live until createObject returns. For an unnamed type with definition 5 and the
                // alias Speed, the copy is named Speed and keeps the classification and definition
                // 5.
                const std::vector<PropertySpec> specs = {
                    PropertySpec(strings::Name, &alias, PropStdString),
                    PropertySpec(strings::Classification, &classification, PropStdString),
                    PropertySpec(strings::FK_DataTypeDefinitionID, &definition, PropInt32),
                };
                const std::unique_ptr<ObjectRef> own = manager().createObject(strings::DataType, specs, true);
                setDataType(*own);
            } else {
                // A row that already has a name is renamed in place, with no copy made.
                type->setPropertyStdString(strings::Name, alias);
            }
        }
        // Written even when there is no type row; getDataTypeLabel falls back on this name in that
        // case.
        row().setPropertyStdString(strings::DataTypeName, alias);
    });
}

std::u16string Signal::SignalImpl::getDataTypeLabel() const {
    std::string label;
    // Picks the first name that applies: the alias on the type row, the enumeration definition's
    // name, the fixed-point library's name, and last the plain classification. A return in here
    // ends only the lambda, so the label still reaches the conversion below.
    manager().runSafeTransaction([&] {
        std::unique_ptr<ObjectRef> type = getSourceDataType();
        // The source's type counts only if it has a classification; otherwise the signal's own
        // type is read.
        const bool fromSource = !getDataTypeClassification(type.get()).empty();
        boost::shared_ptr<Signal> source;
        if (fromSource)
            source = getSourceSignal();
        else
            type = getDataType();
        if (!type) {
            label = row().getPropertyStdString(strings::DataTypeName);
            return;
        }
        label = type->getPropertyStdString(strings::Name);
        if (!label.empty()) return;
        label = type->getPropertyStdString(strings::Classification);
        if (label == strings::Enumeration) {
            const std::unique_ptr<ObjectRef> definition = enumDefinitionOf(*type, manager());
            // If the definition is not found, the label stays the classification of the
            // enumeration.
            if (definition) label = definition->getPropertyStdString(strings::Name);
            return;
        }
        // The descriptor has to come from the same signal as the type row, hence the source
        // remembered above. Without a descriptor the classification read before stands.
        const std::unique_ptr<sclDataTypeProp> props = source ? source->getFxpProps() : getFxpProps();
        if (props) label = fixedPointTypeName(*props);
    });
    return intl::to_ustring(label);
}

// ---- Matrix parents ----

void Signal::SignalImpl::helperUpdateMatrixChannelParentDataType(ObjectRef& dataType) {
    // Passes a type upwards from a channel or from a part of a complex signal. A real channel
    // stops at its parent; a part whose parent is a channel goes one level further.
    const bool complex = getComplexity() == COMPLEX_SIGNAL;
    if (!complex && getChannel(false).empty()) return;
    bool found = false;
    const boost::shared_ptr<Signal> parent = getParent(found);
    if (!parent) return;
    // For a real channel this is the matrix, for a complex part the signal or channel that joins
    // the two parts.
    parent->setDataType(dataType);
    // A part of a complex matrix channel: the matrix and all its channels
    // take the type too, so that the matrix stays of one type.
    if (!complex || parent->getChannel(false).empty()) return;
    const boost::shared_ptr<Signal> matrix = parent->getParent(found);
    if (!matrix) return;
    matrix->setDataType(dataType);
    boost::ptr_vector<ObjectRef> channels;
    // The search returns the children of the matrix, among them the parent already set above,
    // which gets the same type again. Called on a part of channel 1 in a matrix of two, it sets
    // the matrix and channels 1 and 2, but not the parts below channel 2.
    manager().findObjects(strings::Signal, {signaldetail::equalInt32(strings::FK_Parent, matrix->getID())}, channels);
    for (ObjectRef& channel : channels) channel.setPropertyObject(strings::DataTypeID, dataType);
}

}  // namespace kiv

/*
 * Stores enumeration definitions so that equal content within one repository instance shares a
 * single definition row. Construction runs init in a safe transaction: it finds candidates by
 * checksum and instance id, confirms their content, folds later copies into the first match and
 * creates rows only when nothing matches. Value rows point to their definition by object
 * reference, whereas data type rows hold its integer id, so removal searches for the two in
 * different ways. The getters read from the repository on each call and cache nothing.
 */
#include "kivstore/datatypes/ClassDef.hpp"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <boost/crc.hpp>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeRows.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

using namespace datatype_rows;

namespace {

// CRC-32 over name, base type and, per pair, the value as 4 little-endian
// bytes followed by the label; nothing separates the parts.
std::int32_t contentCheckSum(const std::string& className, const EnumValueList& values,
                             const std::string& baseClassification) {
    boost::crc_32_type crc;
    crc.process_bytes(className.data(), className.size());
    crc.process_bytes(baseClassification.data(), baseClassification.size());
    for (const auto& pair : values) {
        // Taking the bytes by shifts keeps the stored checksum independent of the machine's byte
        // order: the value 258 is processed as 2, 1, 0, 0.
        const auto v = static_cast<std::uint32_t>(pair.first);
        const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        crc.process_bytes(bytes, sizeof bytes);
        crc.process_bytes(pair.second.data(), pair.second.size());
    }
    // The upper half of the unsigned range becomes negative here. Stored and searched checksums
    // both go through this cast, so they still compare equal.
    return static_cast<std::int32_t>(crc.checksum());
}

// The value rows of a definition in creation (object-id) order.
EnumValueList valueRowsInCreationOrder(ObjectManager& om, ObjectRef& definition) {
    boost::ptr_vector<ObjectRef> rows;
    find(om, strings::EnumerationValue, {}, rows, {ObjectConstraint(strings::ClassDefinition, &definition)});
    EnumValueList values;
    for (ObjectRef& row : rows)
        values.emplace_back(strictRead<std::int32_t>(row, strings::Value), strictRead<std::string>(row, strings::Label));
    return values;
}

// The checksum leaves no gap between its parts, so different definitions
// can share it ("Foou" on int8 and "Foo" on uint8): the content decides.
bool holdsContent(ObjectManager& om, ObjectRef& definition, const std::string& className,
                  const EnumValueList& values, const std::string& baseClassification) {
    // The cheap comparisons come first, so the value rows are fetched only when name and base type
    // agree. Values are compared by position: the same pairs listed in another order count as a
    // different definition.
    return strictRead<std::string>(definition, strings::Name) == className &&
           strictRead<std::string>(definition, strings::Classification) == baseClassification &&
           valueRowsInCreationOrder(om, definition) == values;
}

}  // namespace

ClassDef::ClassDef(std::unique_ptr<ObjectRef> ref) : ORM(std::move(ref)) {}

ClassDef::ClassDef(const std::string& className, const EnumValueList& values, const std::string& baseClassification)
    : ClassDef(className, values, baseClassification,
               *KIVInstance::getInstance()->getObjectManager(std::string(), std::string())) {}

ClassDef::ClassDef(const std::string& className, const EnumValueList& values, const std::string& baseClassification,
                   ObjectManager& om) {
    // init takes the repository from this member, not from a parameter, so it has to be set before
    // the transaction runs.
    m_pObjectManager = &om;
    // The search and the creation that depends on its result belong to one transaction.
    om.runSafeTransaction([&] { init(className, values, baseClassification); });
}

ClassDef::~ClassDef() = default;

void ClassDef::init(const std::string& className, const EnumValueList& values,
                    const std::string& baseClassification) {
    ObjectManager& om = *m_pObjectManager;
    const std::int32_t checksum = contentCheckSum(className, values, baseClassification);
    const auto instanceId = static_cast<std::int64_t>(om.getInstanceID());

    boost::ptr_vector<ObjectRef> candidates;
    // The checksum only narrows the search, and the instance id keeps definitions recorded for
    // other instances from being reused or merged.
    find(om, strings::ClassDefinition, {equal(strings::CheckSum, checksum), equal(strings::InstanceID, instanceId)},
         candidates);
    // The candidate count serves as "none kept yet". With three candidates of which the first
    // merely shares the checksum, kept goes from 3 to 1, and the third is then merged into the
    // second.
    std::size_t kept = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ObjectRef& candidate = candidates[i];
        if (!holdsContent(om, candidate, className, values, baseClassification)) continue;
        if (kept == candidates.size()) {
            kept = i;
            continue;
        }
        // A later copy of the kept definition: its types move to the kept one.
        boost::ptr_vector<ObjectRef> types;
        find(om, strings::DataType, {equal(strings::FK_DataTypeDefinitionID, candidate.getObjectID())}, types);
        for (ObjectRef& type : types)
            type.setPropertyInt32(strings::FK_DataTypeDefinitionID, candidates[kept].getObjectID());
        // Removed only after its types have moved, so that no type row is left with the id of a
        // deleted definition.
        candidate.removeObject();
    }
    if (kept != candidates.size()) {
        // The vector owns its elements and destroys them on return, so the kept one has to be
        // released from it before m_pObject can own it.
        m_pObject.reset(candidates.release(candidates.begin() + static_cast<std::ptrdiff_t>(kept)).release());
        return;
    }

    m_pObject = om.createObject(strings::ClassDefinition, false);
    m_pObject->setPropertyInt64(strings::InstanceID, instanceId);
    const orq::ObjectHandle definition = m_pObject->getObjRef();
    // Rows are created in list order because holdsContent later reads them back in object-id order
    // and compares by position; another order here would stop an equal definition from being
    // found.
    for (const auto& pair : values) {
        // The specs hold addresses, so this copy, the pair and the definition handle must all
        // outlive the createObject call below.
        const std::int32_t value = pair.first;
        const std::vector<PropertySpec> specs = {
            PropertySpec(strings::Value, &value, PropInt32),
            PropertySpec(strings::Label, &pair.second, PropStdString),
            PropertySpec(strings::ClassDefinition, &definition, PropObjectRef),
        };
        om.createObject(strings::EnumerationValue, specs, false);
    }
    m_pObject->setPropertyStdString(strings::Classification, baseClassification);
    m_pObject->setPropertyInt32(strings::CheckSum, checksum);
    m_pObject->setPropertyStdString(strings::Name, className);

    // The definition gets its data type row at once. That row is classified as an enumeration,
    // while the base integer type is kept on the definition, and remove finds it again through the
    // integer id.
    std::unique_ptr<ObjectRef> type = om.createObject(strings::DataType, false);
    type->setPropertyInt32(strings::FK_DataTypeDefinitionID, m_pObject->getObjectID());
    type->setPropertyStdString(strings::Classification, strings::Enumeration);
}

std::int32_t ClassDef::getID() const { return m_pObject->getObjectID(); }

std::int32_t ClassDef::getCheckSum() const { return strictRead<std::int32_t>(*m_pObject, strings::CheckSum); }

std::string ClassDef::getName() const { return strictRead<std::string>(*m_pObject, strings::Name); }

std::string ClassDef::getEnumClassification() const {
    return strictRead<std::string>(*m_pObject, strings::Classification);
}

EnumValueList ClassDef::getOrderedEnumerationDefinition() const {
    boost::ptr_vector<ObjectRef> rows;
    find(*m_pObjectManager, strings::EnumerationValue, {}, rows,
         {ObjectConstraint(strings::ClassDefinition, m_pObject.get())});
    // The map sorts by value, and emplace leaves an existing key alone: rows (2, "B"), (1, "A"),
    // (2, "C") give (1, "A"), (2, "B").
    std::map<int, std::string> ordered;
    for (ObjectRef& row : rows)
        ordered.emplace(strictRead<std::int32_t>(row, strings::Value), strictRead<std::string>(row, strings::Label));
    return EnumValueList(ordered.begin(), ordered.end());
}

boost::unordered_map<int, std::string> ClassDef::getEnumerationDefinition() const {
    const EnumValueList ordered = getOrderedEnumerationDefinition();
    return boost::unordered_map<int, std::string>(ordered.begin(), ordered.end());
}

EnumValueList ClassDef::getEnumerationDefinitionFromClassName(const std::string& className) {
    ObjectManager& om = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    boost::ptr_vector<ObjectRef> rows;
    find(om, strings::ClassDefinition, {equal(strings::Name, className)}, rows);
    if (rows.empty()) return EnumValueList();
    // Several definitions can share a name when their values or base types differ. Rows arrive in
    // object-id order, so the last one has the highest id; it is released from the vector because
    // the wrapper takes ownership.
    const ClassDef last(std::unique_ptr<ObjectRef>(rows.pop_back().release()));
    return last.getOrderedEnumerationDefinition();
}

bool ClassDef::enumsAreEquivalent(const EnumValueList& a, const EnumValueList& b) { return a == b; }

bool ClassDef::verifyAllSignalEnumsAreEquivalent(const std::vector<boost::shared_ptr<Signal>>& signals,
                                                 ObjectManager& om) {
    // The first non-empty definition is the reference; signals before it
    // (no enumeration yet) do not count.
    EnumValueList reference;
    // An empty definition is skipped only until a reference exists. The sequence empty, {0,
    // "Off"}, empty therefore gives false, since the last one no longer equals the reference.
    for (const boost::shared_ptr<Signal>& signal : signals) {
        if (!signal) continue;
        const EnumValueList own = signal->getOrderedEnumDefn(om);
        if (reference.empty())
            reference = own;
        else if (!enumsAreEquivalent(reference, own))
            return false;
    }
    // Also reached when the list is empty, holds only null signals or has no signal with a
    // definition.
    return true;
}

void ClassDef::remove() {
    ObjectManager& om = *m_pObjectManager;
    // One transaction, so that a failure part-way leaves no types without
    // their definition.
    om.runSafeTransaction([&] {
        // Read before the row is removed, because the search for data types below needs the
        // number.
        const std::int32_t id = m_pObject->getObjectID();
        m_pObject->removeObject();

        boost::ptr_vector<ObjectRef> valueRows;
        find(om, strings::EnumerationValue, {}, valueRows, {ObjectConstraint(strings::ClassDefinition, m_pObject.get())});
        for (ObjectRef& row : valueRows) row.removeObject();

        // Every type of the definition goes, aliased copies included: a type
        // left behind would name a definition that no longer exists.
        boost::ptr_vector<ObjectRef> types;
        find(om, strings::DataType, {equal(strings::FK_DataTypeDefinitionID, id)}, types);
        // Signals are reached only through these types, so without any there is nothing to
        // redirect and the "Null" type need not be looked up.
        if (types.empty()) return;
        boost::ptr_vector<ObjectRef> signals;
        for (ObjectRef& type : types) {
            boost::ptr_vector<ObjectRef> users;
            // The users are collected while the type still exists, since the constraint refers to
            // it. The transfer moves their ownership out of the loop's own vector, so they live
            // until they are redirected.
            find(om, strings::Signal, {}, users, {ObjectConstraint(strings::DataTypeID, &type)});
            signals.transfer(signals.end(), users);
            type.removeObject();
        }
        long nullId = 0;
        DataTypeUtil::getBuiltInDataTypeHandle(Null, om, nullId);
        std::unique_ptr<ObjectRef> nullType = om.findObject(static_cast<std::int32_t>(nullId), strings::DataType);
        if (!nullType) return;
        for (ObjectRef& signal : signals) signal.setPropertyObject(strings::DataTypeID, *nullType);
    });
}

}  // namespace kiv

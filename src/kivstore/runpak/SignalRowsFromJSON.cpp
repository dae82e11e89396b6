/*
 * Turns the JSON entries of a signal part into signal rows, with one prepared object builder
 * serving every entry. The constructor ties the row's columns to memory slots that the class keeps
 * and records a starting value for each slot read from JSON. Each create call resets those slots,
 * overwrites them from the entry's members, checks the composite layout and has the builder make a
 * row from what the slots then hold. Because the slots are shared between calls, entries must be
 * handled one after another.
 */
#include "kivstore/runpak/SignalRowsFromJSON.hpp"

#include <Poco/Exception.h>

#include <orq/ObjectBuilder.hpp>
#include <orq/PropertyHandle.hpp>
#include <utility>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/ObjRefJSONImpl.hpp"
#include "kivstore/runpak/ObjRefJSONReaders.hpp"

namespace kiv {

namespace {

using Poco::Dynamic::Var;

// Gives the property a slot under its name and hands the builder that slot's address. The initial
// value lasts only for the fixed slots; the others are reset before each row.
template <class T>
void bindSlot(orq::ObjectBuilder& builder, const orq::PropertyHandle& property,
              std::unordered_map<std::string, T>& slots, T initial) {
    // The address must outlive later insertions: unordered_map keeps its elements in place when it
    // rehashes, so slots bound earlier stay valid while more are added. A container that moves its
    // elements would leave the builder with dangling pointers.
    const T& slot = slots.emplace(property.name(), std::move(initial)).first->second;
    builder.setPropertyValueSource(property, &slot);
}

}  // namespace

SignalObjectBuilder::SignalObjectBuilder(ObjectManager& manager)
    : m_manager(manager),
      m_className(strings::Signal),
      m_instanceID(static_cast<std::int64_t>(manager.getInstanceID())),
      m_dataTypeID(0),
      // The chunk bookkeeping and byte total describe samples this
      // repository has not stored yet: appends count them again.
      m_skippedNames{strings::LastChunkIndex,       strings::LargestChunkSize, strings::NumBytesInLastChunk,
                     strings::SimTimeOfNewestPoint, strings::InstanceID,       strings::TotalNumBytesWritten} {
    m_class = manager.requireClass(m_className);
    m_builder = manager.createObjectConstructor(m_class);
    m_builder->setPropertyValueSource(ObjectManager::requireProperty(m_class, strings::InstanceID), &m_instanceID);
    // The builder holds the address of this member, so assigning m_dataTypeID before a create call
    // is enough to give the next row its type.
    m_builder->setPropertyValueSource(ObjectManager::requireProperty(m_class, strings::DataTypeID), &m_dataTypeID);
    // Companions of the saved signal live in the saving repository and are
    // never saved with it: ids of them would name unrelated rows here.
    for (const std::string* companion : {&strings::TmResampledSigID, &strings::TmResampledSigParentID}) {
        // Unlike the two required properties above, a companion column the class lacks is simply
        // passed over.
        const orq::PropertyHandle property = m_class.findProperty(*companion);
        // These slots stay out of m_slotsByName, so an entry that does carry such a member cannot
        // overwrite the default.
        if (property) bindSlot(*m_builder, property, m_fixedInt32Slots, defaultInt32PropertyValue(*companion));
    }
    for (const orq::PropertyHandle& property : m_class.properties()) {
        const std::string& name = property.name();
        // Columns that start with FK_ hold row ids of the saving repository, so they are not taken
        // from the entry; the run and the parent are set on the row later in the load, once their
        // new ids are known.
        if (m_skippedNames.count(name) != 0 || name.compare(0, 3, "FK_") == 0 || m_fixedInt32Slots.count(name) != 0 ||
            name == strings::DataTypeID) {
            continue;
        }
        const std::string& type = property.typeName();
        // Columns of a type other than these five get no slot. Gaps, colours and the channel, for
        // instance, are written as blobs by loadSignalMetaDataFromJSON after the row exists.
        if (type == "int32") {
            bindSlot(*m_builder, property, m_int32Slots, std::int32_t(0));
        } else if (type == "real64") {
            bindSlot(*m_builder, property, m_real64Slots, 0.0);
        } else if (type == "int64") {
            bindSlot(*m_builder, property, m_int64Slots, std::int64_t(0));
        } else if (type == "string") {
            bindSlot(*m_builder, property, m_stringSlots, std::string());
            m_textDefaults[name] = property.defaultText();
        } else if (type == "ustring") {
            bindSlot(*m_builder, property, m_ustringSlots, std::u16string());
            m_textDefaults[name] = property.defaultText();
        }
    }
    // Runs after all binding is done and pairs each slot's address with its default, so the reset
    // for each entry is a plain copy without lookups by name.
    for (auto& slot : m_int32Slots) {
        m_slotsByName.emplace(slot.first, SlotRef{SlotRef::Int32, &slot.second});
        m_int32Starts.emplace_back(&slot.second, defaultInt32PropertyValue(slot.first));
    }
    for (auto& slot : m_real64Slots) {
        m_slotsByName.emplace(slot.first, SlotRef{SlotRef::Real64, &slot.second});
        m_real64Starts.emplace_back(&slot.second, defaultReal64PropertyValue(slot.first));
    }
    for (auto& slot : m_int64Slots) {
        m_slotsByName.emplace(slot.first, SlotRef{SlotRef::Int64, &slot.second});
        m_int64Starts.emplace_back(&slot.second, defaultInt64PropertyValue(slot.first));
    }
    for (auto& slot : m_stringSlots) {
        m_slotsByName.emplace(slot.first, SlotRef{SlotRef::Text, &slot.second});
        m_textStarts.emplace_back(&slot.second, m_textDefaults[slot.first]);
    }
    for (auto& slot : m_ustringSlots) {
        const std::string& text = m_textDefaults[slot.first];
        m_slotsByName.emplace(slot.first, SlotRef{SlotRef::UText, &slot.second});
        // The default is converted to UTF-16 once here rather than for every entry.
        m_utextStarts.emplace_back(&slot.second, text.empty() ? std::u16string() : jsonTextReader()(text));
    }
}

SignalObjectBuilder::~SignalObjectBuilder() = default;

std::unique_ptr<Signal> SignalObjectBuilder::createSignalFromJSON(const Poco::JSON::Object::Ptr& entry,
                                                                  std::int32_t dataTypeID, std::int32_t& oldID) {
    if (entry.isNull()) throw Poco::NullPointerException();
    const Poco::JSON::Object& json = *entry;
    // Set on each call, since the type is worked out per signal by the caller and does not come
    // from the entry's own members.
    m_dataTypeID = dataTypeID;
    // Every slot starts from its default, so nothing of the previous entry
    // carries over; then the entry's members are read in one pass.
    for (const auto& start : m_int32Starts) *start.first = start.second;
    for (const auto& start : m_real64Starts) *start.first = start.second;
    for (const auto& start : m_int64Starts) *start.first = start.second;
    for (const auto& start : m_textStarts) *start.first = start.second;
    for (const auto& start : m_utextStarts) *start.first = start.second;
    for (const auto& member : json) {
        const Var& value = member.second;
        // A null member keeps the default, as an absent one does.
        if (value.isEmpty()) continue;
        const auto found = m_slotsByName.find(member.first);
        // Members without a slot are ignored, which covers the skipped columns, the FK_ ids and
        // the companions as well as names the class does not know.
        if (found == m_slotsByName.end()) continue;
        // The pointer is untyped, so the kind stored beside it must match the map the slot came
        // from; the casts below rely on that.
        void* slot = found->second.value;
        switch (found->second.kind) {
            case SlotRef::Int32:
                *static_cast<std::int32_t*>(slot) = strictInt32Or(value, 0);
                break;
            case SlotRef::Real64:
                *static_cast<double*>(slot) = jsonToReal64Property(value);
                break;
            case SlotRef::Int64:
                *static_cast<std::int64_t*>(slot) = value.convert<std::int64_t>();
                break;
            // extract accepts only a member that holds a string and throws for a number, whereas
            // convert in the case above also accepts other types it can turn into an integer.
            case SlotRef::Text:
                *static_cast<std::string*>(slot) = value.extract<std::string>();
                break;
            case SlotRef::UText: {
                const std::string& text = value.extract<std::string>();
                *static_cast<std::u16string*>(slot) = text.empty() ? std::u16string() : jsonTextReader()(text);
                break;
            }
        }
    }
    // The caller keys its old-to-new id map by this value. A missing id throws here, before any
    // row is made.
    oldID = json.get("id").convert<std::int32_t>();
    // Has to come after the slots are filled, because it reads them, and before createObject, so a
    // bad layout leaves no row behind.
    checkCompositeLayout();
    const orq::ObjectHandle created = m_builder->createObject();
    return std::make_unique<Signal>(
        std::make_unique<ObjectRef>(created.getID(), created, m_class, m_className, m_manager));
}

void SignalObjectBuilder::checkCompositeLayout() const {
    // A leaf's bytes are a window into its holder's samples: a window outside
    // them would read and write past every sample.
    auto slotValue = [this](const std::string& name) {
        // A column that is absent or not int32 counts as 0. Widening to 64 bits keeps the sum of
        // offset and size below from overflowing.
        const auto found = m_int32Slots.find(name);
        return found == m_int32Slots.end() ? std::int64_t(0) : std::int64_t(found->second);
    };
    const std::int64_t offset = slotValue(strings::CompositeSigByteOffset);
    const std::int64_t composite = slotValue(strings::CompositeDataSize);
    const std::int64_t observed = slotValue(strings::ObservedElemSize);
    if (offset < 0 || composite < 0 || observed < 0) {
        throw Poco::DataFormatException("negative composite signal layout");
    }
    // With a composite size of 24, offset 16 and element size 8 end exactly at 24 and pass, while
    // offset 20 would reach 28 and throw. A composite size of 0 means there is no window to check.
    if (composite > 0 && offset + observed > composite) {
        throw Poco::DataFormatException("composite signal window past its holder's sample");
    }
}

}  // namespace kiv

#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orq {
class ObjectBuilder;
}

namespace kiv {

class ObjectManager;
class Signal;

// Makes the Signal rows of one loaded signal part: every plain property of
// the class is bound once to a value slot, and each signal entry refills the
// slots and inserts its row in one operation. Foreign keys, references and
// blobs keep the repository's defaults for the loader to set.
class KIV_EXPORT SignalObjectBuilder {
public:
    explicit SignalObjectBuilder(ObjectManager& manager);
    ~SignalObjectBuilder();
    SignalObjectBuilder(const SignalObjectBuilder&) = delete;
    SignalObjectBuilder& operator=(const SignalObjectBuilder&) = delete;

    // A new row from the entry, of the data type, in this repository's
    // instance; oldID receives the entry's "id". Absent keys give the
    // defaults of a new object. An entry without "id" fails before a row is
    // made; so do composite sizes that do not fit together.
    std::unique_ptr<Signal> createSignalFromJSON(const Poco::JSON::Object::Ptr& entry, std::int32_t dataTypeID,
                                                 std::int32_t& oldID);

private:
    void checkCompositeLayout() const;

    ObjectManager& m_manager;
    std::unique_ptr<orq::ObjectBuilder> m_builder;
    std::string m_className;
    orq::ClassHandle m_class;
    std::int64_t m_instanceID;
    std::int32_t m_dataTypeID;
    // Node-based: the builder holds the slots' addresses.
    std::unordered_map<std::string, std::int32_t> m_int32Slots;
    std::unordered_map<std::string, double> m_real64Slots;
    std::unordered_map<std::string, std::int64_t> m_int64Slots;
    std::unordered_map<std::string, std::string> m_stringSlots;
    std::unordered_map<std::string, std::u16string> m_ustringSlots;
    // Text a new row holds when an entry lacks the key.
    std::unordered_map<std::string, std::string> m_textDefaults;
    // Each slot by its name, and the values an entry's row starts from, so
    // that an entry is read in one pass over its members.
    struct SlotRef {
        enum Kind { Int32, Real64, Int64, Text, UText } kind;
        void* value;
    };
    std::unordered_map<std::string, SlotRef> m_slotsByName;
    std::vector<std::pair<std::int32_t*, std::int32_t>> m_int32Starts;
    std::vector<std::pair<double*, double>> m_real64Starts;
    std::vector<std::pair<std::int64_t*, std::int64_t>> m_int64Starts;
    std::vector<std::pair<std::string*, std::string>> m_textStarts;
    std::vector<std::pair<std::u16string*, std::u16string>> m_utextStarts;
    // Bound to fixed values, never taken from an entry.
    std::unordered_map<std::string, std::int32_t> m_fixedInt32Slots;
    std::unordered_set<std::string> m_skippedNames;
};

}  // namespace kiv

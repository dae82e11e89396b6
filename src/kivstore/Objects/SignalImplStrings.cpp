// The texts behind the codes of a String-typed signal: StringValueMapping
// rows naming the signal, one per (text, code) pair.

#include <boost/ptr_container/ptr_vector.hpp>
#include <cstdint>
#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <orq/ObjectBuilder.hpp>
#include <orq/Query.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// Stores and reads the text-to-code pairs of a signal as StringValueMapping rows. The public
// Signal methods forward to SignalImpl, where the UTF-16 forms do the database work and the narrow
// forms convert through Latin-1 around them. The prepared statements are kept per connection: a
// caller fills the bound fields, then runs the read or the builder. Writing goes to the signals
// that read their samples through this one, if there are some, while reading and removing look at
// this signal's own rows.
const std::string kCacheName = "Objects.StringValues";
const std::string kLatin1 = "Latin-1";

// The prepared read and builder of one connection, bound to the fields below.
class StringValueStatements : public ConnectionCache {
public:
    // The query and the builder are handed the addresses of the fields below, so the object must
    // stay at one place in memory once it is built.
    explicit StringValueStatements(ObjectManager& manager) {
        mappings = manager.requireClass(strings::StringValueMapping);
        const orq::PropertyHandle signalProp = ObjectManager::requireProperty(mappings, strings::Signal);
        const orq::PropertyHandle text = ObjectManager::requireProperty(mappings, strings::StringValue);
        const orq::PropertyHandle code = ObjectManager::requireProperty(mappings, strings::NumericValue);

        read = manager.createObjectQuery();
        read->addObjectConstraint(signalProp, true, &signal);
        read->addResultProperty(code, &codeIn);
        read->addResultProperty(text, &textIn);

        builder = manager.createObjectConstructor(mappings);
        builder->setPropertyValueSource(signalProp, &signal);
        builder->setPropertyValueSource(code, &codeOut);
        builder->setPropertyValueSource(text, &textOut);
    }

    orq::ClassHandle mappings;
    std::unique_ptr<orq::Query> read;
    std::unique_ptr<orq::ObjectBuilder> builder;

    // Operand of both the read and the builder. It still holds the signal of the previous use, so
    // it is set before either one runs.
    orq::ObjectHandle signal;
    std::int32_t codeIn = 0;
    std::u16string textIn;
    std::int32_t codeOut = 0;
    std::u16string textOut;
};

StringValueStatements& statementsOf(ObjectManager& manager) {
    return manager.connectionCache<StringValueStatements>(kCacheName);
}

}  // namespace

Signal::UStringValueMap Signal::getUStringValues() const { return m_pImpl->getUStringValues(); }

Signal::StringValueMap Signal::getStringValues() const { return m_pImpl->getStringValues(); }

void Signal::addNewStringValues(const UStringValueMap& values) const { m_pImpl->addNewStringValues(values); }

void Signal::addNewStringValues(const StringValueMap& values) const { m_pImpl->addNewStringValues(values); }

const intl::codecvt_ustring_to_string& Signal::getStringConvForStrDType() {
    static const intl::codecvt_ustring_to_string conv(kLatin1, true);
    return conv;
}

const intl::codecvt_string_to_ustring& Signal::getUStringConvForStrDType() {
    static const intl::codecvt_string_to_ustring conv(kLatin1, true);
    return conv;
}

Signal::UStringValueMap Signal::SignalImpl::getUStringValues() const {
    UStringValueMap values;
    manager().runSafeTransaction([&] {
        StringValueStatements& s = statementsOf(manager());
        s.signal = row().getObjRef();
        // Each step of the cursor refills codeIn and textIn. Two rows with the same text leave one
        // entry, with the code of the row read last.
        orq::Query::Cursor cursor = s.read->execute();
        while (cursor.getNextResult()) values[s.textIn] = static_cast<unsigned int>(s.codeIn);
    });
    return values;
}

Signal::StringValueMap Signal::SignalImpl::getStringValues() const {
    StringValueMap values;
    const intl::codecvt_ustring_to_string& conv = Signal::getStringConvForStrDType();
    for (const auto& entry : getUStringValues()) values[intl::to_string(entry.first, conv)] = entry.second;
    return values;
}

// Example: when signals 7 and 9 name this signal, ID 5, as their holder, a map of 3 pairs gives 6
// rows, 3 for signal 7 and 3 for signal 9. Without such signals the 3 rows name signal 5 itself.
// Rows already stored are neither looked up nor replaced.
void Signal::SignalImpl::addNewStringValues(const UStringValueMap& values) const {
    if (values.empty()) return;
    // The codes of a holder's samples belong to the signals read through it.
    boost::ptr_vector<ObjectRef> targets;
    manager().findObjects(strings::Signal, {signaldetail::equalInt32(strings::IdOfSignalWhoHasMyData, getID())},
                          targets);
    std::vector<orq::ObjectHandle> handles;
    for (ObjectRef& target : targets) {
        // A signal may name itself as holder and so turn up in its own search; it is left out here
        // and comes back only through the fallback below.
        if (target.getObjectID() != getID()) handles.push_back(target.getObjRef());
    }
    if (handles.empty()) handles.push_back(row().getObjRef());

    // One transaction: the pairs of a map are all stored or none is.
    manager().runSafeTransaction([&] {
        StringValueStatements& s = statementsOf(manager());
        for (const orq::ObjectHandle& target : handles) {
            s.signal = target;
            for (const auto& entry : values) {
                s.textOut = entry.first;
                // The row keeps a signed 32-bit code. The cast back in getUStringValues restores
                // large ones: 4294967295 is stored as -1 and read as 4294967295.
                s.codeOut = static_cast<std::int32_t>(entry.second);
                s.builder->createObject();
            }
        }
    });
}

void Signal::SignalImpl::addNewStringValues(const StringValueMap& values) const {
    UStringValueMap wide;
    const intl::codecvt_string_to_ustring& conv = Signal::getUStringConvForStrDType();
    for (const auto& entry : values) wide[intl::to_ustring(entry.first, conv)] = entry.second;
    addNewStringValues(wide);
}

// Only rows that name this signal go. Rows that addNewStringValues wrote for the signals reading
// through it stay until those signals remove their own.
void Signal::SignalImpl::removeStringDefinitions() const {
    boost::ptr_vector<ObjectRef> rows;
    manager().findObjects(strings::StringValueMapping, {}, rows, {ObjectConstraint(strings::Signal, &row())});
    for (ObjectRef& mapping : rows) mapping.removeObject();
}

}  // namespace kiv

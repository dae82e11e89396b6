/*
 * Builds the JSON object for one stored object, as a Poco tree that is turned into text elsewhere.
 * Values enter either one at a time through the addProperty overloads or in bulk through
 * addBuiltinProperties, which reads them from the bound object. Both ways send doubles through
 * jsonDouble and text through jsonText, so the tree holds only values that JSON can express. The
 * array factory, the converters and the UTF-8 codecs are shared with the other JSON classes.
 */
#include "kivstore/runpak/ObjRefJSON.hpp"

#include <Poco/Exception.h>

#include <cmath>
#include <cstring>
#include <intl/Utf.hpp>
#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <limits>
#include <utility>

#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/runpak/BulkPropertyReader.hpp"
#include "kivstore/runpak/ObjRefJSONImpl.hpp"

namespace kiv {

namespace {

// Made at library load, so worker threads never race to make them.
const intl::codecvt_ustring_to_string kToUtf8("UTF-8");
const intl::codecvt_string_to_ustring kFromUtf8("UTF-8");

// A JSON array from a vector, element by element through the conversion.
template <class T, class Convert>
Poco::JSON::Array::Ptr arrayOf(const std::vector<T>& values, Convert convert) {
    // An empty vector gives an empty array, so its key is still written, as [].
    Poco::JSON::Array::Ptr array = newJSONArray();
    for (const T& value : values) array->add(convert(value));
    return array;
}

// Appends the buffer's whole elements, read as Stored in native byte order.
template <class Stored, class Convert>
void appendElements(Poco::JSON::Array& array, const std::vector<char>& buffer, Convert convert) {
    // Integer division drops an incomplete tail: 10 bytes read as int32 give 2 elements and the
    // last 2 bytes are ignored.
    const std::size_t count = buffer.size() / sizeof(Stored);
    for (std::size_t i = 0; i < count; ++i) {
        Stored value;
        // A char buffer promises no alignment for Stored, so the bytes are copied rather than read
        // through a cast pointer.
        std::memcpy(&value, buffer.data() + i * sizeof(Stored), sizeof(Stored));
        array.add(convert(value));
    }
}

// Widens the 8- and 16-bit samples without loss: uint8 200 stays 200 and int8 -1 stays -1. It also
// gives the text writer an int, which it formats directly, whereas it has no case of its own for
// the narrower types.
Poco::Dynamic::Var asInt32(std::int32_t value) { return value; }

// Whether the buffers of the type can be written at all; the types without
// element values stop the whole member.
bool hasNoElementValues(builtInDTypeId type) {
    return type == builtInDTypeId::Pointer || type == builtInDTypeId::Null || type == builtInDTypeId::FixedPoint;
}

// Appends to the array it is given, so calling it for several buffers in turn joins their elements
// in order.
void appendBuffer(Poco::JSON::Array& array, const std::vector<char>& buffer, builtInDTypeId type) {
    switch (type) {
        case builtInDTypeId::Double:
            appendElements<double>(array, buffer, jsonDouble);
            break;
        case builtInDTypeId::Single:
            // The float is widened to double exactly, and a float NaN or infinity is still one
            // afterwards, so jsonDouble finds it.
            appendElements<float>(array, buffer, [](float v) { return jsonDouble(v); });
            break;
        case builtInDTypeId::Int8:
            appendElements<std::int8_t>(array, buffer, asInt32);
            break;
        case builtInDTypeId::UInt8:
            appendElements<std::uint8_t>(array, buffer, asInt32);
            break;
        case builtInDTypeId::Int16:
            appendElements<std::int16_t>(array, buffer, asInt32);
            break;
        case builtInDTypeId::UInt16:
            appendElements<std::uint16_t>(array, buffer, asInt32);
            break;
        case builtInDTypeId::Int32:
            appendElements<std::int32_t>(array, buffer, asInt32);
            break;
        case builtInDTypeId::UInt32:
        case builtInDTypeId::String:  // a sample of a string signal is its 32-bit code
            // Stays unsigned, because asInt32 would turn 4000000000 into -294967296.
            appendElements<std::uint32_t>(array, buffer, [](std::uint32_t v) { return Poco::Dynamic::Var(v); });
            break;
        case builtInDTypeId::Boolean:
            // Read as a byte and compared with 0, so a stored 2 also becomes true; copying such a
            // byte into a bool would be undefined.
            appendElements<std::uint8_t>(array, buffer, [](std::uint8_t v) { return Poco::Dynamic::Var(v != 0); });
            break;
        case builtInDTypeId::Int64:
            appendElements<std::int64_t>(array, buffer, [](std::int64_t v) { return Poco::Dynamic::Var(v); });
            break;
        case builtInDTypeId::UInt64:
            appendElements<std::uint64_t>(array, buffer, [](std::uint64_t v) { return Poco::Dynamic::Var(v); });
            break;
        // Other types append nothing, so their member comes out as an empty array, unlike the
        // types of hasNoElementValues, whose member is left out.
        default:
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces of the JSON classes

Poco::JSON::Object::Ptr newJSONObject() { return new Poco::JSON::Object(0); }

// Options 0 leave the escaping of non-ASCII text off, so appendJSONText writes such an array
// itself instead of handing it to the library's stringify.
Poco::JSON::Array::Ptr newJSONArray() { return new Poco::JSON::Array(0); }

Poco::JSON::Object& ObjRefJSON::Impl::json() {
    if (object.isNull()) throw Poco::NullPointerException();
    return *object;
}

const intl::codecvt_ustring_to_string& jsonTextWriter() { return kToUtf8; }

const intl::codecvt_string_to_ustring& jsonTextReader() { return kFromUtf8; }

// JSON has no number for NaN or the infinities, so these become markers. NaN needs its own test
// first: it compares false with everything and would pass both range checks. Only an infinity lies
// beyond the largest finite double, so finite values are returned unchanged.
Poco::Dynamic::Var jsonDouble(double value) {
    if (std::isnan(value)) return kNaNMarker;
    if (value > std::numeric_limits<double>::max()) return kInfinityMarker;
    if (value < -std::numeric_limits<double>::max()) return kNegativeInfinityMarker;
    return value;
}

std::string jsonText(const std::string& bytes) {
    bool ascii = true;
    // Bytes below 0x80 mean the same in ASCII and UTF-8, so such text, the empty string included,
    // skips the round trip through UTF-16.
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return bytes;
    // Well-formed UTF-8 comes back unchanged; any other byte is a Latin-1
    // character, so the text always parses again.
    std::u16string wide;
    // A lone byte E9 is not valid UTF-8; it is read as U+00E9 and written back as the two bytes C3
    // A9.
    intl::utf::decodeUtf8(bytes.data(), bytes.size(), wide, {intl::utf::BadUtf8::Latin1Byte, false});
    return jsonText(wide);
}

std::string jsonText(const std::u16string& text) { return text.empty() ? std::string() : kToUtf8(text); }

// ---------------------------------------------------------------------------
// ObjRefJSON

ObjRefJSON::ObjRefJSON(ObjectRef* object) : m_pImpl(std::make_unique<Impl>(newJSONObject(), object)) {}

// Takes over the Impl and refuses null here, because the other methods dereference m_pImpl without
// a test.
ObjRefJSON::ObjRefJSON(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl)) {
    if (!m_pImpl) throw Poco::NullPointerException();
}

ObjRefJSON::ObjRefJSON(const ObjRefJSON& other) : m_pImpl(std::make_unique<Impl>(*other.m_pImpl)) {}

ObjRefJSON& ObjRefJSON::operator=(const ObjRefJSON& other) {
    if (this != &other) *m_pImpl = *other.m_pImpl;
    return *this;
}

ObjRefJSON::~ObjRefJSON() = default;

ObjRefJSON::Impl& ObjRefJSON::impl() const { return *m_pImpl; }

// May be null; adding single properties works without a bound object, but addBuiltinProperties
// needs one.
ObjectRef* ObjRefJSON::getObjRef() const { return m_pImpl->bound; }

void ObjRefJSON::addProperty(const std::string& key, const ObjRefJSON& value) {
    Poco::JSON::Object& json = m_pImpl->json();
    // Checks the value before it is stored. A null pointer in the tree would otherwise fail only
    // later, when the text is written.
    value.m_pImpl->json();
    // Stores the pointer, not a copy, so later changes through the value's handle show up in this
    // tree. An object must not end up beneath itself, since the text writer follows nested
    // pointers recursively.
    json.set(key, value.m_pImpl->object);
}

void ObjRefJSON::addProperty(const std::string& key, const ObjRefArrayJSON& value) {
    Poco::JSON::Object& json = m_pImpl->json();
    value.impl().json();
    json.set(key, value.impl().array);
}

void ObjRefJSON::addProperty(const std::string& key, const std::int32_t& value) { m_pImpl->json().set(key, value); }

void ObjRefJSON::addProperty(const std::string& key, const double& value) {
    m_pImpl->json().set(key, jsonDouble(value));
}

// Kept as an integer: 9007199254740993 is written with all its digits, while a double would round
// it.
void ObjRefJSON::addProperty(const std::string& key, const std::int64_t& value) { m_pImpl->json().set(key, value); }

void ObjRefJSON::addProperty(const std::string& key, const std::string& value) {
    m_pImpl->json().set(key, jsonText(value));
}

void ObjRefJSON::addProperty(const std::string& key, const std::u16string& value) {
    m_pImpl->json().set(key, jsonText(value));
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::int32_t>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    json.set(key, arrayOf(values, asInt32));
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<double>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    json.set(key, arrayOf(values, jsonDouble));
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::uint64_t>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    json.set(key, arrayOf(values, [](std::uint64_t v) { return Poco::Dynamic::Var(v); }));
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::string>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    json.set(key, arrayOf(values, [](const std::string& v) { return Poco::Dynamic::Var(jsonText(v)); }));
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::u16string>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    json.set(key, arrayOf(values, [](const std::u16string& v) { return Poco::Dynamic::Var(jsonText(v)); }));
}

// Keeps the nesting, so {{a, b}, {c}} becomes [["a","b"],["c"]], and an empty inner list stays as
// [].
void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::vector<std::u16string>>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    json.set(key, arrayOf(values, [](const std::vector<std::u16string>& inner) {
                 return Poco::Dynamic::Var(
                     arrayOf(inner, [](const std::u16string& v) { return Poco::Dynamic::Var(jsonText(v)); }));
             }));
}

// Flattens the inner vectors into one array: {{1, 2}, {3}} becomes [1,2,3]. The boundaries are
// lost, so a reader cannot rebuild the parts from this member alone.
void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::vector<std::uint64_t>>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    Poco::JSON::Array::Ptr array = newJSONArray();
    for (const std::vector<std::uint64_t>& inner : values) {
        for (const std::uint64_t value : inner) array->add(value);
    }
    json.set(key, array);
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::vector<double>>& values) {
    Poco::JSON::Object& json = m_pImpl->json();
    Poco::JSON::Array::Ptr array = newJSONArray();
    for (const std::vector<double>& inner : values) {
        for (const double value : inner) array->add(jsonDouble(value));
    }
    json.set(key, array);
}

void ObjRefJSON::addProperty(const std::string& key, const std::vector<std::vector<char>>& buffers,
                             builtInDTypeId type) {
    Poco::JSON::Object& json = m_pImpl->json();
    // Returns before set, so the key is not added and a value already under it stays. With no
    // buffers at all, even these types get an empty array.
    if (!buffers.empty() && hasNoElementValues(type)) return;
    Poco::JSON::Array::Ptr array = newJSONArray();
    // Buffers are converted one by one, so an incomplete element at the end of one is never
    // completed by the start of the next.
    for (const std::vector<char>& buffer : buffers) appendBuffer(*array, buffer, type);
    json.set(key, array);
}

void ObjRefJSON::addBuiltinProperties(const std::string& className) {
    addBuiltinProperties(className, boost::unordered_set<std::string>());
}

// Needs a bound object and checks for it before changing the JSON. As set replaces an existing
// value, a property read here overwrites one added earlier under the same key, and a later
// addProperty overwrites it in turn.
void ObjRefJSON::addBuiltinProperties(const std::string& className, const boost::unordered_set<std::string>& excluded) {
    Poco::JSON::Object& json = m_pImpl->json();
    ObjectRef* bound = m_pImpl->bound;
    requireNonNull({bound});
    // Set before the bulk read, so if that read throws, the id is already in the object.
    json.set("id", bound->getObjectID());
    ObjectManager& manager = *bound->getObjectManager();
    const BulkPropertyReader::ClassValues& values =
        BulkPropertyReader::readClassProperties(bound, className, excluded, manager);
    // Integers go in as they are; doubles and text take the same converters as in addProperty, so
    // a NaN property becomes the same marker on either path.
    for (const auto& entry : values.int32Values) json.set(entry.first, entry.second);
    for (const auto& entry : values.real64Values) json.set(entry.first, jsonDouble(entry.second));
    for (const auto& entry : values.int64Values) json.set(entry.first, entry.second);
    for (const auto& entry : values.stringValues) json.set(entry.first, jsonText(entry.second));
    for (const auto& entry : values.ustringValues) json.set(entry.first, jsonText(entry.second));
}

}  // namespace kiv

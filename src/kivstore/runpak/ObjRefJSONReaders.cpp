// The readers of the object JSON and the loading of JSON objects back into
// repository objects.
#include "kivstore/runpak/ObjRefJSONReaders.hpp"

#include <Poco/Exception.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <intl/Utf.hpp>
#include <istream>
#include <limits>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <unordered_map>
#include <utility>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/ObjRefJSONImpl.hpp"

namespace kiv {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Names missing from the table give T(), zero for the number types used here, so a table needs to
// list only the names whose default is not zero.
template <class T>
T defaultOf(const std::unordered_map<std::string, T>& table, const std::string& name) {
    const auto found = table.find(name);
    return found == table.end() ? T() : found->second;
}

// Element i as an object; null when it is none (or lies past the end).
Object::Ptr elementAt(const Array& array, std::uint64_t index) {
    // The bound is tested on the 64-bit index before it is narrowed to unsigned int; without that
    // test an index of 2^32 would wrap to 0 and return the first element.
    if (index >= array.size()) return Object::Ptr();
    return array.getObject(static_cast<unsigned int>(index));
}

// The reference outlives the local pointer because the array holds its own share of the element;
// it is good only while the array keeps that element. An element that is missing or not an object
// throws.
const Object& requireElement(const Array& array, std::uint64_t index) {
    const Object::Ptr element = elementAt(array, index);
    if (element.isNull()) throw Poco::NullPointerException();
    return *element;
}

// The value of a strict read, or fallback for an absent key or a null.
template <class T>
T strictOr(const Var& value, T fallback) {
    // The JSON library gives an empty Var both for an absent key and for a JSON null, so one test
    // covers both. extract() wants exactly the held type: a number read as a string throws instead
    // of turning into text.
    return value.isEmpty() ? fallback : value.extract<T>();
}

// The array under the key; null for an absent key or a null. Any other value
// is a bad cast.
Array::Ptr arrayOrNull(const Object& object, const std::string& key) {
    return strictOr<Array::Ptr>(object.get(key), Array::Ptr());
}

// Gives one output per array element, so position j in the vector is position j in the array. A
// null element makes the conversion throw, unlike in strictElements, which skips it.
template <class T, class Read>
std::vector<T> convertedElements(const Object& object, const std::string& key, Read read) {
    std::vector<T> out;
    const Array::Ptr array = arrayOrNull(object, key);
    if (array.isNull()) return out;
    out.reserve(array->size());
    for (std::size_t j = 0; j < array->size(); ++j) out.push_back(read(array->get(static_cast<unsigned int>(j))));
    return out;
}

// Converts leniently but within range: the text "12" reads as 12, while 300 read as an 8-bit
// integer throws instead of wrapping. As a named function template it can be passed as the Read
// argument.
template <class T>
T converted(const Var& value) {
    return value.convert<T>();
}

std::u16string fromUtf8(const std::string& text) { return text.empty() ? std::u16string() : jsonTextReader()(text); }

// Goes through UTF-8 text first, so an element that is a number is accepted too: 12 becomes u"12".
std::u16string convertedUString(const Var& value) { return fromUtf8(value.convert<std::string>()); }

// A null object is replaced by a new empty one, so reads on the returned handle find no members
// instead of throwing. The handle has no bound object, so loadObjectSettings on it throws.
ObjRefJSON unboundObject(Object::Ptr object) {
    return ObjRefJSON(std::make_unique<ObjRefJSON::Impl>(object.isNull() ? newJSONObject() : object, nullptr));
}

// Stores the elements as T at their native byte offsets in the buffer.
template <class T, class Read>
void storeElements(const Array& array, std::vector<char>& buffer, Read read) {
    // The size is set in bytes: three int16 elements need 6 bytes and the last one starts at
    // offset 4. Every byte is then overwritten, so nothing of the earlier content survives.
    buffer.resize(array.size() * sizeof(T));
    for (std::size_t j = 0; j < array.size(); ++j) {
        const T value = read(array.get(static_cast<unsigned int>(j)));
        // Copied bytewise because the char buffer is not an array of T to assign through.
        std::memcpy(buffer.data() + j * sizeof(T), &value, sizeof(T));
    }
}

// Picks the element width and the conversion by sample type. The integer cases read through the
// JSON library's range-checked conversion, so a value that does not fit its sample type throws.
void storeTyped(const Array& array, std::vector<char>& buffer, builtInDTypeId type) {
    switch (type) {
        case builtInDTypeId::Double:
            storeElements<double>(array, buffer, jsonToDouble);
            break;
        case builtInDTypeId::Single:
            // Read as a double first so that the infinity and NaN markers work for single
            // precision as well, then narrowed.
            storeElements<float>(array, buffer, [](const Var& v) { return static_cast<float>(jsonToDouble(v)); });
            break;
        case builtInDTypeId::Int8:
            storeElements<std::int8_t>(array, buffer, converted<Poco::Int8>);
            break;
        case builtInDTypeId::UInt8:
            storeElements<std::uint8_t>(array, buffer, converted<Poco::UInt8>);
            break;
        case builtInDTypeId::Int16:
            storeElements<std::int16_t>(array, buffer, converted<Poco::Int16>);
            break;
        case builtInDTypeId::UInt16:
            storeElements<std::uint16_t>(array, buffer, converted<Poco::UInt16>);
            break;
        case builtInDTypeId::Int32:
            storeElements<std::int32_t>(array, buffer, converted<Poco::Int32>);
            break;
        case builtInDTypeId::UInt32:
        case builtInDTypeId::String:  // a string sample is its 32-bit code
            storeElements<std::uint32_t>(array, buffer, converted<Poco::UInt32>);
            break;
        case builtInDTypeId::Boolean:
            // Each sample takes one byte holding 0 or 1, whatever nonzero number the JSON has.
            storeElements<std::uint8_t>(array, buffer, [](const Var& v) { return std::uint8_t(v.convert<bool>()); });
            break;
        case builtInDTypeId::Int64:
            storeElements<std::int64_t>(array, buffer, converted<Poco::Int64>);
            break;
        case builtInDTypeId::UInt64:
            storeElements<std::uint64_t>(array, buffer, converted<Poco::UInt64>);
            break;
        // Types not listed above leave the buffer exactly as it was passed in; getProperty relies
        // on this when it passes a copy of the caller's first buffer.
        default:
            break;
    }
}

// Output vectors of the flattened readers: exactly one inner vector, the first
// one reused.
template <class Inner>
Inner& onlyInner(std::vector<Inner>& out) {
    // Shrinks or grows to one: further inner vectors are dropped, an empty outer vector gains an
    // empty inner one, and the content of an existing first one is kept.
    out.resize(1);
    return out.front();
}

// compare() looks at no more characters than the name has, so a name shorter than the prefix is
// simply unequal and needs no length check.
bool startsWithForeignKey(const std::string& name) { return name.compare(0, 3, "FK_") == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces

std::int32_t defaultInt32PropertyValue(const std::string& name) {
    // Built once, on the first call. loadObjectSettings skips a value equal to its entry here: a
    // Decimation of 1 is not written but 0 is, while for an unlisted name 0 is skipped and 1 is
    // written.
    static const std::unordered_map<std::string, std::int32_t> table{{strings::Decimation, 1},
                                                                     {strings::SupportsThinning, 1},
                                                                     {strings::LineWidth, 1},
                                                                     {strings::MinMaxDirectReadOkay, 2},
                                                                     {strings::ComparisonSignalStatus, 3},
                                                                     {strings::TmResampledSigID, -1},
                                                                     {strings::TmResampledSigParentID, -1},
                                                                     {strings::TmNumPoints, -1},
                                                                     // -1 in the schema too: a loaded 0 is written.
                                                                     {strings::HasDuplicateTimes, -1}};
    return defaultOf(table, name);
}

// The loader compares with these exactly, which works because -1.0 and 0.0 have exact binary
// forms. An unlisted name gives 0.0.
double defaultReal64PropertyValue(const std::string& name) {
    static const std::unordered_map<std::string, double> table{{strings::TmSampleRate, -1.0},
                                                               {strings::TmSampleTime, -1.0},
                                                               {strings::TmAvgSampleRate, -1.0},
                                                               {strings::TmMinTimeRange, -1.0},
                                                               {strings::TmMaxTimeRange, -1.0}};
    return defaultOf(table, name);
}

// Only these three names start at -1, so a loaded 0 is written for them and skipped for other
// int64 properties.
std::int64_t defaultInt64PropertyValue(const std::string& name) {
    static const std::unordered_map<std::string, std::int64_t> table{
        {strings::TimeR2, -1}, {strings::DataR2, -1}, {strings::DSMWritersR2, -1}};
    return defaultOf(table, name);
}

std::string readJSONText(std::istream& in, std::size_t limit) {
    std::string text;
    char block[65536];
    // A short last block sets the stream's fail state and ends the loop, but its bytes still count
    // through gcount(): 70000 bytes arrive as 65536 and then 4464.
    while (in) {
        in.read(block, sizeof block);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        // Tested before appending, so text never grows past limit and the subtraction cannot wrap.
        // With limit 100 and 80 bytes held, a block of 30 exceeds the remaining 20 and throws.
        if (got > limit - text.size()) throw Poco::DataFormatException("JSON text too large");
        text.append(block, got);
    }
    bool ascii = true;
    // Pure ASCII reads the same as UTF-8 and as Latin-1, so such text is returned without any
    // decoding.
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return text;
    std::u16string wide;
    // The first pass only tests whether the whole text is well-formed UTF-8; if it is, the
    // original bytes are returned and the decoded copy is dropped.
    if (intl::utf::decodeUtf8(text.data(), text.size(), wide, {intl::utf::BadUtf8::Fail, false})) return text;
    wide.clear();
    // The second pass takes only the bytes that form no UTF-8 as Latin-1, so mixed text keeps its
    // good sequences. A lone byte E9 becomes U+00E9 and is written back as C3 A9.
    intl::utf::decodeUtf8(text.data(), text.size(), wide, {intl::utf::BadUtf8::Latin1Byte, false});
    return jsonText(wide);
}

// A strict 32-bit read: the value must be held as an integer (the parser
// holds every integer as 64-bit) and fit; a real or text is a bad cast.
std::int32_t strictInt32Or(const Poco::Dynamic::Var& value, std::int32_t fallback) {
    if (value.isEmpty()) return fallback;
    // Refuses a value held as a real even when it is whole, such as 3.0. An integer like
    // 3000000000 passes this test, and the range check of the conversion below then throws.
    if (!value.isInteger()) throw Poco::BadCastException("Can not convert to Int32.");
    return value.convert<std::int32_t>();
}

double jsonToDouble(const Var& value) {
    // The markers are compared only when the value is held as text, since extract() would throw on
    // a number. Text that matches no marker goes on to the number conversion, so "1.5" gives 1.5.
    if (value.isString()) {
        const std::string& text = value.extract<std::string>();
        if (text == kInfinityMarker) return std::numeric_limits<double>::infinity();
        if (text == kNegativeInfinityMarker) return -std::numeric_limits<double>::infinity();
        if (text == kNaNMarker) return std::numeric_limits<double>::quiet_NaN();
    }
    return value.convert<double>();
}

// Every failure of the JSON library ends as +infinity here, including that of an empty value. A
// caller that wants absent members left alone must test for them first, as loadObjectSettings
// does.
double jsonToReal64Property(const Var& value) {
    try {
        return jsonToDouble(value);
    } catch (const Poco::Exception&) {
        return std::numeric_limits<double>::infinity();
    }
}

// ---------------------------------------------------------------------------
// ObjRefJSON readers

std::int32_t ObjRefJSON::getPropertyInt32(const std::string& key) const {
    return strictInt32Or(m_pImpl->json().get(key), 0);
}

// The empty test has to come first, because jsonToDouble throws on an empty value.
double ObjRefJSON::getPropertyyReal64(const std::string& key) const {
    const Var value = m_pImpl->json().get(key);
    return value.isEmpty() ? 0.0 : jsonToDouble(value);
}

// A number or a boolean under the key is a bad cast, not its text form.
std::string ObjRefJSON::getPropertyString(const std::string& key) const {
    return strictOr<std::string>(m_pImpl->json().get(key), std::string());
}

namespace {

// The general form accepts an element only if it is held as exactly T.
template <class T>
T strictElement(const Var& element) {
    return element.extract<T>();
}

// Parsed integers are held as 64-bit, so extracting std::int32_t would fail on every one of them.
// This form accepts any held integer that fits into 32 bits.
template <>
std::int32_t strictElement<std::int32_t>(const Var& element) {
    return strictInt32Or(element, 0);
}

// The object readers skip null elements and take the others strictly.
template <class T>
std::vector<T> strictElements(const Object& object, const std::string& key) {
    // The result can be shorter than the array: [1, null, 3] gives {1, 3}, so positions in it need
    // not match positions in the JSON.
    std::vector<T> out;
    const Array::Ptr array = arrayOrNull(object, key);
    if (array.isNull()) return out;
    for (std::size_t j = 0; j < array->size(); ++j) {
        const Var element = array->get(static_cast<unsigned int>(j));
        if (!element.isEmpty()) out.push_back(strictElement<T>(element));
    }
    return out;
}

}  // namespace

std::vector<std::int32_t> ObjRefJSON::getPropertyIntVector(const std::string& key) const {
    return strictElements<std::int32_t>(m_pImpl->json(), key);
}

std::vector<std::string> ObjRefJSON::getPropertyStringVector(const std::string& key) const {
    return strictElements<std::string>(m_pImpl->json(), key);
}

// A value that is present but not an object is a bad cast; only an absent key or a null gives the
// new empty object.
ObjRefJSON ObjRefJSON::getPropertyObject(const std::string& key) const {
    return unboundObject(strictOr<Object::Ptr>(m_pImpl->json().get(key), Object::Ptr()));
}

std::vector<std::string> ObjRefJSON::getNames() const { return m_pImpl->json().getNames(); }

// Runs in three steps: collect the values that differ from the defaults, write them in one bulk
// update, then record the id. The loop follows the schema's properties, not the JSON keys, so
// members the class does not have are ignored.
void ObjRefJSON::loadObjectSettings(const std::string& className, ObjectIDMap& idMap) {
    const Object& json = m_pImpl->json();
    ObjectRef* bound = m_pImpl->bound;
    if (bound == nullptr) throw Poco::NullPointerException();
    ObjectManager& manager = *bound->getObjectManager();
    // "NoSuchObjectType" for a class the schema lacks.
    const orq::ClassHandle cls = manager.requireClass(className);

    // Every value is read before the first write, so a bad value leaves the
    // object as created. The deques keep the values where the update binds them.
    std::deque<std::pair<std::string, std::int32_t>> int32s;
    std::deque<std::pair<std::string, double>> real64s;
    std::deque<std::pair<std::string, std::int64_t>> int64s;
    std::deque<std::pair<std::string, std::string>> texts;
    std::deque<std::pair<std::string, std::u16string>> ustrings;
    for (const orq::PropertyHandle& property : cls.properties()) {
        const std::string& name = property.name();
        // The instance id and the foreign keys are this repository's: a file
        // that held them would rehome or relink the row.
        if (name == strings::InstanceID || startsWithForeignKey(name)) continue;
        const Var value = json.get(name);
        // An absent or null member leaves the property at the value the object already holds.
        if (value.isEmpty()) continue;
        const std::string& type = property.typeName();
        // The type name from the schema decides how the JSON value is read; a property of a type
        // not named in this chain is skipped.
        if (type == "ustring") {
            // Text is read strictly, so a number under a text property throws. Empty text is not
            // written, like a number equal to its default.
            const std::string& text = value.extract<std::string>();
            if (!text.empty()) ustrings.emplace_back(name, fromUtf8(text));
        } else if (type == "string") {
            const std::string& text = value.extract<std::string>();
            if (!text.empty()) texts.emplace_back(name, text);
        } else if (type == "int32") {
            // The value is known not to be empty here, so the fallback 0 is never returned.
            const std::int32_t read = strictInt32Or(value, 0);
            if (read != defaultInt32PropertyValue(name)) int32s.emplace_back(name, read);
        } else if (type == "real64") {
            // Unlike the other branches this one does not fail on a value of the wrong kind: it
            // reads as +infinity, which differs from every default and so is written.
            const double read = jsonToReal64Property(value);
            // A NaN differs from every default and is always written.
            if (!(read == defaultReal64PropertyValue(name))) real64s.emplace_back(name, read);
        } else if (type == "int64") {
            // Converts instead of reading strictly, so digits held as text are accepted here
            // although the int32 branch refuses them.
            const std::int64_t read = value.convert<std::int64_t>();
            if (read != defaultInt64PropertyValue(name)) int64s.emplace_back(name, read);
        }
    }
    // When all values equal the defaults, no bulk update is opened at all.
    if (!(int32s.empty() && real64s.empty() && int64s.empty() && texts.empty() && ustrings.empty())) {
        // The calls below pass addresses into the deques. Those are complete by now and live until
        // the function returns, so each address holds through the commit.
        bound->beginBulkPropertyUpdate();
        for (const auto& entry : int32s) bound->setPropertyWithBulkSupport(entry.first, &entry.second);
        for (const auto& entry : real64s) bound->setPropertyWithBulkSupport(entry.first, &entry.second);
        for (const auto& entry : int64s) bound->setPropertyWithBulkSupport(entry.first, &entry.second);
        for (const auto& entry : texts) bound->setPropertyWithBulkSupport(entry.first, &entry.second);
        for (const auto& entry : ustrings) bound->setPropertyWithBulkSupport(entry.first, &entry.second);
        bound->commitBulkPropertyUpdate();
    }
    const std::int32_t oldID = json.get("id").convert<std::int32_t>();
    // If the file has id 17 and the object here has id 204, the map gets 17 -> 204. A repeated old
    // id replaces the earlier entry.
    idMap[oldID] = bound->getObjectID();
}

// ---------------------------------------------------------------------------
// ObjRefArrayJSON readers

Object::Ptr ObjRefArrayJSON::getJSONObject(std::uint64_t index) const { return elementAt(m_pImpl->json(), index); }

// A member that is present but null counts as absent, in line with the readers that give their
// fallback for it. An index without an object throws.
bool ObjRefArrayJSON::isProperty(std::uint64_t index, const std::string& key) const {
    const Object& element = requireElement(m_pImpl->json(), index);
    return element.has(key) && !element.isNull(key);
}

std::int32_t ObjRefArrayJSON::getPropertyInt32(std::uint64_t index, const std::string& key) const {
    return strictInt32Or(requireElement(m_pImpl->json(), index).get(key), 0);
}

double ObjRefArrayJSON::getPropertyReal64(std::uint64_t index, const std::string& key) const {
    const Var value = requireElement(m_pImpl->json(), index).get(key);
    return value.isEmpty() ? 0.0 : jsonToDouble(value);
}

std::string ObjRefArrayJSON::getPropertyString(std::uint64_t index, const std::string& key) const {
    return strictOr<std::string>(requireElement(m_pImpl->json(), index).get(key), std::string());
}

// The text is read strictly, so a number under the key throws, while getPropertyUStringList
// converts numbers to text.
std::u16string ObjRefArrayJSON::getPropertyUString(std::uint64_t index, const std::string& key) const {
    return fromUtf8(getPropertyString(index, key));
}

// More lenient and yet less forgiving than the ObjRefJSON reader of the same name: numeric text is
// converted, but a null element throws instead of being skipped.
std::vector<std::int32_t> ObjRefArrayJSON::getPropertyIntVector(std::uint64_t index, const std::string& key) const {
    return convertedElements<std::int32_t>(requireElement(m_pImpl->json(), index), key, converted<std::int32_t>);
}

// A negative element throws; it does not wrap to a huge unsigned value.
std::vector<std::uint64_t> ObjRefArrayJSON::getPropertySizeVector(std::uint64_t index, const std::string& key) const {
    return convertedElements<std::uint64_t>(requireElement(m_pImpl->json(), index), key, converted<Poco::UInt64>);
}

std::vector<double> ObjRefArrayJSON::getPropertyDoubleVector(std::uint64_t index, const std::string& key) const {
    return convertedElements<double>(requireElement(m_pImpl->json(), index), key, jsonToDouble);
}

std::vector<std::string> ObjRefArrayJSON::getPropertyStringList(std::uint64_t index, const std::string& key) const {
    return convertedElements<std::string>(requireElement(m_pImpl->json(), index), key, converted<std::string>);
}

std::vector<std::u16string> ObjRefArrayJSON::getPropertyUStringList(std::uint64_t index, const std::string& key) const {
    return convertedElements<std::u16string>(requireElement(m_pImpl->json(), index), key, convertedUString);
}

std::vector<std::vector<std::u16string>> ObjRefArrayJSON::getPropertyUStringListVector(std::uint64_t index,
                                                                                       const std::string& key) const {
    std::vector<std::vector<std::u16string>> out;
    const Array::Ptr outer = arrayOrNull(requireElement(m_pImpl->json(), index), key);
    if (outer.isNull()) return out;
    out.reserve(outer->size());
    for (std::size_t j = 0; j < outer->size(); ++j) {
        const Array::Ptr inner = outer->getArray(static_cast<unsigned int>(j));
        // getArray() gives null for an element that is not an array. Throwing keeps one output per
        // outer element; an empty inner array still gives an empty inner vector.
        if (inner.isNull()) throw Poco::NullPointerException();
        // The inner vector is added empty and filled in place. The reference stays valid because
        // the outer vector does not grow until the next round.
        std::vector<std::u16string>& texts = *out.emplace(out.end());
        texts.reserve(inner->size());
        for (std::size_t k = 0; k < inner->size(); ++k) {
            texts.push_back(convertedUString(inner->get(static_cast<unsigned int>(k))));
        }
    }
    return out;
}

namespace {

// The array under the key when it has elements; null otherwise.
Array::Ptr nonEmptyArray(const Object& element, const std::string& key) {
    Array::Ptr array = arrayOrNull(element, key);
    return array.isNull() || array->size() == 0 ? Array::Ptr() : array;
}

template <class T, class Read>
void readFlattened(const Object& element, const std::string& key, std::vector<std::vector<T>>& out, Read read) {
    const Array::Ptr array = nonEmptyArray(element, key);
    // An absent, null or empty array leaves out untouched, so the caller's earlier content stays.
    if (array.isNull()) return;
    // Read into a fresh vector so that a failing element leaves out as it was.
    std::vector<T> values(array->size());
    for (std::size_t j = 0; j < array->size(); ++j) values[j] = read(array->get(static_cast<unsigned int>(j)));
    // Whatever out held is replaced by one inner vector: [1, 2, 3] read into two inner vectors
    // leaves {{1, 2, 3}}.
    onlyInner(out) = std::move(values);
}

}  // namespace

void ObjRefArrayJSON::getProperty(std::uint64_t index, const std::string& key,
                                  std::vector<std::vector<std::uint64_t>>& out) const {
    readFlattened(requireElement(m_pImpl->json(), index), key, out, converted<Poco::UInt64>);
}

void ObjRefArrayJSON::getProperty(std::uint64_t index, const std::string& key,
                                  std::vector<std::vector<double>>& out) const {
    readFlattened(requireElement(m_pImpl->json(), index), key, out, jsonToDouble);
}

void ObjRefArrayJSON::getProperty(std::uint64_t index, const std::string& key, std::vector<std::vector<char>>& out,
                                  builtInDTypeId type) const {
    const Array::Ptr array = nonEmptyArray(requireElement(m_pImpl->json(), index), key);
    if (array.isNull()) return;
    // Works on a copy for two reasons: a failing element leaves out as it was, and a type that
    // storeTyped does not store keeps the bytes of the first buffer.
    std::vector<char> buffer = out.empty() ? std::vector<char>() : out.front();
    storeTyped(*array, buffer, type);
    onlyInner(out) = std::move(buffer);
}

// An index past the end, or an element that is not an object, gives an empty object here, whereas
// the scalar and vector readers throw for it.
ObjRefJSON ObjRefArrayJSON::getPropertyObject(std::uint64_t index, const std::string& key) const {
    const Object::Ptr element = elementAt(m_pImpl->json(), index);
    if (element.isNull()) return unboundObject(Object::Ptr());
    return unboundObject(strictOr<Object::Ptr>(element->get(key), Object::Ptr()));
}

// The returned handle shares the nested array with this one. A missing element, an absent key and
// a null give a new empty array.
ObjRefArrayJSON ObjRefArrayJSON::getPropertyObjectArray(std::uint64_t index, const std::string& key) const {
    const Object::Ptr element = elementAt(m_pImpl->json(), index);
    // A value that is not an array is a wrong type, not an empty list.
    Array::Ptr array = element.isNull() ? Array::Ptr() : arrayOrNull(*element, key);
    return ObjRefArrayJSON(std::make_unique<Impl>(array.isNull() ? newJSONArray() : array));
}

void ObjRefArrayJSON::loadObjectSettings(ObjRefJSON& target, std::uint64_t index, const std::string& className,
                                         ObjectIDMap& idMap) const {
    // Only the members of target are swapped; its bound object stays and receives the values. A
    // missing element makes the pointer null, and the load below then throws before it writes
    // anything.
    target.impl().object = elementAt(m_pImpl->json(), index);
    target.loadObjectSettings(className, idMap);
}

void ObjRefArrayJSON::loadSubObjectSettings(ObjRefJSON& target, std::uint64_t index, const std::string& key,
                                            const std::string& className, ObjectIDMap& idMap) const {
    const Object& element = requireElement(m_pImpl->json(), index);
    // Extracted without a fallback: an absent key or a null throws here, before target is changed,
    // instead of loading from an empty object.
    target.impl().object = element.get(key).extract<Object::Ptr>();
    target.loadObjectSettings(className, idMap);
}

}  // namespace kiv

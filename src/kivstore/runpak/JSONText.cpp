#include "kivstore/runpak/JSONText.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/JSONString.h>
#include <Poco/NumericString.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <typeinfo>

namespace kiv {

namespace {

// The options the library's stringify passes down a tree whose top does not
// escape non-ASCII text: quotes around strings, nothing more.
constexpr int kStringOptions = Poco::JSON_WRAP_STRINGS;

// Bytes the library writes escaped inside a string: control bytes, the quote
// and the backslash. Every other byte, UTF-8 or not, goes as it is.
constexpr std::array<bool, 256> makeEscaped() {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}
constexpr std::array<bool, 256> kEscaped = makeEscaped();

bool isEscaped(char c) { return kEscaped[static_cast<unsigned char>(c)]; }

void appendString(const std::string& value, std::string& out) {
    out += '"';
    const char* p = value.data();
    const char* const end = p + value.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !isEscaped(*p)) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        // Escapes are rare: the library's own writer spells them.
        run = p;
        while (p != end && isEscaped(*p)) ++p;
        out += Poco::toJSON(std::string(run, p), 0);
    }
    out += '"';
}

template <class T>
void appendSigned(T value, std::string& out) {
    char digits[POCO_MAX_INT_STRING_LEN];
    std::size_t size = sizeof(digits);
    Poco::intToStr(value, 10, digits, size);
    out.append(digits, size);
}

template <class T>
void appendUnsigned(T value, std::string& out) {
    char digits[POCO_MAX_INT_STRING_LEN];
    std::size_t size = sizeof(digits);
    Poco::uIntToStr(value, 10, digits, size);
    out.append(digits, size);
}

void appendDouble(double value, std::string& out) {
    // The buffer and the digit limits the library's number formatter uses, so
    // the choice between plain and exponent form is the same.
    char digits[POCO_MAX_FLT_STRING_LEN];
    Poco::doubleToStr(digits, POCO_MAX_FLT_STRING_LEN, value);
    out.append(digits, std::strlen(digits));
}

// Anything the writers never put in a tree: the library's own text of it.
void appendByLibrary(const Poco::Dynamic::Var& value, std::string& out) {
    std::ostringstream text;
    Poco::JSON::Stringifier::stringify(value, text, 0, 0, kStringOptions);
    out += text.str();
}

void appendArray(const Poco::JSON::Array& array, std::string& out);
void appendObject(const Poco::JSON::Object& object, std::string& out);

enum class Kind {
    Double,
    String,
    Int,
    ObjectPtr,
    ArrayPtr,
    Bool,
    Long,
    LongLong,
    Unsigned,
    UnsignedLong,
    UnsignedLongLong,
    Object,
    Array,
    Other
};

struct KnownType {
    const std::type_info& type;
    Kind kind;
};

// The most frequent types of the writers first.
const KnownType kKnownTypes[] = {
    {typeid(double), Kind::Double},
    {typeid(std::string), Kind::String},
    {typeid(int), Kind::Int},
    {typeid(Poco::JSON::Object::Ptr), Kind::ObjectPtr},
    {typeid(Poco::JSON::Array::Ptr), Kind::ArrayPtr},
    {typeid(bool), Kind::Bool},
    {typeid(long), Kind::Long},
    {typeid(long long), Kind::LongLong},
    {typeid(unsigned), Kind::Unsigned},
    {typeid(unsigned long), Kind::UnsignedLong},
    {typeid(unsigned long long), Kind::UnsignedLongLong},
    {typeid(Poco::JSON::Object), Kind::Object},
    {typeid(Poco::JSON::Array), Kind::Array},
};

Kind kindOf(const std::type_info& type) {
    // Comparing type_info objects that differ compares their names; the
    // addresses almost always decide first.
    for (const KnownType& known : kKnownTypes)
        if (&known.type == &type) return known.kind;
    for (const KnownType& known : kKnownTypes)
        if (known.type == type) return known.kind;
    return Kind::Other;
}

void appendValue(const Poco::Dynamic::Var& value, std::string& out) {
    if (value.isEmpty()) {
        out += "null";
        return;
    }
    switch (kindOf(value.type())) {
        case Kind::Double:
            appendDouble(value.extract<double>(), out);
            break;
        case Kind::String:
            appendString(value.extract<std::string>(), out);
            break;
        case Kind::Int:
            appendSigned(value.extract<int>(), out);
            break;
        case Kind::ObjectPtr: {
            const Poco::JSON::Object::Ptr& object = value.extract<Poco::JSON::Object::Ptr>();
            if (object.isNull()) throw Poco::NullPointerException();
            appendObject(*object, out);
            break;
        }
        case Kind::ArrayPtr: {
            const Poco::JSON::Array::Ptr& array = value.extract<Poco::JSON::Array::Ptr>();
            if (array.isNull()) throw Poco::NullPointerException();
            appendArray(*array, out);
            break;
        }
        case Kind::Bool:
            out += value.extract<bool>() ? "true" : "false";
            break;
        case Kind::Long:
            appendSigned(value.extract<long>(), out);
            break;
        case Kind::LongLong:
            appendSigned(value.extract<long long>(), out);
            break;
        case Kind::Unsigned:
            appendUnsigned(value.extract<unsigned>(), out);
            break;
        case Kind::UnsignedLong:
            appendUnsigned(value.extract<unsigned long>(), out);
            break;
        case Kind::UnsignedLongLong:
            appendUnsigned(value.extract<unsigned long long>(), out);
            break;
        case Kind::Object:
            appendObject(value.extract<Poco::JSON::Object>(), out);
            break;
        case Kind::Array:
            appendArray(value.extract<Poco::JSON::Array>(), out);
            break;
        case Kind::Other:
            appendByLibrary(value, out);
            break;
    }
}

void appendArray(const Poco::JSON::Array& array, std::string& out) {
    out += '[';
    bool first = true;
    for (const Poco::Dynamic::Var& element : array) {
        if (!first) out += ',';
        first = false;
        appendValue(element, out);
    }
    out += ']';
}

void appendObject(const Poco::JSON::Object& object, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& member : object) {
        if (!first) out += ',';
        first = false;
        appendString(member.first, out);
        out += ':';
        appendValue(member.second, out);
    }
    out += '}';
}

}  // namespace

// A tree whose top escapes non-ASCII text passes that down to every string;
// the writers never make one, so the library writes it.
void appendJSONText(const Poco::JSON::Array& array, std::string& out) {
    if (array.getEscapeUnicode()) {
        std::ostringstream text;
        array.stringify(text, 0);
        out += text.str();
        return;
    }
    appendArray(array, out);
}

void appendJSONText(const Poco::JSON::Object& object, std::string& out) {
    if (object.getEscapeUnicode()) {
        std::ostringstream text;
        object.stringify(text, 0);
        out += text.str();
        return;
    }
    appendObject(object, out);
}

void appendJSONText(const Poco::Dynamic::Var& value, std::string& out) { appendValue(value, out); }

}  // namespace kiv

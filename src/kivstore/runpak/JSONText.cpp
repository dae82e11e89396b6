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

void appendValue(const Poco::Dynamic::Var& value, std::string& out) {
    if (value.isEmpty()) {
        out += "null";
        return;
    }
    const std::type_info& type = value.type();
    // The most frequent types of the writers first.
    if (type == typeid(double)) {
        appendDouble(value.extract<double>(), out);
    } else if (type == typeid(std::string)) {
        appendString(value.extract<std::string>(), out);
    } else if (type == typeid(int)) {
        appendSigned(value.extract<int>(), out);
    } else if (type == typeid(Poco::JSON::Object::Ptr)) {
        const Poco::JSON::Object::Ptr& object = value.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull()) throw Poco::NullPointerException();
        appendObject(*object, out);
    } else if (type == typeid(Poco::JSON::Array::Ptr)) {
        const Poco::JSON::Array::Ptr& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array.isNull()) throw Poco::NullPointerException();
        appendArray(*array, out);
    } else if (type == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (type == typeid(long)) {
        appendSigned(value.extract<long>(), out);
    } else if (type == typeid(long long)) {
        appendSigned(value.extract<long long>(), out);
    } else if (type == typeid(unsigned)) {
        appendUnsigned(value.extract<unsigned>(), out);
    } else if (type == typeid(unsigned long)) {
        appendUnsigned(value.extract<unsigned long>(), out);
    } else if (type == typeid(unsigned long long)) {
        appendUnsigned(value.extract<unsigned long long>(), out);
    } else if (type == typeid(Poco::JSON::Object)) {
        appendObject(value.extract<Poco::JSON::Object>(), out);
    } else if (type == typeid(Poco::JSON::Array)) {
        appendArray(value.extract<Poco::JSON::Array>(), out);
    } else {
        appendByLibrary(value, out);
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

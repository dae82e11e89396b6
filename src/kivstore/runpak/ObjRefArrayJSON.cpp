/*
 * Holds a shared Poco array and moves it to and from JSON text. Members reach the array through
 * Impl::json(), which throws on a null pointer, so a broken handle fails before anything is
 * changed. Writing goes through appendJSONText and loading through the Poco parser.
 */
#include "kivstore/runpak/ObjRefArrayJSON.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <istream>
#include <ostream>
#include <string>
#include <utility>

#include "kivstore/runpak/JSONText.hpp"
#include "kivstore/runpak/ObjRefJSONImpl.hpp"
#include "kivstore/runpak/ObjRefJSONReaders.hpp"

namespace kiv {

Poco::JSON::Array& ObjRefArrayJSON::Impl::json() {
    if (array.isNull()) throw Poco::NullPointerException();
    return *array;
}

ObjRefArrayJSON::ObjRefArrayJSON() : m_pImpl(std::make_unique<Impl>(newJSONArray())) {}

ObjRefArrayJSON::ObjRefArrayJSON(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl)) {
    if (!m_pImpl) throw Poco::NullPointerException();
}

ObjRefArrayJSON::ObjRefArrayJSON(const ObjRefArrayJSON& other) : m_pImpl(std::make_unique<Impl>(*other.m_pImpl)) {}

ObjRefArrayJSON& ObjRefArrayJSON::operator=(const ObjRefArrayJSON& other) {
    if (this != &other) *m_pImpl = *other.m_pImpl;
    return *this;
}

// The header only declares Impl, and unique_ptr needs the complete type to delete it.
ObjRefArrayJSON::~ObjRefArrayJSON() = default;

ObjRefArrayJSON::Impl& ObjRefArrayJSON::impl() const { return *m_pImpl; }

void ObjRefArrayJSON::add(const ObjRefJSON& object) {
    Poco::JSON::Array& json = m_pImpl->json();
    // Called just for its null check, so that a null object never enters the array.
    object.impl().json();
    json.add(object.impl().object);
}

std::uint64_t ObjRefArrayJSON::size() const { return m_pImpl->json().size(); }

// Empties the shared array itself, so handles copied from this one become empty too.
void ObjRefArrayJSON::clear() { m_pImpl->json().clear(); }

void ObjRefArrayJSON::getString(std::ostream& out) const {
    std::string text;
    appendJSONText(m_pImpl->json(), text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void ObjRefArrayJSON::load(std::istream& in) {
    // Fails on a null array before any of the stream is consumed.
    m_pImpl->json();
    // Keys of the parsed objects are kept sorted, as the writers keep them.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
    parser.setDepth(kMaxJSONDepth);
    const Poco::Dynamic::Var parsed = parser.parse(readJSONText(in));
    // Throws when the top value is not an array; the member is assigned only afterwards, which
    // leaves the old array in place on failure.
    Poco::JSON::Array::Ptr array = parsed.extract<Poco::JSON::Array::Ptr>();
    m_pImpl->array = std::move(array);
}

}  // namespace kiv

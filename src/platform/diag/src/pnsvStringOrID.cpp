/*
 * Holds a message as either literal UTF-16 text or a catalogue ID, with isID_ deciding which
 * member counts. An ID is looked up on each request for text, while UTF-8 input is converted once,
 * on construction.
 */
#include <pnsv/pnsvStringOrID.hpp>

#include <textcatalog/Catalogue.hpp>

#include <intl/convert.hpp>

pnsvStringOrID::pnsvStringOrID(std::u16string text) : text_(std::move(text)) {}
// A string cannot be built from a null pointer, so null becomes empty text.
pnsvStringOrID::pnsvStringOrID(const char16_t* text) : text_(text ? text : u"") {}
pnsvStringOrID::pnsvStringOrID(const std::string& utf8Text) : text_(intl::to_ustring(utf8Text)) {}
pnsvStringOrID::pnsvStringOrID(const char* utf8Text) : text_(intl::to_ustring(utf8Text ? utf8Text : "")) {}
pnsvStringOrID::pnsvStringOrID(const textcatalog::BaseMsgID& msg) : isID_(true), msg_(msg) {}

std::u16string pnsvStringOrID::getUString() const {
    return isID_ ? textcatalog::messageUText(msg_) : text_;
}

std::string pnsvStringOrID::getString() const { return intl::to_string(getUString()); }

// An ID never equals a literal text, even if its catalogue message reads the same.
bool pnsvStringOrID::operator==(const pnsvStringOrID& o) const {
    if (isID_ != o.isID_) return false;
    return isID_ ? msg_ == o.msg_ : text_ == o.text_;
}

std::u16string pnsvGetMessageFromMessageIDAsUString(const textcatalog::BaseMsgID& msg) {
    return textcatalog::messageUText(msg);
}

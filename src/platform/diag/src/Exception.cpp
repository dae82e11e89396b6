/*
 * Implements the base exceptions, which resolve their message once, when it is set, and then serve
 * it from members. Exception keeps the text as UTF-16 along with a UTF-8 copy for what(), whereas
 * bad_alloc stores UTF-8 and converts on request.
 */
#include <bedrock/core/except.hpp>

#include <textcatalog/Catalogue.hpp>

#include <intl/convert.hpp>

namespace bedrock::core::except {

Exception::Exception(const textcatalog::BaseMsgID& msg) { setMessage(msg); }

Exception::Exception(const textcatalog::BaseMsgID& msg, std::u16string messageText) {
    setMessage(msg, std::move(messageText));
}

void Exception::setMessage(const textcatalog::BaseMsgID& msg, std::u16string messageText) {
    msg_ = msg;
    // Empty text means "use the catalogue", so a caller cannot set a deliberately empty message
    // this way.
    text_ = messageText.empty() ? textcatalog::messageUText(msg) : std::move(messageText);
    // what() hands out a pointer into this string, so it must be refreshed together with text_.
    what_ = intl::to_string(text_);
}

const char* Exception::what() const noexcept { return what_.c_str(); }
const textcatalog::BaseMsgID& Exception::GetMsgID() const { return msg_; }
std::string Exception::GetID() const { return msg_.fullID(); }
std::u16string Exception::GetMessageTxt() const { return text_; }
// Throws a copy of the static type; a derived class must override this to keep its own type.
void Exception::rethrow() const { throw *this; }

bad_alloc::bad_alloc() : msg_(msgid::core::OutOfMemory), what_(textcatalog::messageText(msg_)) {}

const char* bad_alloc::what() const noexcept { return what_.c_str(); }
const textcatalog::BaseMsgID& bad_alloc::GetMsgID() const { return msg_; }
std::string bad_alloc::GetID() const { return msg_.fullID(); }
std::u16string bad_alloc::GetMessageTxt() const { return intl::to_ustring(what_); }
void bad_alloc::rethrow() const { throw *this; }

}  // namespace bedrock::core::except

#pragma once

#include <string>

#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

// Either literal text or a message id that is turned into its catalogue text
// when used. The default value is an empty text.
class KIV_EXPORT pnsvStringOrID {
public:
    pnsvStringOrID() = default;
    pnsvStringOrID(std::u16string text);
    pnsvStringOrID(const char16_t* text);
    pnsvStringOrID(const std::string& utf8Text);
    pnsvStringOrID(const char* utf8Text);
    pnsvStringOrID(const textcatalog::BaseMsgID& msg);

    bool isID() const { return isID_; }
    // True for an empty literal text.
    bool isEmpty() const { return !isID_ && text_.empty(); }
    const textcatalog::BaseMsgID& getMsgID() const { return msg_; }

    // The text: the literal, or the catalogue text of the message id.
    std::u16string getUString() const;
    std::string getString() const;  // UTF-8

    bool operator==(const pnsvStringOrID& o) const;
    bool operator!=(const pnsvStringOrID& o) const { return !(*this == o); }

private:
    bool isID_ = false;
    std::u16string text_;
    textcatalog::BaseMsgID msg_;
};

// The catalogue text of a message id, UTF-16.
KIV_EXPORT std::u16string pnsvGetMessageFromMessageIDAsUString(const textcatalog::BaseMsgID& msg);

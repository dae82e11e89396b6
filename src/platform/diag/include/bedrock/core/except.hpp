#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace bedrock::core::except {

// Base interface of every exception of the platform. Not derived from
// std::exception so that concrete classes can pick their standard base
// (std::exception, std::bad_alloc) without a diamond.
class KIV_EXPORT IException {
public:
    virtual ~IException() = default;
    virtual const char* what() const noexcept = 0;
    // Throws a copy of the object with its dynamic type.
    [[noreturn]] virtual void rethrow() const = 0;
};

// An exception that carries a catalogue message id.
class KIV_EXPORT IMsgIDException : public virtual IException {
public:
    virtual const textcatalog::BaseMsgID& GetMsgID() const = 0;
    // "component:id".
    virtual std::string GetID() const = 0;
};

// An exception whose message is meant for the user.
class KIV_EXPORT IUserException : public virtual IException {
public:
    // The message text, UTF-16.
    virtual std::u16string GetMessageTxt() const = 0;
};

// The platform's concrete exception for a message id: what() is the English
// text (UTF-8), GetMessageTxt() the same text in UTF-16.
class KIV_EXPORT Exception : public std::exception,
                  public virtual IMsgIDException,
                  public virtual IUserException {
public:
    explicit Exception(const textcatalog::BaseMsgID& msg);
    // The given text stands in for the catalogue text of msg.
    Exception(const textcatalog::BaseMsgID& msg, std::u16string messageText);

    const char* what() const noexcept override;
    const textcatalog::BaseMsgID& GetMsgID() const override;
    std::string GetID() const override;
    std::u16string GetMessageTxt() const override;
    [[noreturn]] void rethrow() const override;

protected:
    // For subclasses whose message follows their content.
    void setMessage(const textcatalog::BaseMsgID& msg, std::u16string messageText = {});

private:
    textcatalog::BaseMsgID msg_;
    std::u16string text_;
    std::string what_;
};

// Out of memory: catchable as std::bad_alloc and as a message-id exception
// ("bedrock:core:OutOfMemory").
class KIV_EXPORT bad_alloc : public std::bad_alloc,
                  public virtual IMsgIDException,
                  public virtual IUserException {
public:
    bad_alloc();

    const char* what() const noexcept override;
    const textcatalog::BaseMsgID& GetMsgID() const override;
    std::string GetID() const override;
    std::u16string GetMessageTxt() const override;
    [[noreturn]] void rethrow() const override;

private:
    textcatalog::BaseMsgID msg_;
    std::string what_;
};

// The id ("component:id") of a message id, or of an exception when it carries
// one; an empty text for an exception without message id.
template <class T>
std::string get_error_id(const T& x) {
    if constexpr (std::is_base_of_v<textcatalog::BaseMsgID, T>) {
        return x.fullID();
    } else if constexpr (std::is_base_of_v<IMsgIDException, T>) {
        return static_cast<const IMsgIDException&>(x).GetID();
    } else if constexpr (std::is_polymorphic_v<T>) {
        if (auto* m = dynamic_cast<const IMsgIDException*>(&x)) return m->GetID();
        return std::string();
    } else {
        return std::string();
    }
}

}  // namespace bedrock::core::except

#pragma once

#include <string>
#include <utility>
#include <vector>

#include <kivexport/Export.hpp>
#include <textcatalog/MessageIds.hpp>
#include <textcatalog/MsgArg.hpp>

namespace textcatalog {

// A catalogue message id: the component ("kivstore:kvr"), the key within it
// ("InvalidProperty") and the arguments that fill the text's slots. Message-id
// classes derive from it and only fill these in their constructors, so copying
// one into a BaseMsgID loses nothing.
class KIV_EXPORT BaseMsgID {
public:
    using Arg = MsgArg;

    BaseMsgID() = default;
    BaseMsgID(std::string component, std::string id, std::vector<MsgArg> args = {});
    BaseMsgID(const MessageKey& key, std::vector<MsgArg> args = {})
        : BaseMsgID(key.component, key.id, std::move(args)) {}
    virtual ~BaseMsgID() = default;

    BaseMsgID(const BaseMsgID&) = default;
    BaseMsgID(BaseMsgID&&) = default;
    BaseMsgID& operator=(const BaseMsgID&) = default;
    BaseMsgID& operator=(BaseMsgID&&) = default;

    const std::string& component() const { return component_; }
    const std::string& id() const { return id_; }
    // "component:id", the form exceptions report as their id.
    std::string fullID() const;
    const std::vector<MsgArg>& args() const { return args_; }
    std::size_t argCount() const { return args_.size(); }
    bool empty() const { return component_.empty() && id_.empty(); }

    // Appends one argument; returns *this so slots can be filled in a chain.
    BaseMsgID& addArg(MsgArg a);
    // Sets slot i, growing the list with empty texts when needed.
    BaseMsgID& setArg(std::size_t i, MsgArg a);

    // The catalogue text with the arguments substituted (textcatalog::messageText).
    std::string text() const;          // UTF-8
    std::u16string utext() const;      // UTF-16

    bool operator==(const BaseMsgID& o) const;
    bool operator!=(const BaseMsgID& o) const { return !(*this == o); }

private:
    std::string component_;
    std::string id_;
    std::vector<MsgArg> args_;
};

}  // namespace textcatalog

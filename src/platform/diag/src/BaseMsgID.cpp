/*
 * Joins a component, an id and the arguments into one message identity; the text is not stored but
 * looked up through the catalogue at each call of text() or utext().
 */
#include <textcatalog/BaseMsgID.hpp>

#include <textcatalog/Catalogue.hpp>

namespace textcatalog {

BaseMsgID::BaseMsgID(std::string component, std::string id, std::vector<MsgArg> args)
    : component_(std::move(component)), id_(std::move(id)), args_(std::move(args)) {}

std::string BaseMsgID::fullID() const {
    if (empty()) return std::string();
    // For example "kivstore:kvr" and "InvalidFile" give "kivstore:kvr:InvalidFile".
    return component_ + ":" + id_;
}

BaseMsgID& BaseMsgID::addArg(MsgArg a) {
    args_.push_back(std::move(a));
    return *this;
}

BaseMsgID& BaseMsgID::setArg(std::size_t i, MsgArg a) {
    // Setting slot 2 of an empty list grows it to three, leaving slots 0 and 1 as empty strings.
    if (args_.size() <= i) args_.resize(i + 1);
    args_[i] = std::move(a);
    return *this;
}

std::string BaseMsgID::text() const { return messageText(*this); }
std::u16string BaseMsgID::utext() const { return messageUText(*this); }

bool BaseMsgID::operator==(const BaseMsgID& o) const {
    return component_ == o.component_ && id_ == o.id_ && args_ == o.args_;
}

}  // namespace textcatalog

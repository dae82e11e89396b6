#include "Errors.hpp"

#include <orq/Errors.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Utf.hpp>

namespace orq::detail {

void raise(const char* component, const char* id, std::vector<textcatalog::MsgArg> args,
           const std::string& text) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(component, id, std::move(args)),
                                              rowvault::utf::toUtf16(text));
}

void raiseStore(const char* id, std::vector<textcatalog::MsgArg> args, const std::string& text) {
    raise(errors::StoreComponent, id, std::move(args), text);
}

void raiseSchema(const char* id, std::vector<textcatalog::MsgArg> args, const std::string& text) {
    raise(errors::SchemaComponent, id, std::move(args), text);
}

}  // namespace orq::detail

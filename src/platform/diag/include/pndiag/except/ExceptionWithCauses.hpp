#pragma once

#include <memory>
#include <string>
#include <vector>

#include <bedrock/core/except.hpp>
#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace pndiag::except {

// A failure with a message id and the failures that led to it.
class KIV_EXPORT ExceptionWithCauses : public bedrock::core::except::Exception {
public:
    using Ptr = std::shared_ptr<const ExceptionWithCauses>;

    explicit ExceptionWithCauses(const textcatalog::BaseMsgID& msg);
    ExceptionWithCauses(const textcatalog::BaseMsgID& msg, std::vector<Ptr> causes);
    // The given text stands in for the catalogue text of msg.
    ExceptionWithCauses(const textcatalog::BaseMsgID& msg, std::u16string messageText,
                        std::vector<Ptr> causes = {});
    ~ExceptionWithCauses() override;

    ExceptionWithCauses(const ExceptionWithCauses&) = default;
    ExceptionWithCauses& operator=(const ExceptionWithCauses&) = default;

    // "component:id" (inherited from the message id).
    using bedrock::core::except::Exception::GetID;

    virtual const std::vector<Ptr>& getCauses() const { return causes_; }
    void addCause(const ExceptionWithCauses& cause);
    void addCause(Ptr cause);

    // A copy with the same dynamic type. Subclasses that add state override
    // clone() and rethrow() together.
    virtual std::shared_ptr<ExceptionWithCauses> clone() const;
    [[noreturn]] void rethrow() const override;

    // The message text followed by the texts of the causes, one per line,
    // indented by depth (UTF-8). For logs and reports.
    std::string getReport() const;

protected:
    void setCauses(std::vector<Ptr> causes) { causes_ = std::move(causes); }

private:
    std::vector<Ptr> causes_;
};

}  // namespace pndiag::except

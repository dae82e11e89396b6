/*
 * Extends the base exception with a list of shared causes, forming a tree that getReport prints
 * depth first. Clone and rethrow work with the static type of this class, so a derived class has
 * to override both to survive being copied or thrown.
 */
#include <pndiag/except/ExceptionWithCauses.hpp>

namespace pndiag::except {

ExceptionWithCauses::ExceptionWithCauses(const textcatalog::BaseMsgID& msg) : Exception(msg) {}

ExceptionWithCauses::ExceptionWithCauses(const textcatalog::BaseMsgID& msg, std::vector<Ptr> causes)
    : Exception(msg), causes_(std::move(causes)) {}

ExceptionWithCauses::ExceptionWithCauses(const textcatalog::BaseMsgID& msg, std::u16string messageText,
                                         std::vector<Ptr> causes)
    : Exception(msg, std::move(messageText)), causes_(std::move(causes)) {}

ExceptionWithCauses::~ExceptionWithCauses() = default;

// Stores a clone, so later changes to the argument do not show here and an exception can be added
// to itself without forming a cycle.
void ExceptionWithCauses::addCause(const ExceptionWithCauses& cause) { causes_.push_back(cause.clone()); }

// Shares the given object instead of cloning it; null is dropped.
void ExceptionWithCauses::addCause(Ptr cause) {
    if (cause) causes_.push_back(std::move(cause));
}

std::shared_ptr<ExceptionWithCauses> ExceptionWithCauses::clone() const {
    return std::make_shared<ExceptionWithCauses>(*this);
}

void ExceptionWithCauses::rethrow() const { throw *this; }

namespace {
void report(const ExceptionWithCauses& e, int depth, std::string& out) {
    // The newline goes before each line but the first, so the report has no trailing one.
    if (!out.empty()) out += '\n';
    // Two spaces per level: a cause of a cause is indented by four.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += e.what();
    const std::string id = e.GetID();
    if (!id.empty()) out += " [" + id + "]";
    for (const auto& c : e.getCauses()) {
        // The constructors take a cause list unfiltered, so null entries are possible.
        if (c) report(*c, depth + 1, out);
    }
}
}  // namespace

std::string ExceptionWithCauses::getReport() const {
    std::string out;
    report(*this, 0, out);
    return out;
}

}  // namespace pndiag::except

/*
 * Collects failures in a flat list that is itself an exception. Two parallel vectors hold the
 * entries and the exception each came from, which may be null, so both must change together. After
 * every change sync() rebuilds the inherited message and causes from the entries, so the list
 * reads like the single exception that extractExceptionWithCauses would return. The replace
 * overloads go through append on a fresh list and thus follow the same rules.
 */
#include <pndiag/util/diagnostics.hpp>

#include <stdexcept>

namespace pndiag::util {

using pndiag::except::ExceptionWithCauses;

diagnostics::diagnostics() : ExceptionWithCauses(textcatalog::BaseMsgID()) {}

diagnostics diagnostics::getEmptyInstance() { return diagnostics(); }

diagnostics::~diagnostics() = default;

void diagnostics::append(const ExceptionWithCauses& e) {
    // A list passed by its base type is merged entry by entry; cloning it would nest one list in
    // another and lose the separate origins.
    if (auto* list = dynamic_cast<const diagnostics*>(&e)) {
        append(*list);
        return;
    }
    append(e.clone(), nullptr);
}

void diagnostics::append(Entry e) { append(std::move(e), nullptr); }

void diagnostics::append(const textcatalog::BaseMsgID& msg) {
    append(std::make_shared<ExceptionWithCauses>(msg), nullptr);
}

void diagnostics::append(const diagnostics& other) {
    // Inserting a vector's own range into itself is undefined, so self-append works from a copy
    // and doubles the list.
    if (&other == this) {
        const diagnostics copy(other);
        append(copy);
        return;
    }
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
    origins_.insert(origins_.end(), other.origins_.begin(), other.origins_.end());
    sync();
}

void diagnostics::append(Entry e, std::exception_ptr origin) {
    // Entries are dereferenced without a check in sync() and rethrowEntry(), so null is refused
    // here.
    if (!e) throw std::invalid_argument("diagnostics::append: null entry");
    if (auto* list = dynamic_cast<const diagnostics*>(e.get())) {
        // Keep lists flat; the list's own entries already remember their origins.
        const diagnostics copy(*list);
        append(copy);
        return;
    }
    entries_.push_back(std::move(e));
    origins_.push_back(std::move(origin));
    sync();
}

void diagnostics::replace(const ExceptionWithCauses& e) {
    diagnostics next;
    next.append(e);
    *this = std::move(next);
}

void diagnostics::replace(Entry e) { replace(std::move(e), nullptr); }

void diagnostics::replace(const textcatalog::BaseMsgID& msg) {
    diagnostics next;
    next.append(msg);
    *this = std::move(next);
}

void diagnostics::replace(Entry e, std::exception_ptr origin) {
    // The new list is complete before the old one is overwritten. A null entry therefore throws
    // and leaves this list unchanged, and e may be a reference to something this list owns.
    diagnostics next;
    next.append(std::move(e), std::move(origin));
    *this = std::move(next);
}

void diagnostics::replace(const diagnostics& other) {
    if (&other == this) return;
    diagnostics next;
    next.append(other);
    *this = std::move(next);
}

void diagnostics::clear() {
    entries_.clear();
    origins_.clear();
    sync();
}

ExceptionWithCauses diagnostics::extractExceptionWithCauses() const {
    if (entries_.empty()) throw std::logic_error("diagnostics::extractExceptionWithCauses: the list is empty");
    // Works on a copy, so adding causes leaves the stored entry alone.
    ExceptionWithCauses first(*entries_.front());
    for (std::size_t i = 1; i < entries_.size(); ++i) first.addCause(Ptr(entries_[i]));
    return first;
}

void diagnostics::rethrowEntry(std::size_t i) const {
    if (i >= entries_.size()) throw std::out_of_range("diagnostics::rethrowEntry: no such entry");
    // The origin is preferred because it restores the exception as first thrown, with its real
    // type; the entry may be a translation of it.
    if (origins_[i]) std::rethrow_exception(origins_[i]);
    entries_[i]->rethrow();
    std::terminate();  // rethrow() always throws
}

void diagnostics::rethrow() const { throw *this; }

std::shared_ptr<ExceptionWithCauses> diagnostics::clone() const { return std::make_shared<diagnostics>(*this); }

void diagnostics::sync() {
    // The list reports the failure it would extract to: the first entry's
    // message and text, with its causes followed by the other entries.
    if (entries_.empty()) {
        setMessage(textcatalog::BaseMsgID());
        setCauses({});
        return;
    }
    const ExceptionWithCauses& first = *entries_.front();
    // The text is passed along with the id because an entry may carry text that differs from the
    // catalogue's.
    setMessage(first.GetMsgID(), first.GetMessageTxt());
    // Copied, so the first entry keeps its own causes. With entries A (cause X), B and C, the
    // list's causes become X, B, C.
    std::vector<Ptr> causes = first.getCauses();
    for (std::size_t i = 1; i < entries_.size(); ++i) causes.push_back(entries_[i]);
    setCauses(std::move(causes));
}

}  // namespace pndiag::util

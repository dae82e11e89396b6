#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include <kivexport/Export.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace pndiag::util {

// The failures collected by a piece of work. The list is itself an
// ExceptionWithCauses whose id and text are those of its first entry, so a
// list can be thrown as it is and caught either as a list or as an
// ExceptionWithCauses. Not safe for concurrent mutation.
class KIV_EXPORT diagnostics : public pndiag::except::ExceptionWithCauses {
public:
    using Entry = std::shared_ptr<pndiag::except::ExceptionWithCauses>;
    using const_iterator = std::vector<Entry>::const_iterator;

    diagnostics();
    static diagnostics getEmptyInstance();
    ~diagnostics() override;

    diagnostics(const diagnostics&) = default;
    diagnostics& operator=(const diagnostics&) = default;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const Entry& operator[](std::size_t i) const { return entries_.at(i); }
    const Entry& front() const { return entries_.at(0); }

    // Adds one failure at the end. The shared form keeps the very object.
    void append(const pndiag::except::ExceptionWithCauses& e);
    void append(Entry e);
    void append(const textcatalog::BaseMsgID& msg);
    // Adds every entry of other (a list never nests in a list).
    void append(const diagnostics& other);
    // An entry whose rethrow gives back the original exception object (for
    // example std::current_exception() inside a catch block).
    void append(Entry e, std::exception_ptr origin);

    // Replaces the whole content by one entry.
    void replace(const pndiag::except::ExceptionWithCauses& e);
    void replace(Entry e);
    void replace(const textcatalog::BaseMsgID& msg);
    void replace(Entry e, std::exception_ptr origin);
    void replace(const diagnostics& other);

    void clear();

    // All entries as one exception: the single entry itself, or the first
    // entry with the others added to its causes. Throws std::logic_error for
    // an empty list.
    pndiag::except::ExceptionWithCauses extractExceptionWithCauses() const;

    // Throws entry i as the exception object it was made from when known,
    // otherwise through its own rethrow().
    [[noreturn]] void rethrowEntry(std::size_t i) const;

    // Throws the list itself (as pndiag::util::diagnostics).
    [[noreturn]] void rethrow() const override;
    std::shared_ptr<pndiag::except::ExceptionWithCauses> clone() const override;

private:
    void sync();

    std::vector<Entry> entries_;
    std::vector<std::exception_ptr> origins_;  // parallel to entries_; may be null
};

}  // namespace pndiag::util

#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>
#include <orq/AnyOfCondition.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/DataModel.hpp>
#include <orq/detail/ConditionTerm.hpp>

namespace orq {

class Repository;

namespace detail {
class WriterImpl;
}

// Deletes every object of one class that meets all its conditions (slot 0),
// with one prepared DELETE. Without conditions it deletes every object of the
// class. Condition values are read when deleteObjects() runs.
class KIV_EXPORT BulkDeleter : public detail::ConditionAdders<BulkDeleter> {
public:
    BulkDeleter(const ClassHandle& cls, DataModel& model);
    BulkDeleter(const ClassHandle& cls, Repository& repository);
    ~BulkDeleter();
    BulkDeleter(const BulkDeleter&) = delete;
    BulkDeleter& operator=(const BulkDeleter&) = delete;

    using detail::ConditionAdders<BulkDeleter>::addConstraint;
    void addConstraint(const AnyOfCondition& anyOf);

    // Returns the number of objects deleted.
    std::uint64_t deleteObjects();

    const ClassHandle& getClass() const;

    BulkDeleter& addTerm(detail::ConditionTerm term);

private:
    std::unique_ptr<detail::WriterImpl> impl_;
};

}  // namespace orq

#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>
#include <orq/AnyOfCondition.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/Conditions.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/detail/ConditionTerm.hpp>
#include <orq/detail/ValueRef.hpp>

namespace orq {

class Repository;

namespace detail {
class QueryImpl;
class CursorState;
}  // namespace detail

// A query over one or more class slots (numbered from 0). A slot takes its
// class from the first call that names a class or a property for it. Slots are
// joined by addSubObjectConstraint; every condition must hold.
//
// Results and condition values are bound by pointer: the query reads the
// condition values when it runs and writes the results of a row when the
// cursor moves to it, so a prepared query runs again with new values. The
// statement is prepared once and kept while the query lives.
//
// Without an order, rows come in ascending object id (slot 0 first). A cursor
// stays correct while the caller changes or deletes objects: before any write
// on the connection, open cursors take their remaining rows into memory.
class KIV_EXPORT Query : public detail::ConditionAdders<Query> {
public:
    enum SortOrder : int { Ascending = 0, Descending = 1 };

    // The walk over one execution's rows: those that matched when the query
    // ran, in its order, each once, whatever the caller writes meanwhile
    // (rows added do not appear, rows whose condition or order properties
    // change do not move). From the first write on, the cursor keeps the
    // remaining rows' other results as they were and reads blob, host-array
    // and byte-buffer results by object id as it reaches each row: they show
    // the row's bytes then, and none for a row deleted since (a count of 0,
    // NoValue).
    class Cursor {
    public:
        Cursor();
        Cursor(Cursor&&) noexcept;
        Cursor& operator=(Cursor&&) noexcept;
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        ~Cursor();

        // Fills the bound result variables from the next row; false after the
        // last row (the variables then keep the last row's values).
        bool getNextResult();

    private:
        friend class Query;
        explicit Cursor(std::shared_ptr<detail::CursorState> state);
        std::shared_ptr<detail::CursorState> state_;
    };

    explicit Query(Repository& repository);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The object of the slot.
    void addResultObject(const ClassHandle& cls, ObjectHandle* out, int slot = 0);
    // One property of the slot's object per row.
    template <class T, detail::EnableTarget<T> = 0>
    void addResultProperty(const PropertyHandle& property, T* out, int slot = 0) {
        addResult(property, detail::targetRef(out), slot);
    }
    // A blob's (or text's) bytes, at most capacity of them, with the number of
    // bytes delivered.
    void addResultProperty(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                           std::uint32_t* count, int slot = 0);
    void addResultProperty(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                           std::int32_t* count, int slot = 0);
    // A blob's bytes without a copy: each row points the view at them (size
    // 0 and data null for an empty or never-set blob, a row deleted since a
    // write kept the cursor's rows, or an unmatched optional slot). The
    // bytes belong to the cursor: they stay valid until it moves on or ends
    // and no longer than the next write, commit, rollback or execute() of
    // this query on the repository. Copy them before any of these.
    void addResultProperty(const PropertyHandle& property, BlobView* out, int slot = 0);
    // The number of matching rows. The query then yields exactly one row; other
    // results come from one of the matching rows.
    void addResultCount(std::int32_t* count);
    void addResultCount(std::int64_t* count);
    void addResultCount(std::uint64_t* count);

    // Conditions (see detail::ConditionAdders): addConstraint(property,
    // relation, const T* value, slot), addConstraintLegacy(property, relation,
    // ConstValue, slot), addObjectConstraint(class, object, slot) and
    // addObjectConstraint(reference, equal, object, slot). A by-value object
    // condition on a slot replaces an earlier by-value one on the same slot.
    using detail::ConditionAdders<Query>::addConstraint;
    void addConstraint(const AnyOfCondition& anyOf);
    void addConstraints(const Conditions& conditions);

    // Joins two slots: the reference property of referencingSlot's object
    // names targetSlot's object. The reference may be a class reference or an
    // integer property holding ids (FK_...); targetClass may stay empty when
    // the reference names a class or targetSlot already has one. Both slots
    // may be the same (an object that refers to itself).
    void addSubObjectConstraint(const PropertyHandle& reference, const ClassHandle& targetClass,
                                int referencingSlot, int targetSlot);
    // The same join with the referring side optional (referencingSlot, or
    // targetSlot for a multi-valued reference, whose members refer): every
    // row of the other slots stays, joined with the first referring object
    // (lowest id) or, when none refers, with none. Results of an unmatched
    // optional slot read as unset: numbers 0, texts and blobs empty, the
    // object null. An optional slot takes no conditions and no other join;
    // the slot it joins to is not optional.
    void addOptionalSubObjectConstraint(const PropertyHandle& reference, const ClassHandle& targetClass,
                                        int referencingSlot, int targetSlot);
    // A plain left join of the same two slots with optionalSlot (either of
    // them) optional: every row of the others stays, once per matching object
    // of optionalSlot, or once unmatched (results read as unset, as above).
    // Ordering by an optional slot's property puts unmatched rows first. The
    // slot kept may itself be optional when it has a lower number (a chain).
    void addLeftJoin(const PropertyHandle& reference, const ClassHandle& targetClass, int referencingSlot,
                     int targetSlot, int optionalSlot);

    // Orders by a property (texts case-insensitively when asked). Several
    // calls give secondary keys in call order; ties are broken by object id
    // (slot 0 first) in the direction of the last key.
    void setOrderByProperty(const PropertyHandle& property, SortOrder order,
                            bool caseInsensitive = false, int slot = 0);
    void setOrderByObjectID(const ClassHandle& cls, SortOrder order, int slot = 0);
    void setLimit(std::uint64_t maxRows);
    void clearLimit();

    // Runs the query. A cursor of an earlier execution that is still open
    // takes its remaining rows into memory first.
    Cursor execute();

    Query& addTerm(detail::ConditionTerm term);

private:
    void addResult(const PropertyHandle& property, detail::MutableRef out, int slot);
    std::unique_ptr<detail::QueryImpl> impl_;
};

}  // namespace orq

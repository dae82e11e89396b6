#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <orq/detail/ConditionTerm.hpp>

#include "Schema.hpp"

namespace orq::detail {

// One "?" of a generated statement and where its value comes from.
struct Param {
    enum class Kind : std::uint8_t { Value, ObjectId };
    Kind kind = Kind::Value;
    const PropertyRecord* prop = nullptr;  // Value: the property the operand is compared with
    ValueRef operand;
};

// The classes of a statement's slots, filled as terms name them.
struct SlotClasses {
    std::vector<const ClassRecord*> cls;
    // Gives slot its class, or checks that it has that class already.
    void assign(int slot, const ClassRecord* c);
    const ClassRecord* at(int slot) const {
        return slot >= 0 && static_cast<std::size_t>(slot) < cls.size() ? cls[slot] : nullptr;
    }
};

// SQL text of the qualifier of a slot ("t0", or a table name).
using Qualifier = std::function<std::string(int slot)>;

// Appends the SQL of a condition (checked against the slots) and its params.
void appendTerm(std::string& sql, std::vector<Param>& params, const ConditionTerm& term,
                SlotClasses& slots, const Qualifier& qual, bool slotZeroOnly);
// Binds params starting at index first; returns the next free index.
int bindParams(sqlite3_stmt* st, int first, const std::vector<Param>& params);

[[noreturn]] void emptyHandle(const char* operation);

}  // namespace orq::detail

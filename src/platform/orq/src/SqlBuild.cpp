/*
 * Turns condition terms into SQL text with "?" placeholders and, beside it, a list of params in
 * the same order. appendTerm checks a term's handles and its slot's class, then writes the text
 * and pushes the matching param; bindParams later walks that list to fill the placeholders. The
 * two stay in step because each branch that writes a "?" pushes one param. Nothing is rolled back
 * when a check raises, so text and params may then be partly extended and the caller must drop
 * them.
 */
#include "SqlBuild.hpp"

#include "Convert.hpp"
#include "Errors.hpp"
#include "RepositoryImpl.hpp"

namespace orq::detail {

void emptyHandle(const char* operation) {
    raise(msgid::orqstore::EmptyHandle, {operation},
          std::string(operation) + ": an empty class or property handle was given");
}

// Slots run from 0 to 63 and the table grows on demand: slot 2 on an empty table gives null, null,
// c. A slot keeps its first class; a null c changes no class and passes the check.
void SlotClasses::assign(int slot, const ClassRecord* c) {
    if (slot < 0 || slot > 63) {
        raise(msgid::orqstore::InvalidQuery, {"slot " + std::to_string(slot)},
              "slot " + std::to_string(slot) + " is out of range");
    }
    if (static_cast<std::size_t>(slot) >= cls.size()) cls.resize(slot + 1, nullptr);
    if (!cls[slot]) {
        cls[slot] = c;
    } else if (c && cls[slot] != c) {
        raise(msgid::orqstore::WrongClass, {c->name, cls[slot]->name},
              "slot " + std::to_string(slot) + " holds class " + cls[slot]->name + ", not " +
                  c->name);
    }
}

namespace {

const char* relationSql(MatchRelation r) {
    switch (r) {
    case MatchEqual: return " = ";
    // IS NOT also matches rows whose column is NULL, where SQL's <> would yield NULL and drop
    // them.
    case MatchNotEqual: return " IS NOT ";
    case MatchGreater: return " > ";
    case MatchGreaterOrEqual: return " >= ";
    case MatchLess: return " < ";
    case MatchLessOrEqual: return " <= ";
    }
    // Reached by a value that has no case above, such as an integer cast to the enum.
    raise(msgid::orqstore::InvalidQuery, {"relation " + std::to_string(static_cast<int>(r))},
          "unsupported match relation " + std::to_string(static_cast<int>(r)));
}

}  // namespace

void appendTerm(std::string& sql, std::vector<Param>& params, const ConditionTerm& t,
                SlotClasses& slots, const Qualifier& qual, bool slotZeroOnly) {
    // An AnyOf term is let through because its own slot is not used; its members meet this check
    // in the recursive call.
    if (slotZeroOnly && t.kind != ConditionTerm::Kind::AnyOf && t.slot != 0) {
        raise(msgid::orqstore::InvalidQuery, {"slot " + std::to_string(t.slot)},
              "only slot 0 can take conditions here");
    }
    switch (t.kind) {
    case ConditionTerm::Kind::Property: {
        const PropertyRecord* p = t.property.record();
        if (!p) emptyHandle("addConstraint");
        // The property's owner must be the slot's class, so two terms on one slot cannot name
        // properties of different classes.
        slots.assign(t.slot, p->owner);
        if (p->multi || familyOf(*p) == Family::Bytes || familyOf(*p) == Family::HostArray) {
            raise(msgid::orqstore::InvalidQuery, {p->name}, "property " + p->name + " cannot take a condition");
        }
        if (!t.operand.ptr) emptyHandle("addConstraint (null value)");
        checkSource(*p, t.operand.type);
        sql += qual(t.slot) + "." + p->column + relationSql(t.relation) + "?";
        params.push_back({Param::Kind::Value, p, t.operand});
        return;
    }
    case ConditionTerm::Kind::ObjectIs: {
        const ClassRecord* c = t.cls.record();
        if (!c) emptyHandle("addObjectConstraint");
        slots.assign(t.slot, c);
        if (!t.operand.ptr) emptyHandle("addObjectConstraint (null object)");
        // Both forms hold one placeholder, which the ObjectId param below fills.
        sql += qual(t.slot) + ".\"#id\"" + (t.equal ? " = ?" : " IS NOT ?");
        params.push_back({Param::Kind::ObjectId, nullptr, t.operand});
        return;
    }
    case ConditionTerm::Kind::ReferenceIs: {
        const PropertyRecord* p = t.property.record();
        if (!p) emptyHandle("addObjectConstraint");
        slots.assign(t.slot, p->owner);
        if (familyOf(*p) != Family::Integer) {
            raise(msgid::orqstore::InvalidQuery, {p->name}, "property " + p->name + " holds no object ids");
        }
        if (!t.operand.ptr) emptyHandle("addObjectConstraint (null object)");
        // For target table T, back reference column b and qualifier t0, the positive form is
        // EXISTS (SELECT 1 FROM T AS "orq#m" WHERE "orq#m"."#id" = ? AND "orq#m".b = t0."#id").
        // Either branch writes a single "?", so one push after them serves both.
        if (p->multi) {
            // The collection holds the object: its back reference names the
            // slot's object. The alias cannot clash with a qualifier.
            sql += std::string(t.equal ? "" : "NOT ") + "EXISTS (SELECT 1 FROM " + tableOf(*p->target) +
                   " AS \"orq#m\" WHERE \"orq#m\".\"#id\" = ? AND \"orq#m\"." + p->inverse->column +
                   " = " + qual(t.slot) + ".\"#id\")";
        } else {
            sql += qual(t.slot) + "." + p->column + (t.equal ? " = ?" : " IS NOT ?");
        }
        params.push_back({Param::Kind::ObjectId, nullptr, t.operand});
        return;
    }
    case ConditionTerm::Kind::AnyOf: {
        if (t.members.empty()) {
            // An empty group is false and matches no row. Some text is needed, since the caller
            // may already have written " AND " or " OR " before it.
            sql += "0";
            return;
        }
        // AND binds tighter than OR, so the group needs its parentheses: a AND (b OR c).
        sql += "(";
        for (std::size_t i = 0; i < t.members.size(); ++i) {
            if (i) sql += " OR ";
            appendTerm(sql, params, t.members[i], slots, qual, slotZeroOnly);
        }
        sql += ")";
        return;
    }
    }
}

// Binds in list order, which is the order of the placeholders. With first = 3 and two params it
// fills 3 and 4 and returns 5.
int bindParams(sqlite3_stmt* st, int first, const std::vector<Param>& params) {
    int idx = first;
    for (const Param& p : params) {
        if (p.kind == Param::Kind::ObjectId) {
            sqlite3_int64 id = 0;
            // The id is read through the pointer now, not when the term was built, so the handle
            // must still exist here. An operand of another type binds id 0.
            if (p.operand.type == CType::Object) {
                id = static_cast<const ObjectHandle*>(p.operand.ptr)->getID();
            }
            sqlite3_bind_int64(st, idx, id);
        } else {
            bindOperand(st, idx, *p.prop, p.operand);
        }
        ++idx;
    }
    return idx;
}

}  // namespace orq::detail

/*
 * Builds the table that turns a query type number into the conditions a Signal row must meet. The
 * first call of rule() fills it through buildRules(), which takes its time mode texts from
 * excludedTimeModes(), and that list in turn extends derivedTimeModes(). All three are
 * function-local statics, so each is built once, on first use, and the references handed out stay
 * valid afterwards.
 */
#include "kivstore/Objects/SignalQueryRules.hpp"

#include <cstdint>

#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

using Condition = SignalQueryRules::Condition;
using Rule = SignalQueryRules::Rule;

// The value is stored as a 32-bit integer, unlike the 64-bit zero that isChecked() compares with.
Condition equalInt(const std::string& property, std::int32_t value) {
    return Condition{property, orq::ConstValue(value), orq::MatchEqual};
}

// Checked is a plot mask of 64 bits.
Condition isChecked() { return Condition{strings::Checked, orq::ConstValue(std::int64_t(0)), orq::MatchNotEqual}; }

// Appends one not-equal condition per excluded mode, four in all, behind the conditions already
// there.
void addTimeMetadataOnly(std::vector<Condition>& conditions) {
    for (const std::u16string& mode : SignalQueryRules::excludedTimeModes()) {
        conditions.push_back(Condition{strings::TmMode, orq::ConstValue(mode), orq::MatchNotEqual});
    }
}

Rule plainRule(std::vector<Condition> conditions) {
    Rule rule;
    rule.conditions = std::move(conditions);
    return rule;
}

std::vector<Rule> buildRules() {
    // The index is the query type, so a rule can't be moved without changing what its callers
    // select.
    std::vector<Rule> rules(16);
    rules[0] = plainRule({equalInt(strings::FK_Parent, 0)});
    rules[1] = plainRule({equalInt(strings::HasChildren, 0)});
    rules[2] = plainRule({});
    rules[3] = plainRule({isChecked()});
    rules[4] = plainRule({equalInt(strings::SourceType, 0)});
    rules[5] = plainRule({equalInt(strings::SourceType, 1)});
    rules[6] = plainRule({equalInt(strings::SourceType, 1), equalInt(strings::HasChildren, 0)});
    rules[7] = plainRule({equalInt(strings::SourceType, 0), equalInt(strings::HasChildren, 0)});
    rules[8] = plainRule({equalInt(strings::SourceType, 2), equalInt(strings::HasChildren, 0)});
    rules[9] = plainRule({isChecked()});
    addTimeMetadataOnly(rules[9].conditions);
    // Matrices kept unexpanded are found hidden or not, and with every part.
    rules[10] = plainRule({equalInt(strings::LazyExpand, 1)});
    // Flags are set after the assignment, since plainRule() returns a whole Rule with the default
    // flags and would overwrite them.
    rules[10].leavesOutHidden = false;
    rules[10].leavesOutImaginaryParts = false;
    rules[11] = plainRule({equalInt(strings::WasNonExpanded, 1)});
    rules[12] = plainRule({equalInt(strings::HasChildren, 0)});
    rules[12].leavesOutImaginaryParts = false;
    rules[13] = plainRule({equalInt(strings::HasChildren, 0)});
    addTimeMetadataOnly(rules[13].conditions);
    rules[14] = plainRule({});
    rules[14].leavesOutImaginaryParts = false;
    rules[15].dataOwners = true;
    rules[15].leavesOutHidden = false;
    rules[15].leavesOutImaginaryParts = false;
    return rules;
}

}  // namespace

const std::vector<std::u16string>& SignalQueryRules::excludedTimeModes() {
    static const std::vector<std::u16string> modes = [] {
        std::vector<std::u16string> all = {u"none"};
        // Both calls return the same static vector, so the two iterators belong together; the
        // result is "none" followed by the three derived modes.
        all.insert(all.end(), derivedTimeModes().begin(), derivedTimeModes().end());
        return all;
    }();
    return modes;
}

const std::vector<std::u16string>& SignalQueryRules::derivedTimeModes() {
    static const std::vector<std::u16string> modes = {u"resampled", u"domainSignal", u"preprocessBackup"};
    return modes;
}

const SignalQueryRules::Rule& SignalQueryRules::rule(int queryType) {
    static const std::vector<Rule> rules = buildRules();
    // With 16 rules, types -1 and 16 both get rules[2]; the cast keeps the comparison signed.
    if (queryType < 0 || queryType >= static_cast<int>(rules.size())) return rules[2];
    return rules[static_cast<std::size_t>(queryType)];
}

}  // namespace kiv

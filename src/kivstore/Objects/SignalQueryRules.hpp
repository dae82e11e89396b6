#pragma once

#include <string>
#include <vector>

#include <orq/MatchRelation.hpp>
#include <orq/Value.hpp>

namespace kiv {

// What each kind of signal query selects among a run's "Signal" rows. Both
// the signal lists and the signal counts of a run are made from this one
// table, so a count always agrees with the list it counts.
class SignalQueryRules {
public:
    struct Condition {
        std::string property;
        orq::ConstValue value;
        orq::MatchRelation relation;
    };

    struct Rule {
        // The signals of the whole repository that hold their own samples
        // (IdOfSignalWhoHasMyData names the signal itself); no other condition.
        bool dataOwners = false;
        // HideInKIV = 0 comes before the conditions below.
        bool leavesOutHidden = true;
        // In a run that supports composite complex signals a complex signal is
        // listed once: its imaginary-part rows are left out
        // (IsImagPartOfComplex = 0, after the conditions below).
        bool leavesOutImaginaryParts = true;
        std::vector<Condition> conditions;
    };

    // The rule of a query type; a type outside the table selects like type 2
    // (every signal that is not hidden).
    static const Rule& rule(int queryType);

    // The TmMode texts that the queries for signals with time metadata leave
    // out: no time metadata ("none"), and the modes of derived signals.
    static const std::vector<std::u16string>& excludedTimeModes();
    // The modes of derived signals alone: such signals are not saved with a
    // session.
    static const std::vector<std::u16string>& derivedTimeModes();
};

}  // namespace kiv

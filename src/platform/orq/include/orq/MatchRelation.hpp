#pragma once

namespace orq {

// How a stored value must relate to the given one.
enum MatchRelation : int {
    MatchEqual = 0,
    MatchNotEqual = 2,
    MatchGreater = 3,
    MatchGreaterOrEqual = 4,
    MatchLess = 5,
    MatchLessOrEqual = 6,
};

}  // namespace orq

/*
 * Holds the fixed table of run-name tokens and replaces them in a text with values that the
 * caller's function supplies.
 */
#include "kivstore/Objects/RunNameTokens.hpp"

#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {
// Not among the data-model names: the compare-to token is computed, never read.
const char* const kCompareToRun = "CompareToRun";
}  // namespace

const std::vector<RunNameTokens::Token>& RunNameTokens::table() {
    static const std::vector<Token> tokens = {
        {u"<run_index>", strings::RunIndex, false, Computed},
        {u"<baseline>", strings::BaselineRun, false, Computed},
        {u"<compare_to>", kCompareToRun, false, Computed},
        {u"<model_name>", strings::Model, true, UStringProperty},
        {u"<time_stamp>", strings::Date, false, DateProperty},
        {u"<sim_mode>", strings::SimMode, true, StringProperty},
    };
    return tokens;
}

std::u16string RunNameTokens::expand(std::u16string text, const ValueSource& valueOf) {
    // Table order matters: a value put in for an early token may itself hold a later one, which is
    // then expanded in its turn.
    for (const Token& token : table()) {
        std::u16string::size_type at = text.find(token.token);
        if (at == std::u16string::npos) continue;
        const std::u16string value = valueOf(token);
        // With "a<run_index>b" and the value "12", the 11 characters at index 1 become "12" and
        // the search resumes at index 3.
        while (at != std::u16string::npos) {
            text.replace(at, token.token.size(), value);
            at = text.find(token.token, at + value.size());
        }
    }
    return text;
}

}  // namespace kiv

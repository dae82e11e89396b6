#pragma once

#include <functional>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>

namespace kiv {

// The tokens a run-name template may hold, and their expansion. A run's
// stored name keeps its tokens; they are replaced each time the name is shown.
class KIV_EXPORT RunNameTokens {
public:
    // How a token's value is obtained.
    enum Kind {
        UStringProperty = 0,  // a UTF-16 text property
        StringProperty = 1,   // an 8-bit text property, shown as UTF-16
        DateProperty = 2,     // a real64 date in seconds, shown as local time text
        Computed = 3,         // worked out by name (run number, linked runs' names)
    };

    struct Token {
        std::u16string token;
        std::string property;
        bool inMetaData;  // read from the run's metadata object, else from the run
        Kind kind;
    };

    // The six tokens, in the order they are expanded.
    static const std::vector<Token>& table();

    // The text a token stands for in one run.
    using ValueSource = std::function<std::u16string(const Token&)>;

    // Replaces, token by token in table order, every occurrence of each token
    // that the text holds; the value of a token is asked for once, and only
    // when the token occurs. The search goes on after each inserted value, so
    // a value is never searched for its own token again.
    static std::u16string expand(std::u16string text, const ValueSource& valueOf);
};

}  // namespace kiv

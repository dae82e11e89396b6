#pragma once

#include <udunits2.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <vector>

namespace PNUnitSys::detail {

// The systems a named unit belongs to, as UnitSystem masks.
inline constexpr unsigned kSI = 1u;
inline constexpr unsigned kEnglish = 2u;

// Quantities the database converts between but the user does not.
enum class Kind { General, Torque };

struct NamedUnit {
    const char* text;  // UTF-8
    unsigned systems;
    Kind kind;
};

// The named units in table order (documented in UnitQueryClient.hpp).
const std::vector<NamedUnit>& namedUnits();

struct UnitFree {
    void operator()(ut_unit* u) const { ut_free(u); }
};
using UnitPtr = std::unique_ptr<ut_unit, UnitFree>;

// The process's one units database. Every call into the library goes through
// a Session, which holds the lock: the library's parser keeps global state.
class Database {
public:
    class Session {
    public:
        Session();
        // The parsed unit, or null when the text does not parse.
        UnitPtr parse(const std::string& utf8) const;
        // The parsed named unit of that index (never null).
        const ut_unit* named(std::size_t index) const;
        // The parsed unit, or UnknownUnit.
        UnitPtr require(const std::u16string& unit) const;

    private:
        std::unique_lock<std::mutex> lock_;
        Database& db_;
    };

    ~Database();

private:
    Database() = default;
    static Database& instance();
    // Reads the database on first use; throws DatabaseUnavailable when it
    // cannot (and again on every later call).
    void loadLocked();
    void mapAliasesLocked();

    std::mutex mutex_;
    bool tried_ = false;
    ut_system* system_ = nullptr;
    std::vector<UnitPtr> named_;
};

// True when a value in one unit converts to the other as a scale and an
// offset of the same quantity; call inside a Session.
bool sameDimension(const ut_unit* a, const ut_unit* b);

[[noreturn]] void raise(const textcatalog::MessageKey& key, std::vector<std::u16string> args);

}  // namespace PNUnitSys::detail

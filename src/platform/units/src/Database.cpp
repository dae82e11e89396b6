/*
 * Loads the udunits database once per process and answers parsing and convertibility questions
 * about it. Creating a Session takes the lock and triggers the load, which maps the aliases first
 * and then parses the named table, since that table uses alias texts such as "gpm". A failed load
 * is remembered and raised again for each later Session. Table positions are shared: entry i of
 * namedUnits() is parsed into entry i of named_.
 */
#include "Database.hpp"

#include <bedrock/core/except.hpp>
#include <intl/convert.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace PNUnitSys::detail {

// The order is visible to callers and also serves as the index for Session::named. Only N*m and
// lbf*ft are marked Torque: J has the same dimension as N*m, so convertibility alone could not
// keep them apart.
const std::vector<NamedUnit>& namedUnits() {
    constexpr unsigned kBoth = kSI | kEnglish;
    static const std::vector<NamedUnit> table = {
        {"m/s", kSI, Kind::General},       {"ft/s", kEnglish, Kind::General},
        {"N", kSI, Kind::General},         {"lbf", kEnglish, Kind::General},
        {"m", kSI, Kind::General},         {"ft", kEnglish, Kind::General},
        {"rad/s", kSI, Kind::General},     {"rpm", kEnglish, Kind::General},
        {"rad", kSI, Kind::General},       {"rev", kEnglish, Kind::General},
        {"N*m", kSI, Kind::Torque},        {"lbf*ft", kEnglish, Kind::Torque},
        {"Pa", kSI, Kind::General},        {"psi", kEnglish, Kind::General},
        {"m^3/s", kSI, Kind::General},     {"gpm", kEnglish, Kind::General},
        {"kg/s", kSI, Kind::General},      {"lbm/s", kEnglish, Kind::General},
        {"m^3", kSI, Kind::General},       {"gal", kEnglish, Kind::General},
        {"m^2/s", kSI, Kind::General},     {"cSt", kEnglish, Kind::General},
        {"K", kSI, Kind::General},         {"Fh", kEnglish, Kind::General},
        {"J", kSI, Kind::General},         {"Btu_IT", kEnglish, Kind::General},
        {"W", kSI, Kind::General},         {"Btu_IT/hr", kEnglish, Kind::General},
        {"J/kg", kSI, Kind::General},      {"Btu_IT/lbm", kEnglish, Kind::General},
        {"kg/m^3", kSI, Kind::General},    {"lbm/ft^3", kEnglish, Kind::General},
        {"rad/s^2", kSI, Kind::General},   {"rev/s^2", kEnglish, Kind::General},
        {"m^2", kSI, Kind::General},       {"in^2", kEnglish, Kind::General},
        {"m/s^2", kSI, Kind::General},     {"ft/s^2", kEnglish, Kind::General},
        {"km", kSI, Kind::General},        {"cm", kSI, Kind::General},
        {"mm", kSI, Kind::General},        {"\u00B5m", kSI, Kind::General},
        {"g", kSI, Kind::General},         {"kg", kSI, Kind::General},
        {"mg", kSI, Kind::General},        {"kN", kSI, Kind::General},
        {"mN", kSI, Kind::General},        {"MN", kSI, Kind::General},
        {"kPa", kSI, Kind::General},       {"MPa", kSI, Kind::General},
        {"hPa", kSI, Kind::General},       {"kW", kSI, Kind::General},
        {"MW", kSI, Kind::General},        {"mW", kSI, Kind::General},
        {"kJ", kSI, Kind::General},        {"MJ", kSI, Kind::General},
        {"s", kBoth, Kind::General},       {"ms", kBoth, Kind::General},
        {"\u00B5s", kBoth, Kind::General}, {"ns", kBoth, Kind::General},
        {"min", kBoth, Kind::General},     {"h", kBoth, Kind::General},
        {"deg", kBoth, Kind::General},     {"degC", kSI, Kind::General},
    };
    return table;
}

// Throws on every path, and callers depend on that: loadLocked would otherwise go on with a null
// system.
void raise(const textcatalog::MessageKey& key, std::vector<std::u16string> args) {
    std::vector<textcatalog::MsgArg> margs(args.begin(), args.end());
    throw bedrock::core::except::Exception(textcatalog::BaseMsgID(key, std::move(margs)));
}

// Built on first use; the language makes that initialization safe when several threads arrive
// together.
Database& Database::instance() {
    static Database db;
    return db;
}

Database::~Database() {
    named_.clear();
    if (system_ != nullptr) ut_free_system(system_);
}

// Needs the mutex held, which Session sees to. The first call decides the outcome for the process,
// and a failure is not retried.
void Database::loadLocked() {
    if (tried_) {
        if (system_ == nullptr) raise(msgid::units::DatabaseUnavailable, {});
        return;
    }
    tried_ = true;
    // The library reports through a process-wide handler; failures reach us
    // as null results and ut_get_status.
    ut_set_error_message_handler(ut_ignore);
    // A null path makes the library look for its database in its default place.
    system_ = ut_read_xml(nullptr);
    if (system_ == nullptr) raise(msgid::units::DatabaseUnavailable, {});
    mapAliasesLocked();
    for (const auto& n : namedUnits()) {
        // Parsed as UTF-8 because the micro sign in "µm" and "µs" is not ASCII.
        UnitPtr u(ut_parse(system_, n.text, UT_UTF8));
        if (!u) {
            // A named unit that does not parse would make every answer wrong.
            ut_free_system(system_);
            // A null system with tried_ set is how later calls recognize the failed load.
            system_ = nullptr;
            named_.clear();
            raise(msgid::units::DatabaseUnavailable, {});
        }
        named_.push_back(std::move(u));
    }
}

void Database::mapAliasesLocked() {
    struct Alias {
        const char* symbol;
        const char* definition;
    };
    // In order: gpm is defined through the gal mapped before it.
    static const Alias aliases[] = {
        {"lbm", "lb"},       {"rev", "revolution"}, {"Btu_IT", "1055.05585262 J"}, {"Fh", "degF"},
        {"gal", "231 in^3"}, {"gpm", "gal/min"},    {"deg", "arc_degree"},
    };
    for (const auto& a : aliases) {
        UnitPtr u(ut_parse(system_, a.definition, UT_ASCII));
        // The database's own meaning of the text (the name gal is the galileo)
        // gives way; names are looked up before symbols.
        ut_unmap_name_to_unit(system_, a.symbol, UT_ASCII);
        ut_unmap_symbol_to_unit(system_, a.symbol, UT_ASCII);
        // A definition that does not parse leaves its alias unmapped; the fault then surfaces when
        // loadLocked parses a named unit that uses it.
        if (u) ut_map_symbol_to_unit(a.symbol, UT_ASCII, u.get());
    }
}

// The lock is held for the session's whole life. If loading throws, the lock already taken is
// released as the constructor unwinds.
Database::Session::Session() : lock_(instance().mutex_), db_(instance()) { db_.loadLocked(); }

// Gives null for a text the library cannot parse; require turns that into an exception.
UnitPtr Database::Session::parse(const std::string& utf8) const {
    return UnitPtr(ut_parse(db_.system_, utf8.c_str(), UT_UTF8));
}

// The unit stays owned by the database, so the caller must not free it. An index past the table
// throws std::out_of_range.
const ut_unit* Database::Session::named(std::size_t index) const { return db_.named_.at(index).get(); }

UnitPtr Database::Session::require(const std::u16string& unit) const {
    // Empty text is refused before parsing because the library reads it as the dimensionless unit
    // one.
    UnitPtr u = unit.empty() ? nullptr : parse(intl::to_string(unit));
    if (!u) raise(msgid::units::UnknownUnit, {unit});
    return u;
}

bool sameDimension(const ut_unit* a, const ut_unit* b) {
    if (ut_are_convertible(a, b) == 0) return false;
    // The database also converts a unit into its reciprocal (s and Hz); a
    // quotient that is a plain number rules that out. A quotient the database
    // refuses (logarithmic units) counts as the same dimension, so that the
    // caller's affine check names the fault.
    const UnitPtr q(ut_divide(a, b));
    if (!q) return true;
    // For km and m the quotient is the plain number 1000, giving true; for s and Hz it is s^2,
    // which does not convert to one, giving false.
    return ut_are_convertible(q.get(), ut_get_dimensionless_unit_one(ut_get_system(a))) != 0;
}

}  // namespace PNUnitSys::detail

#pragma once

#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

// Message ids of the SQL layer (component "rowvault:rvfile").
namespace rowvault::rvfile {

inline constexpr const char* Component = msgid::rvfile::component;

// The database file is corrupt or is not a database: (location, SQLite's text).
class KIV_EXPORT Corrupt : public textcatalog::BaseMsgID {
public:
    Corrupt(textcatalog::MsgArg location = {}, textcatalog::MsgArg detail = {})
        : BaseMsgID(msgid::rvfile::Corrupt, {std::move(location), std::move(detail)}) {}
};

// The database is locked by another connection: (what, SQLite's text).
class KIV_EXPORT Locked : public textcatalog::BaseMsgID {
public:
    Locked(textcatalog::MsgArg what = {}, textcatalog::MsgArg detail = {})
        : BaseMsgID(msgid::rvfile::Locked, {std::move(what), std::move(detail)}) {}
};

// The database cannot be opened or created: (location, SQLite's text).
class KIV_EXPORT CannotOpen : public textcatalog::BaseMsgID {
public:
    CannotOpen(textcatalog::MsgArg location = {}, textcatalog::MsgArg detail = {})
        : BaseMsgID(msgid::rvfile::CannotOpen, {std::move(location), std::move(detail)}) {}
};

// Any other SQL failure: (SQLite's result code name, SQLite's text).
class KIV_EXPORT SqlFailure : public textcatalog::BaseMsgID {
public:
    SqlFailure(textcatalog::MsgArg code = {}, textcatalog::MsgArg detail = {})
        : BaseMsgID(msgid::rvfile::SqlFailure, {std::move(code), std::move(detail)}) {}
};

}  // namespace rowvault::rvfile

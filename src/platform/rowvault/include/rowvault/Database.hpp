#pragma once

#include <string>

#include <kivexport/Export.hpp>

namespace rowvault {

namespace detail {
class Connection;
}

// The SQL handle of a repository connection, for statements that are not
// object operations (pragmas, "VACUUM"). Failures are thrown as
// pndiag::except::ExceptionWithCauses with the ids of rowvault/rvfile.hpp.
class KIV_EXPORT Database {
public:
    explicit Database(detail::Connection& connection) : connection_(&connection) {}

    // Runs one SQL statement (text fixed by the caller, never built from
    // outside input), stepping it to its end. keepPrepared keeps the prepared
    // statement for the next call with the same text.
    void executeStatement(const std::string& sql, bool keepPrepared = false);

    // The current value of a pragma ("PRAGMA <name>") as text: the first
    // column of its first row, empty when it gives none. Only a name of
    // letters, digits and '_' is accepted (else "SqlFailure"), so no outside
    // text reaches the statement.
    std::string pragmaValue(const std::string& name);

    // Reads every page of the database ("PRAGMA quick_check"); a database
    // that does not pass is reported as "Corrupt" with the first problem
    // found. Its cost grows with the file's size.
    void quickCheck();

    // Copies the database as this connection sees it, committed pages of
    // every journal included, into a new file at path (UTF-8); a file there
    // and its journals are removed first. SQLite's online backup, page by
    // page, so a file another connection writes is never copied byte for
    // byte.
    void copyTo(const std::string& path);

    detail::Connection& connection() const { return *connection_; }

private:
    detail::Connection* connection_;
};

}  // namespace rowvault

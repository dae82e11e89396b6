#include <rowvault/Connection.hpp>
#include <rowvault/Database.hpp>

#include <sqlite3.h>

#include <cctype>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Utf.hpp>
#include <rowvault/rvfile.hpp>

namespace rowvault {

void Database::executeStatement(const std::string& sql, bool keepPrepared) {
    connection_->execute(sql, keepPrepared);
}

std::string Database::pragmaValue(const std::string& name) {
    bool valid = !name.empty() && name.size() <= 64;
    for (char c : name) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!valid) {
        throw pndiag::except::ExceptionWithCauses(rvfile::SqlFailure("invalid pragma name", name),
                                                  utf::toUtf16("invalid pragma name: " + name));
    }
    sqlite3_stmt* statement = connection_->prepare("PRAGMA " + name, false);
    std::string value;
    try {
        if (connection_->step(statement)) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            if (text) value = reinterpret_cast<const char*>(text);
        }
    } catch (...) {
        connection_->finalize(statement);
        throw;
    }
    connection_->finalize(statement);
    return value;
}

void Database::quickCheck() {
    const std::string result = pragmaValue("quick_check");
    if (result != "ok") detail::throwSqliteError(SQLITE_CORRUPT, "quick_check: " + result, connection_->location());
}

}  // namespace rowvault

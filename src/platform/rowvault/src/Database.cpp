#include <rowvault/Connection.hpp>
#include <rowvault/Database.hpp>

namespace rowvault {

void Database::executeStatement(const std::string& sql, bool keepPrepared) {
    connection_->execute(sql, keepPrepared);
}

}  // namespace rowvault

#include <rowvault/Database.hpp>

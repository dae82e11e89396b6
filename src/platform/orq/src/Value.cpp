#include <orq/Value.hpp>

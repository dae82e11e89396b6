/*
 * Takes the file layer's temporary path and converts it to text.
 */
#include <hk/hkTmpnam.hpp>

#include <fsys/operations.hpp>
#include <intl/convert.hpp>

std::string hkTmpnam() { return intl::to_string(fsys::tmpnam()); }

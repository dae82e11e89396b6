#pragma once

#include <intl/IntlException.hpp>
#include <intl/MessageCatalog.hpp>
#include <intl/QvLocale.hpp>
#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <intl/convert.hpp>
#include <intl/facet.hpp>

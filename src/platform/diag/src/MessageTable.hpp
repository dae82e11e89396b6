#pragma once

#include <cstddef>

#include <textcatalog/Catalogue.hpp>

namespace textcatalog::detail {

// The English texts, one row per (component, id).
extern const CatalogueEntry kMessageTable[];
extern const std::size_t kMessageTableSize;

}  // namespace textcatalog::detail

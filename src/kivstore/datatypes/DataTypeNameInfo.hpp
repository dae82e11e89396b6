#pragma once

#include <cstddef>
#include <string>

#include <fxp/sclDataTypeProp.hpp>

#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

// One lookup in the type-name table: a name as users, host code and stored
// rows spell it, turned into a built-in id and an element size.
class DataTypeNameInfo {
public:
    // The name is kept with its ASCII letters lower-cased; the descriptor is
    // borrowed and may be null.
    DataTypeNameInfo(const std::string& name, const sclDataTypeProp* props, bool exact);

    // Fills size and id from the first table entry that matches.
    void resolve();
    void getSizeAndId(std::size_t& size, builtInDTypeId& id) const;

private:
    bool matches(const char* entry) const;

    std::string m_name;
    const sclDataTypeProp* m_props;
    bool m_exact;
    std::size_t m_size = 0;
    builtInDTypeId m_id = Null;
};

}  // namespace kiv

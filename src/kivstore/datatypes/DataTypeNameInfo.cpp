/*
 * Maps a type name to an id and a byte size by walking an ordered table of lower-case texts,
 * comparing either the whole name or a fragment of it. The constructor only stores the lowered
 * name, the descriptor pointer and the mode; resolve does the search, so it must run before
 * getSizeAndId is read. The descriptor is not copied and has to stay alive until resolve has
 * finished.
 */
#include "kivstore/datatypes/DataTypeNameInfo.hpp"

namespace kiv {

namespace {

// A null second text means there is only one spelling. The size member is read only under the
// Fixed rule. Texts must be lower case, because the name is lowered before it is compared.
struct TableEntry {
    const char* texts[2];
    builtInDTypeId id;
    enum SizeRule { Fixed, Descriptor, HalfSize } sizeRule;
    std::size_t size;
};

// Tested in this order; the first match wins.
const TableEntry kTable[] = {
    {{"double", nullptr}, Double, TableEntry::Fixed, 8},
    {{"single", nullptr}, Single, TableEntry::Fixed, 4},
    {{"float", nullptr}, Single, TableEntry::Fixed, 4},
    {{"int8", nullptr}, Int8, TableEntry::Fixed, 1},
    {{"uint8", nullptr}, UInt8, TableEntry::Fixed, 1},
    {{"int16", nullptr}, Int16, TableEntry::Fixed, 2},
    {{"uint16", nullptr}, UInt16, TableEntry::Fixed, 2},
    {{"int32", nullptr}, Int32, TableEntry::Fixed, 4},
    {{"uint32", nullptr}, UInt32, TableEntry::Fixed, 4},
    {{"int64", nullptr}, Int64, TableEntry::Fixed, 8},
    {{"uint64", nullptr}, UInt64, TableEntry::Fixed, 8},
    {{"boolean", nullptr}, Boolean, TableEntry::Fixed, 1},
    {{"logical", nullptr}, Boolean, TableEntry::Fixed, 1},
    // Enumerations are stored as their integer values.
    {{"enumeration", nullptr}, Int32, TableEntry::Fixed, 4},
    {{"pelorin.intenumtype", nullptr}, Int32, TableEntry::Fixed, 4},
    {{"fxp_unspecified_scaling", "fixedpointunspecifiedscaling"}, FixedPoint, TableEntry::Descriptor, 0},
    {{"fxp_binary_point_scaling", "fixedpointbinarypointscaling"}, FixedPoint, TableEntry::Descriptor, 0},
    {{"fxp_slope_bias_scaling", "fixedpointslopebiasscaling"}, FixedPoint, TableEntry::Descriptor, 0},
    {{"half", nullptr}, FixedPoint, TableEntry::HalfSize, 0},
    {{"pointer", nullptr}, Pointer, TableEntry::Fixed, 8},
    {{"string", nullptr}, String, TableEntry::Fixed, 4},
};

// Only ASCII letters change, whatever the locale; bytes of other characters pass through as they
// are.
std::string asciiLower(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

DataTypeNameInfo::DataTypeNameInfo(const std::string& name, const sclDataTypeProp* props, bool exact)
    : m_name(asciiLower(name)), m_props(props), m_exact(exact) {}

bool DataTypeNameInfo::matches(const char* entry) const {
    if (m_exact) return m_name == entry;
    // "int8" must not match inside "uint8".
    return m_name.find(entry) != std::string::npos && m_name.find(std::string("u") + entry) == std::string::npos;
}

// Table order decides, not the position in the name: without exact matching, "int32_or_double"
// gives Double because that entry is tested first.
void DataTypeNameInfo::resolve() {
    for (const TableEntry& e : kTable) {
        if (!matches(e.texts[0]) && !(e.texts[1] && matches(e.texts[1]))) continue;
        m_id = e.id;
        switch (e.sizeRule) {
            case TableEntry::Fixed: m_size = e.size; break;
            case TableEntry::Descriptor: m_size = m_props ? sclDataTypeProp_GetSize(m_props) : 4; break;
            case TableEntry::HalfSize: {
                // The half size comes from this fixed descriptor, so one passed by the caller has
                // no influence on it.
                const sclDataTypeProp half{SCL_MODE_HALF, 1, 16, 5, 0, 1.0, 0.0, 0};
                m_size = sclDataTypeProp_GetSize(&half);
                break;
            }
        }
        return;
    }
    // This fragment test applies in exact mode too: "fixdef(1,16,4)" gives FixedPoint, with 4
    // bytes when there is no descriptor. Without exact matching, "fixdef('double')" has already
    // matched Double above.
    if (m_name.find("fixdef") != std::string::npos) {
        m_id = FixedPoint;
        m_size = m_props ? sclDataTypeProp_GetSize(m_props) : 4;
        return;
    }
    m_id = Null;
    m_size = 0;
}

void DataTypeNameInfo::getSizeAndId(std::size_t& size, builtInDTypeId& id) const {
    size = m_size;
    id = m_id;
}

}  // namespace kiv

#pragma once

#include <memory>
#include <string>

#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace kiv {

// The MD5 digest of one host value, walked into cells, struct fields, string
// objects and the properties of class objects. Two values count as the same
// exactly when their texts are equal; a value the walk fails on has no
// checksum (the empty text).
class KIV_EXPORT Checksum {
public:
    explicit Checksum(const hxArray_tag* value);
    Checksum(const Checksum& other);
    Checksum& operator=(const Checksum&) = delete;
    ~Checksum();

    // The four digest words as unsigned decimals joined by "-"; empty when
    // there is no digest.
    std::string getString() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv

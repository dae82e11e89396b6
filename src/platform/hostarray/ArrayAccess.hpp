#pragma once
// Internal access to the representation of hxArray_tag for the layer's own
// translation units.

#include "hostarray/hx.hpp"

namespace hostarray {
namespace detail {

struct ArrayAccess {
    static hxArray* make(hxClassID classId) {
        auto* a = new hxArray_tag();
        a->classId_ = classId;
        return a;
    }
    static void free(hxArray* a) noexcept { delete a; }

    // The hx API takes const arrays for reading yet hands out writable data
    // pointers, as the host does; this is the one place that drops the const.
    static hxArray_tag& rep(const hxArray* a) { return *const_cast<hxArray*>(a); }

    static hxClassID& classId(const hxArray* a) { return rep(a).classId_; }
    static bool& complex(const hxArray* a) { return rep(a).complex_; }
    static bool& sparse(const hxArray* a) { return rep(a).sparse_; }
    static int& scope(const hxArray* a) { return rep(a).scope_; }
    static hxArray*& owner(const hxArray* a) { return rep(a).owner_; }
    static std::vector<hxSize>& dims(const hxArray* a) { return rep(a).dims_; }
    static std::unique_ptr<unsigned char[]>& data(const hxArray* a) { return rep(a).data_; }
    static std::size_t& dataBytes(const hxArray* a) { return rep(a).dataBytes_; }
    static hxSize& nzmax(const hxArray* a) { return rep(a).nzmax_; }
    static std::vector<hxIndex>& ir(const hxArray* a) { return rep(a).ir_; }
    static std::vector<hxIndex>& jc(const hxArray* a) { return rep(a).jc_; }
    static std::vector<hxArray*>& slots(const hxArray* a) { return rep(a).slots_; }
    static std::vector<std::string>& fieldNames(const hxArray* a) { return rep(a).fieldNames_; }
    static std::string& className(const hxArray* a) { return rep(a).className_; }
    static std::vector<std::shared_ptr<void>>& payloads(const hxArray* a) { return rep(a).payloads_; }
    static std::vector<std::vector<std::pair<std::string, hxArray*>>>& properties(const hxArray* a) {
        return rep(a).properties_;
    }
};

}  // namespace detail
}  // namespace hostarray

/*
 * Makes a read-only ConstValue from a Value by visiting what it holds: the template passes an
 * alternative through, and the overloads below it treat array pointers and BlobSize apart.
 */
#include <orq/Value.hpp>

namespace orq {

namespace {

struct ToConst : boost::static_visitor<ConstValueVariant> {
    template <class T>
    ConstValueVariant operator()(const T& v) const {
        return ConstValueVariant(v);
    }
    ConstValueVariant operator()(hxArray_tag* a) const {
        return ConstValueVariant(static_cast<const hxArray_tag*>(a));
    }
    // A BlobSize arrives as NoValue.
    ConstValueVariant operator()(const BlobSize&) const { return ConstValueVariant(NoValue()); }
};

}  // namespace

ConstValue::ConstValue(const Value& v) : ConstValueVariant(boost::apply_visitor(ToConst(), v)) {}

}  // namespace orq

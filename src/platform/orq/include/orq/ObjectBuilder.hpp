#pragma once

#include <memory>

#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/detail/ValueRef.hpp>

namespace orq {

class Repository;

namespace detail {
class WriterImpl;
}

// Makes objects of one class from bound variables: bind each property once,
// then every createObject() reads the variables' current values and stores one
// object (one prepared INSERT); unbound properties take the schema defaults.
class KIV_EXPORT ObjectBuilder {
public:
    ObjectBuilder(const ClassHandle& cls, Repository& repository);
    ~ObjectBuilder();
    ObjectBuilder(const ObjectBuilder&) = delete;
    ObjectBuilder& operator=(const ObjectBuilder&) = delete;

    // Binds (or rebinds) the property to the variable; the variable must stay
    // alive while bound.
    template <class T, detail::EnableSource<T> = 0>
    void setPropertyValueSource(const PropertyHandle& property, const T* source) {
        bind(property, detail::sourceRef(source));
    }
    void clearPropertyValueSource(const PropertyHandle& property);
    void clearPropertyValueSources();

    ObjectHandle createObject();

    const ClassHandle& getClass() const;

private:
    void bind(const PropertyHandle& property, detail::ValueRef source);
    std::unique_ptr<detail::WriterImpl> impl_;
};

}  // namespace orq

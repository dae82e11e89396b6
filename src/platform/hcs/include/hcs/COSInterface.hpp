#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include <kivexport/Export.hpp>

namespace hcs {

class COSClass;
class COSEnum;
class COSIterator;
class COSObject;
class COSPropT;

// What an interface stands for.
enum class COSInterfaceKind { Object, Class, Property, EnumMember };

// Common base of what the class system hands out by counted reference:
// objects, classes, property descriptions and enumeration members. An
// interface is deleted (through its virtual destructor, so a class-specific
// operator delete applies) when the last COSInterfacePtr lets go of it.
class KIV_EXPORT COSInterface {
public:
    virtual ~COSInterface();

    COSInterface(const COSInterface&) = delete;
    COSInterface& operator=(const COSInterface&) = delete;

    COSInterfaceKind getKind() const { return kind_; }

    // The class of an object or of an enumeration member; null otherwise.
    virtual COSClass* getClass() const { return nullptr; }
    // The instance data the object's class description made for it; null for
    // anything but an object of a class with instance data.
    virtual void* getInstanceData() const { return nullptr; }
    // The properties attached to this object itself (beyond those its class
    // declares), in the order they were added. Empty for anything else.
    virtual COSIterator getPropertyIterator() const;
    // True for a handle object that was deleted: it has no data any more and
    // its properties can no longer be read.
    virtual bool isDeleted() const { return false; }

    void addRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept;
    long useCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

protected:
    explicit COSInterface(COSInterfaceKind kind) : kind_(kind) {}

private:
    const COSInterfaceKind kind_;
    mutable std::atomic<long> refs_{0};
};

// A counted reference to an interface; null when empty.
class COSInterfacePtr {
public:
    COSInterfacePtr() = default;
    COSInterfacePtr(std::nullptr_t) {}
    // Takes a new reference on p (which may be a fresh interface with no
    // reference yet).
    explicit COSInterfacePtr(COSInterface* p) : p_(p) {
        if (p_) p_->addRef();
    }
    COSInterfacePtr(const COSInterfacePtr& o) : p_(o.p_) {
        if (p_) p_->addRef();
    }
    COSInterfacePtr(COSInterfacePtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    COSInterfacePtr& operator=(COSInterfacePtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~COSInterfacePtr() {
        if (p_) p_->release();
    }

    COSInterface* get() const { return p_; }
    COSInterface* operator->() const { return p_; }
    COSInterface& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { COSInterfacePtr().swap(*this); }
    void swap(COSInterfacePtr& o) noexcept { std::swap(p_, o.p_); }

    friend bool operator==(const COSInterfacePtr& a, const COSInterfacePtr& b) { return a.p_ == b.p_; }
    friend bool operator!=(const COSInterfacePtr& a, const COSInterfacePtr& b) { return a.p_ != b.p_; }

private:
    COSInterface* p_ = nullptr;
};

// Views of an interface by kind; null when it is of another kind (or null).
KIV_EXPORT COSClass* cosiToClass(COSInterface* i);
KIV_EXPORT COSEnum* cosiToEnum(COSInterface* i);
KIV_EXPORT COSPropT* cosiToProp(COSInterface* i);
KIV_EXPORT COSObject* cosiToObject(COSInterface* i);
inline COSClass* cosiToClass(const COSInterfacePtr& i) { return cosiToClass(i.get()); }
inline COSEnum* cosiToEnum(const COSInterfacePtr& i) { return cosiToEnum(i.get()); }
inline COSPropT* cosiToProp(const COSInterfacePtr& i) { return cosiToProp(i.get()); }
inline COSObject* cosiToObject(const COSInterfacePtr& i) { return cosiToObject(i.get()); }

}  // namespace hcs

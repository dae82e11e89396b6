/*
 * Implements the handle of a stored object as a thin front that passes property access, child
 * links and bulk updates to the manager it refers to. A handle consists of two blocks, itself and
 * its private part, which are taken from thread-local free lists when those have one and go back
 * to the lists of the thread that destroys it. A bulk update is opened, filled and committed
 * through one handle, and the destructor drops an update that is still open. Removing an object
 * also deletes its directory row, within the same transaction.
 */
#include "kivstore/ObjectManager/ObjectRef.hpp"

#include <utility>

#include "kivstore/ObjectManager/ObjectApiState.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

// Has its own operator new and delete, so std::make_unique and the unique_ptr in ObjectRef use the
// block lists without further arrangement.
class ObjectRef::ObjectRefImpl {
public:
    ObjectRefImpl(std::int32_t id, orq::ObjectHandle object, orq::ClassHandle cls, const std::string& className,
                  ObjectManager& manager)
        : m_objectID(id), m_object(object), m_class(cls), m_className(className), m_manager(manager) {}

    // The id given at construction, or 0 from the constructor that takes none. getObjectID and
    // isNull ask m_object instead, so this field does not decide what they report.
    std::int32_t m_objectID;
    orq::ObjectHandle m_object;
    orq::ClassHandle m_class;
    std::string m_className;
    // A plain reference that keeps nothing alive: the manager must outlive its handles.
    ObjectManager& m_manager;
    ObjectApiState* m_bulkUpdateOwner = nullptr;

    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
};

// Query results make and drop handles by the thousand, and the general
// allocator keeps only a few freed blocks of a size per thread. Freed handle
// blocks are kept on lists of the freeing thread for the next handles made
// there. Every block is a block of the general allocator, so a handle may
// be freed on another thread than the one that made it.
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Reused blocks would hide a use of a freed handle from the address sanitizer.
constexpr std::size_t kMaxCachedBlocks = 0;
#else
// The limit holds per list and per thread, so one thread keeps at most 16384 handle blocks and as
// many blocks for the private parts.
constexpr std::size_t kMaxCachedBlocks = 16384;
#endif

// The link is written into the freed block itself, so the list needs no memory of its own. A block
// must therefore have room for a pointer, which an ObjectRef provides through its single
// unique_ptr.
struct FreeBlock {
    FreeBlock* next;
};

// A last-in, first-out stack: after pushing A and then B, count is 2 and pop returns B. It needs
// no lock because its instances are in thread-local storage.
struct FreeList {
    FreeBlock* head;
    std::size_t count;

    // The list must not be empty, as head is followed unchecked; both callers test it first. The
    // link is read before the block is handed out or freed, because it is gone after that.
    void* pop() {
        FreeBlock* block = head;
        head = block->next;
        --count;
        return block;
    }
    void push(void* block) {
        FreeBlock* freed = static_cast<FreeBlock*>(block);
        freed->next = head;
        head = freed;
        ++count;
    }
    void drain() {
        while (head) ::operator delete(pop());
    }
};

// Trivially destructible: it stays usable after the thread's drain, and
// handles freed later go straight back to the general allocator.
struct ThreadBlocks {
    // The two classes have separate lists because a list must hold blocks of one size:
    // allocateBlock hands out the head without measuring it.
    FreeList handles;
    FreeList impls;
    bool draining;
    bool drainRegistered;
};

// The constant initial values let a thread use the lists without any constructor having run.
thread_local ThreadBlocks t_blocks{{nullptr, 0}, {nullptr, 0}, false, false};

struct ThreadBlocksDrain {
    // The flag is set before the lists are emptied, so a handle destroyed later during thread exit
    // is not put on a list that has already had its drain.
    ~ThreadBlocksDrain() {
        t_blocks.draining = true;
        t_blocks.handles.drain();
        t_blocks.impls.drain();
    }
};

thread_local ThreadBlocksDrain t_drain;

// The member pointer picks the list, and blockSize is the size of the blocks on it. An empty list,
// or a request of another size such as one for a derived class, goes to the general allocator.
void* allocateBlock(FreeList ThreadBlocks::*list, std::size_t blockSize, std::size_t size) {
    FreeList& free = t_blocks.*list;
    if (size == blockSize && free.head) return free.pop();
    return ::operator new(size);
}

// Files the block under the thread that frees it: a block made on thread A and freed on thread B
// joins B's list and counts toward B's limit.
void releaseBlock(FreeList ThreadBlocks::*list, std::size_t blockSize, void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    ThreadBlocks& blocks = t_blocks;
    FreeList& free = blocks.*list;
    // A block of another size must stay off the list, where allocateBlock would later hand it out
    // as blockSize bytes. With a limit of 0 the last test holds for any count, so nothing is kept.
    if (size != blockSize || blocks.draining || free.count >= kMaxCachedBlocks) {
        ::operator delete(block);
        return;
    }
    // Registration waits for the first block that will really be kept, so a thread that keeps none
    // sets up no drain.
    if (!blocks.drainRegistered) {
        // The drain object exists, and so runs at thread exit, once used.
        (void)&t_drain;
        blocks.drainRegistered = true;
    }
    free.push(block);
}

}  // namespace

void* ObjectRef::ObjectRefImpl::operator new(std::size_t size) {
    return allocateBlock(&ThreadBlocks::impls, sizeof(ObjectRefImpl), size);
}

void ObjectRef::ObjectRefImpl::operator delete(void* block, std::size_t size) noexcept {
    releaseBlock(&ThreadBlocks::impls, sizeof(ObjectRefImpl), block, size);
}

void* ObjectRef::operator new(std::size_t size) { return allocateBlock(&ThreadBlocks::handles, sizeof(ObjectRef), size); }

void ObjectRef::operator delete(void* block, std::size_t size) noexcept {
    releaseBlock(&ThreadBlocks::handles, sizeof(ObjectRef), block, size);
}

ObjectRef::ObjectRef(std::int32_t id, orq::ObjectHandle object, orq::ClassHandle cls, const std::string& className,
                     ObjectManager& manager)
    : m_pImpl(std::make_unique<ObjectRefImpl>(id, object, cls, className, manager)) {}

ObjectRef::ObjectRef(orq::ObjectHandle object, orq::ClassHandle cls, const std::string& className,
                     ObjectManager& manager)
    : m_pImpl(std::make_unique<ObjectRefImpl>(0, object, cls, className, manager)) {}

// The private part is destroyed after this body, so the handle's state is still intact while the
// owner drops the update.
ObjectRef::~ObjectRef() {
    if (m_pImpl->m_bulkUpdateOwner) m_pImpl->m_bulkUpdateOwner->dropBulkPropertyUpdate(this);
}

void ObjectRef::setBulkUpdateOwner(ObjectApiState* owner) { m_pImpl->m_bulkUpdateOwner = owner; }

std::int32_t ObjectRef::getObjectID() { return m_pImpl->m_object.getID(); }

// An id of 0 in the store handle marks a handle that names no object.
bool ObjectRef::isNull() const { return m_pImpl->m_object.getID() == 0; }

orq::ObjectHandle ObjectRef::getObjRef() const { return m_pImpl->m_object; }

orq::ObjectHandle ObjectRef::getObjRef(std::int32_t id, const orq::ClassHandle& cls) {
    return m_pImpl->m_manager.getObjectRef(id, cls);
}

orq::ClassHandle ObjectRef::getClassRef() { return m_pImpl->m_class; }

std::string ObjectRef::getObjectType() { return m_pImpl->m_className; }

ObjectManager* ObjectRef::getObjectManager() { return &m_pImpl->m_manager; }

// Every getter starts from zero or empty: a read the store leaves untouched
// must not hand back an indeterminate value.
namespace {

// The type of value selects the manager's getProperty overload, so T must be a type the manager
// can read into.
template <class T>
T readTyped(ObjectManager& manager, ObjectRef& ref, const std::string& name) {
    T value{};
    manager.getProperty(ref, name, value);
    return value;
}

}  // namespace

std::int32_t ObjectRef::getPropertyInt32(const std::string& name) {
    return readTyped<std::int32_t>(m_pImpl->m_manager, *this, name);
}

std::int64_t ObjectRef::getPropertyInt64(const std::string& name) {
    return readTyped<std::int64_t>(m_pImpl->m_manager, *this, name);
}

double ObjectRef::getPropertyReal64(const std::string& name) {
    return readTyped<double>(m_pImpl->m_manager, *this, name);
}

std::uint8_t ObjectRef::getPropertyUInt8(const std::string& name) {
    return readTyped<std::uint8_t>(m_pImpl->m_manager, *this, name);
}

std::uint32_t ObjectRef::getPropertyUInt32(const std::string& name) {
    return readTyped<std::uint32_t>(m_pImpl->m_manager, *this, name);
}

std::uint64_t ObjectRef::getPropertyUInt64(const std::string& name) {
    return readTyped<std::uint64_t>(m_pImpl->m_manager, *this, name);
}

std::string ObjectRef::getPropertyStdString(const std::string& name) {
    return readTyped<std::string>(m_pImpl->m_manager, *this, name);
}

std::u16string ObjectRef::getPropertyUString(const std::string& name) {
    return readTyped<std::u16string>(m_pImpl->m_manager, *this, name);
}

void ObjectRef::getProperty(const std::string& name, orq::Value& value) {
    m_pImpl->m_manager.getProperty(*this, name, value);
}

// The caller supplies the memory: capacity says how much buffer can take, and size is an output.
void ObjectRef::getProperty(const std::string& name, std::int32_t capacity, void* buffer, std::int32_t& size) {
    m_pImpl->m_manager.getProperty(*this, name, capacity, buffer, size);
}

// Reads in two steps: the BlobSize overload gives the length, then the bytes go straight into out.
// A blob of 10 bytes resizes out to 10 and passes 10 as the capacity. Earlier content of out is
// replaced.
void ObjectRef::getPropertyBlob(const std::string& name, std::vector<char>& out) {
    orq::BlobSize blobSize;
    m_pImpl->m_manager.getProperty(*this, name, blobSize);
    out.resize(blobSize.size);
    // An empty blob is finished here, since data() of an empty vector need not point to any
    // storage.
    if (out.empty()) return;
    std::int32_t delivered = 0;
    m_pImpl->m_manager.getProperty(*this, name, static_cast<std::int32_t>(out.size()), out.data(), delivered);
}

void ObjectRef::getPropertyObject(const std::string& name, std::unique_ptr<ObjectRef>& out,
                                  const std::string& className) {
    m_pImpl->m_manager.getPropertyObject(*this, name, out, className);
}

void ObjectRef::setProperty(const std::string& name, const orq::ConstValue& value) {
    m_pImpl->m_manager.setProperty(*this, name, value);
}

void ObjectRef::setPropertyInt32(const std::string& name, std::int32_t value) {
    m_pImpl->m_manager.setPropertyInt32(*this, name, value);
}

void ObjectRef::setPropertyInt64(const std::string& name, std::int64_t value) {
    m_pImpl->m_manager.setPropertyInt64(*this, name, value);
}

void ObjectRef::setPropertyReal64(const std::string& name, double value) {
    m_pImpl->m_manager.setPropertyReal64(*this, name, value);
}

void ObjectRef::setPropertyStdString(const std::string& name, const std::string& value) {
    m_pImpl->m_manager.setPropertyStdString(*this, name, value);
}

void ObjectRef::setPropertyUString(const std::string& name, const std::u16string& value) {
    m_pImpl->m_manager.setPropertyUString(*this, name, value);
}

void ObjectRef::setPropertyConstBlob(const std::string& name, const orq::BlobView& value) {
    m_pImpl->m_manager.setPropertyConstBlob(*this, name, value);
}

void ObjectRef::setPropertyObject(const std::string& name, ObjectRef& target) {
    m_pImpl->m_manager.setPropertyObject(*this, name, target);
}

void ObjectRef::beginBulkPropertyUpdate() { m_pImpl->m_manager.beginBulkPropertyUpdate(this); }

// The pointer's type selects the overload. A bare nullptr fits all seven equally and does not
// compile, so a null value has to be passed as a typed pointer.
void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const std::int32_t* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const std::int64_t* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const double* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const std::string* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const std::u16string* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const orq::BlobView* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::setPropertyWithBulkSupport(const std::string& name, const orq::ObjectHandle* value) {
    m_pImpl->m_manager.setPropertyWithBulkSupport(this, name, value);
}

void ObjectRef::commitBulkPropertyUpdate() { m_pImpl->m_manager.commitBulkPropertyUpdate(this); }

// This handle is the parent: the manager takes the parent first and the child second, as in the
// two calls that follow.
void ObjectRef::addChild(ObjectRef& child) { m_pImpl->m_manager.addChild(*this, child); }

void ObjectRef::removeChild(ObjectRef& child) { m_pImpl->m_manager.removeChild(*this, child); }

bool ObjectRef::isChild(ObjectRef& other) { return m_pImpl->m_manager.isChild(*this, other); }

// Calls the findObjects overload that takes a parent object first, not the one that searches a
// whole class.
void ObjectRef::getChildren(const std::string& className, const std::vector<FindConstraint>& constraints,
                            boost::ptr_vector<ObjectRef>& out) {
    m_pImpl->m_manager.findObjects(*this, className, constraints, out);
}

void ObjectRef::removeObject() {
    ObjectManager& manager = m_pImpl->m_manager;
    manager.runSafeTransaction([this, &manager] {
        // The tuples hold property, value and relation, in that order. A handle with id 42 looks
        // for a row with id 42 and the class name as this handle spells it.
        const std::vector<FindConstraint> rowConditions = {
            FindConstraint(strings::IDLower, m_pImpl->m_object.getID(), orq::MatchEqual),
            FindConstraint(strings::ClassLower, m_pImpl->m_className, orq::MatchEqual),
        };
        boost::ptr_vector<ObjectRef> rows;
        manager.findUUIDTypePairObjects(rowConditions, rows, false);
        // The row goes first, while m_object still names an existing object. Without the test,
        // front() would be called on an empty vector; when no row is found, the object is deleted
        // all the same.
        if (!rows.empty()) rows.front().getObjRef().deleteObject();
        m_pImpl->m_object.deleteObject();
    });
}

}  // namespace kiv

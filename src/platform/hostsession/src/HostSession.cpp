/*
 * Finds host classes, methods and package functions by name and invokes them with C++ arguments.
 * Class and package lookups pass through load(), which runs the startup first. An invocation
 * checks the input count, turns the arguments into slots in an InputFrame, lets the method fill an
 * OutputFrame and takes the results over from there. The declared type name of each position
 * decides, by way of kindOf, which member of a slot is used and who frees its content. Exceptions
 * thrown by the startup or by an invoked method leave as HostCallError.
 */
#include <hostsession/HostSession.hpp>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include <bedrock/core/except.hpp>
#include <hcs/hcs.hpp>
#include <hk/hkString.hpp>

#include "Errors.hpp"

namespace hostsession {

namespace detail {

// Needs a non-null pointer. The handlers run from the most specific type to the least, and the new
// error keeps e as its cause, so rethrowCause() can still raise the original.
HostCallError asHostCallError(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const HostCallError& x) {
        // Already in the session's form; wrapping it again would bury its cause one level deeper.
        return x;
    } catch (const std::exception& x) {
        return HostCallError(messageIdOf(x), x.what(), e);
    } catch (const bedrock::core::except::IException& x) {
        // The id is looked up through the pointer, because x is not known here as a
        // std::exception.
        return HostCallError(messageIdOf(e), x.what(), e);
    } catch (...) {
        return HostCallError(std::string(), "unknown failure", e);
    }
}

}  // namespace detail

namespace {

using hcs::COSValue;

// What a declared type name asks of a slot.
enum class Kind {
    // Object, Any and the Vec kinds travel in the array member of a slot; each other kind has a
    // member of its own.
    Object, Any, Unicode, Ascii, Int32, UInt32, Int64, Double, Logical,
    VecInt32, VecUInt64, VecUInt8, VecDouble
};

// Compares the declared name as exact text with a fixed table, so "int32 vector" gives VecInt32. A
// name outside the table must be a class the host knows, and is refused with UnsupportedType
// otherwise.
Kind kindOf(hcs::COSInternedBase type) {
    if (type.empty()) return Kind::Any;  // an untyped position takes any host array
    static const std::pair<const char*, Kind> names[] = {
        {"any", Kind::Any},
        {"unicodeString", Kind::Unicode},
        {"asciiString", Kind::Ascii},
        {"int32 scalar", Kind::Int32},
        {"uint32 scalar", Kind::UInt32},
        {"int64 scalar", Kind::Int64},
        {"double scalar", Kind::Double},
        {"logical scalar", Kind::Logical},
        {"int32 vector", Kind::VecInt32},
        {"uint64 vector", Kind::VecUInt64},
        {"uint8 vector", Kind::VecUInt8},
        {"double vector", Kind::VecDouble},
    };
    for (const auto& [name, kind] : names) {
        if (std::strcmp(type.c_str(), name) == 0) return kind;
    }
    if (hcs::COSClass::getClass(type)) return Kind::Object;
    detail::refuse(msgid::session::UnsupportedType, {type.c_str()});
}

// Copies n elements into a new real array of rows by n / rows, which the caller then owns. T must
// have the element size of cls, and n must be a multiple of rows: 6 elements with rows 1 give a 1
// by 6 array.
template <class T>
hxArray_tag* numericArray(hxClassID cls, const T* data, std::size_t n, std::size_t rows) {
    harray::array a(hxCreateNumericMatrix(rows, rows ? n / rows : 0, cls, HX_REAL));
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(hxGetData(a.get()), data, n * sizeof(T));
    return a.release();
}

// An empty vector gives a 1 by 0 array, not a null pointer.
template <class T>
hxArray_tag* rowVector(hxClassID cls, const std::vector<T>& v) {
    return numericArray(cls, v.data(), v.size(), 1);
}

template <class T>
hxArray_tag* scalarArray(hxClassID cls, T x) {
    return numericArray(cls, &x, 1, 1);
}

// Converts by way of a temporary host char array, as u16ToUtf8 does in the other direction.
std::u16string utf8ToU16(const std::string& s) {
    harray::array a(hxCreateString(s));
    return hxArrayToStdU16String(a.get());
}

std::string u16ToUtf8(const std::u16string& s) {
    harray::array a(hxCreateString_UTF16(s));
    return hxArrayToStdString(a.get());
}

// The inputs of one call in slot form, with everything the session made for
// them; all of it goes when the call is over.
class InputFrame {
public:
    // Marshals the arguments in order. The args vector and the method must outlive the frame,
    // since slots may point at arrays that the arguments hold. If one argument is refused, the
    // exception leaves the constructor and the members destroy what was made for the earlier ones.
    InputFrame(const hcs::COSMethodInfo& method, std::vector<Arg>& args) : method_(method) {
        slots_.reserve(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) slots_.push_back(marshal(args[i], inputType(i), i));
    }

    int count() const { return static_cast<int>(slots_.size()); }
    const COSValue* slots() const { return slots_.data(); }

private:
    // With two declared inputs, indexes 0 and 1 take their types from the signature and index 2 is
    // read as "any".
    hcs::COSInternedBase inputType(std::size_t i) const {
        const hcs::COSMethodSignature* sig = method_.getSignature();
        if (!sig) return hcs::internal::makeInterned("any");
        if (static_cast<int>(i) < sig->getNumberOfInputs()) return sig->getInputType(static_cast<int>(i));
        return hcs::internal::makeInterned("any");  // varargin
    }

    // Positions are reported from 1. In an instance call the object itself is position 1, so the
    // caller's first own argument is reported as 2.
    [[noreturn]] void wrongArg(std::size_t i, hcs::COSInternedBase type) const {
        detail::refuse(msgid::session::ArgumentType, {detail_name(), static_cast<std::int64_t>(i + 1), type.str()});
    }

    std::string detail_name() const { return method_.getName() ? method_.getName() : ""; }

    // Gives a newly made array to the frame and returns the bare pointer for the slot, so the slot
    // itself never owns anything.
    hxArray_tag* keep(hxArray_tag* a) {
        temps_.emplace_back(a);
        return a;
    }

    // Borrows the array behind an argument. Null stands both for an argument that is not an array
    // and for one that holds a null pointer, so callers have to test the result.
    static const hxArray_tag* lentArray(const Arg::Value& v) {
        if (auto* o = std::get_if<HostObject>(&v)) return o->array();
        if (auto* a = std::get_if<const hxArray_tag*>(&v)) return *a;
        if (auto* s = std::get_if<std::shared_ptr<hxArray_tag>>(&v)) return s->get();
        return nullptr;
    }

    static bool isArray(const Arg::Value& v) {
        return std::holds_alternative<HostObject>(v) || std::holds_alternative<const hxArray_tag*>(v) ||
               std::holds_alternative<std::shared_ptr<hxArray_tag>>(v);
    }

    // A number from a C++ number, a bool or a real numeric / logical scalar array.
    static bool numberOf(const Arg::Value& v, long double& out) {
        bool ok = true;
        // C++ numbers are converted directly; text, vectors, arrays and nullptr clear ok, and only
        // then is the argument tried as a host array.
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool>) {
                    out = x ? 1 : 0;
                } else if constexpr (std::is_arithmetic_v<T>) {
                    out = static_cast<long double>(x);
                } else {
                    ok = false;
                }
            },
            v);
        if (ok) return true;
        const hxArray_tag* a = lentArray(v);
        // Just one real element will do: a 1 by 2 array or a complex scalar returns false and
        // leaves the refusal to the caller.
        if (!a || !(hxIsNumeric(a) || hxIsLogical(a)) || !hxIsScalar(a) || hxIsComplex(a)) return false;
        if (hxGetClassID(a) == HX_INT64_CLASS || hxGetClassID(a) == HX_UINT64_CLASS) {
            // Read exactly: a double would round values beyond 2^53.
            out = hxGetClassID(a) == HX_INT64_CLASS ? static_cast<long double>(hxGetScalarInt(a))
                                                    : static_cast<long double>(*static_cast<std::uint64_t*>(hxGetData(a)));
        } else {
            out = hxGetScalar(a);
        }
        return true;
    }

    // Converts without rounding or wrapping. For std::uint32_t, 4294967295 passes, while
    // 4294967296, -1, 2.5 and NaN are refused. The range is tested before the cast because casting
    // a floating value that does not fit an integer type is undefined.
    template <class T>
    T integer(const Arg::Value& v, std::size_t i, hcs::COSInternedBase type) const {
        long double x = 0;
        if (!numberOf(v, x) || !std::isfinite(x) || std::trunc(x) != x ||
            x < static_cast<long double>(std::numeric_limits<T>::min()) ||
            x > static_cast<long double>(std::numeric_limits<T>::max())) {
            wrongArg(i, type);
        }
        return static_cast<T>(x);
    }

    // Turns one argument into the slot its declared type asks for. What a slot points at is either
    // lent by the argument or kept by this frame, so a method must not free its inputs. An
    // argument that does not fit ends in wrongArg, which throws.
    COSValue marshal(const Arg& arg, hcs::COSInternedBase type, std::size_t i) {
        const Arg::Value& v = arg.value();
        COSValue slot;
        switch (kindOf(type)) {
        case Kind::Object: {
            const hxArray_tag* a = lentArray(v);
            // A null array is refused here, unlike for an "any" input, where it goes through as a
            // null slot.
            if (!a || !omIsHCS(a) || !hxIsA(a, type.c_str())) wrongArg(i, type);
            // Slots hold a non-const pointer, so the cast lets the caller's array go in without a
            // copy.
            slot.array = const_cast<hxArray_tag*>(a);
            return slot;
        }
        case Kind::Any:
            slot.array = anyArray(v);
            return slot;
        case Kind::Ascii: {
            std::string text;
            if (auto* s = std::get_if<std::string>(&v)) text = *s;
            else if (auto* u = std::get_if<std::u16string>(&v)) text = u16ToUtf8(*u);
            else if (const hxArray_tag* a = lentArray(v); a && hxIsChar(a)) text = hxArrayToStdString(a);
            else wrongArg(i, type);
            // Store first, point second: text is a local, and moving a short string puts its
            // characters at another address.
            strings_.push_back(std::move(text));
            slot.ascii = strings_.back().c_str();
            return slot;
        }
        case Kind::Unicode: {
            std::u16string text;
            if (auto* u = std::get_if<std::u16string>(&v)) text = *u;
            else if (auto* s = std::get_if<std::string>(&v)) text = utf8ToU16(*s);
            else if (const hxArray_tag* a = lentArray(v); a && hxIsChar(a)) text = hxArrayToStdU16String(a);
            else wrongArg(i, type);
            ustrings_.push_back(std::move(text));
            // This slot points at the string object, not at its characters, so the length travels
            // with it.
            slot.ustr = &ustrings_.back();
            return slot;
        }
        case Kind::Int32: slot.i32 = integer<std::int32_t>(v, i, type); return slot;
        case Kind::UInt32: slot.u32 = integer<std::uint32_t>(v, i, type); return slot;
        case Kind::Int64: slot.i64 = integer<std::int64_t>(v, i, type); return slot;
        case Kind::Double: {
            long double x = 0;
            // Unlike the integer kinds, NaN and infinity pass. An int64 beyond 2^53 is rounded in
            // the cast below: 9007199254740993 becomes 9007199254740992.
            if (!numberOf(v, x)) wrongArg(i, type);
            slot.d = static_cast<double>(x);
            return slot;
        }
        case Kind::Logical: {
            long double x = 0;
            // NaN is refused because it is neither true nor false; any other number is true unless
            // it is zero, so 0.5 gives true.
            if (!numberOf(v, x) || std::isnan(x)) wrongArg(i, type);
            slot.b = x != 0;
            return slot;
        }
        case Kind::VecInt32: return vectorSlot<std::int32_t>(v, HX_INT32_CLASS, i, type);
        case Kind::VecUInt64: return vectorSlot<std::uint64_t>(v, HX_UINT64_CLASS, i, type);
        case Kind::VecUInt8: return vectorSlot<std::uint8_t>(v, HX_UINT8_CLASS, i, type);
        case Kind::VecDouble: return vectorSlot<double>(v, HX_DOUBLE_CLASS, i, type);
        }
        // Every Kind returns or throws above; this line leaves no path that ends without a slot.
        wrongArg(i, type);
    }

    // A std::vector must have exactly the element type T: a std::vector<double> given for "int32
    // vector" is refused, not converted. A matching vector is copied into a temporary row vector
    // that the frame keeps.
    template <class T>
    COSValue vectorSlot(const Arg::Value& v, hxClassID cls, std::size_t i, hcs::COSInternedBase type) {
        COSValue slot;
        if (auto* vec = std::get_if<std::vector<T>>(&v)) {
            slot.array = keep(rowVector(cls, *vec));
        } else if (isArray(v) && lentArray(v)) {
            // Lent as it is, so a method's own class checks can be exercised.
            slot.array = const_cast<hxArray_tag*>(lentArray(v));
        } else {
            wrongArg(i, type);
        }
        return slot;
    }

    // Arrays and objects are lent as they are, and nullptr gives a null slot. Other C++ values
    // become new arrays of the matching host class, so an std::int32_t 5 arrives as int32 and not
    // as double. The last branch takes whatever the earlier ones leave, so a new argument type
    // needs a branch of its own above it.
    hxArray_tag* anyArray(const Arg::Value& v) {
        return std::visit(
            [&](const auto& x) -> hxArray_tag* {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) return nullptr;
                else if constexpr (std::is_same_v<T, HostObject>) return x.array();
                else if constexpr (std::is_same_v<T, const hxArray_tag*>) return const_cast<hxArray_tag*>(x);
                else if constexpr (std::is_same_v<T, std::shared_ptr<hxArray_tag>>) return x.get();
                else if constexpr (std::is_same_v<T, std::string>) return keep(hxCreateString(x));
                else if constexpr (std::is_same_v<T, std::u16string>) return keep(hxCreateString_UTF16(x));
                else if constexpr (std::is_same_v<T, bool>) return keep(hxCreateLogicalScalar(x));
                else if constexpr (std::is_same_v<T, double>) return keep(hxCreateDoubleScalar(x));
                else if constexpr (std::is_same_v<T, std::int32_t>) return keep(scalarArray(HX_INT32_CLASS, x));
                else if constexpr (std::is_same_v<T, std::uint32_t>) return keep(scalarArray(HX_UINT32_CLASS, x));
                else if constexpr (std::is_same_v<T, std::int64_t>) return keep(scalarArray(HX_INT64_CLASS, x));
                else if constexpr (std::is_same_v<T, std::uint64_t>) return keep(scalarArray(HX_UINT64_CLASS, x));
                else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) return keep(rowVector(HX_INT32_CLASS, x));
                else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>>) return keep(rowVector(HX_UINT64_CLASS, x));
                else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return keep(rowVector(HX_UINT8_CLASS, x));
                else return keep(rowVector(HX_DOUBLE_CLASS, x));
            },
            v);
    }

    // Borrowed, so the method info must outlive the frame.
    const hcs::COSMethodInfo& method_;
    // Filled in the constructor and not resized later, so the pointer from slots() stays valid
    // during the call.
    std::vector<COSValue> slots_;
    // Owns the arrays made by keep(); lent arrays are not entered here.
    std::vector<harray::array> temps_;
    // Deques: slots point into them, so entries must not move.
    std::deque<std::string> strings_;
    std::deque<std::u16string> ustrings_;
};

// Output slots of one call; whatever a method put there belongs to the
// session until it is handed out as a Value, and is freed otherwise.
class OutputFrame {
public:
    // Makes room for the largest of nargout, the declared outputs and 1. A method may thus store a
    // first result even when none was asked for: nargout 0 with no declared outputs still gives
    // one slot.
    OutputFrame(const hcs::COSMethodInfo& method, int nargout) : method_(method) {
        const hcs::COSMethodSignature* sig = method.getSignature();
        const int declared = sig ? sig->getNumberOfOutputs() : 0;
        slots_.resize(static_cast<std::size_t>(std::max({nargout, declared, 1})));
    }
    ~OutputFrame() {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            // Frees by taking: the returned Value is dropped at once and releases the content. The
            // try stands inside the loop so that a slot that throws does not keep the later ones
            // from being freed.
            try {
                take(i);
            } catch (...) {
                // Freeing must not fail the call; an output of an unknown type is left alone.
            }
        }
    }

    COSValue* slots() { return slots_.data(); }
    std::size_t size() const { return slots_.size(); }
    // Slots beyond the declared outputs are read as "any", so a method must leave an array or null
    // there.
    hcs::COSInternedBase outputType(std::size_t i) const {
        const hcs::COSMethodSignature* sig = method_.getSignature();
        if (sig && static_cast<int>(i) < sig->getNumberOfOutputs()) return sig->getOutputType(static_cast<int>(i));
        return hcs::internal::makeInterned("any");
    }

    // Takes slot i over as a value (the slot is empty afterwards).
    Value take(std::size_t i) {
        COSValue& s = slots_[i];
        const hcs::COSInternedBase type = outputType(i);
        const std::string typeName = type.empty() ? "any" : type.str();
        // Runs before the slot is emptied, because an unknown type throws here and the slot should
        // then still hold its content.
        const Kind kind = kindOf(type);
        // Emptying the slot makes ownership pass only once; otherwise the destructor would take
        // and free the same content again.
        COSValue v = std::exchange(s, COSValue());
        switch (kind) {
        case Kind::Object:
            if (!v.array) return Value(typeName, std::monostate());
            return Value(typeName, HostObject(harray::array(v.array)));
        case Kind::Any:
        case Kind::VecInt32:
        case Kind::VecUInt64:
        case Kind::VecUInt8:
        case Kind::VecDouble:
            if (!v.array) return Value(typeName, std::monostate());
            // Copies of the Value share this one array, and the last of them to go frees it.
            return Value(typeName, std::shared_ptr<hxArray_tag>(harray::array(v.array)));
        case Kind::Ascii: {
            if (!v.ascii) return Value(typeName, std::monostate());
            // The text is copied out before its buffer is released. A method must therefore return
            // memory that hkFree can release, not a literal or a pointer to its own storage.
            std::string text(v.ascii);
            hkFree(const_cast<char*>(v.ascii));
            return Value(typeName, std::move(text));
        }
        case Kind::Unicode: {
            if (!v.ustr) return Value(typeName, std::monostate());
            // The string object itself was handed over, so a method must have created it with new.
            // The unique_ptr deletes it after its text has been moved out.
            std::unique_ptr<std::u16string> owned(v.ustr);
            return Value(typeName, std::move(*owned));
        }
        // Scalars have no empty state: a slot the method left alone gives the content of a fresh
        // COSValue, not an empty Value.
        case Kind::Int32: return Value(typeName, v.i32);
        case Kind::UInt32: return Value(typeName, v.u32);
        case Kind::Int64: return Value(typeName, v.i64);
        case Kind::Double: return Value(typeName, v.d);
        case Kind::Logical: return Value(typeName, v.b);
        }
        return Value();
    }

private:
    const hcs::COSMethodInfo& method_;
    std::vector<COSValue> slots_;
};

// Names the session to the method as its caller. One lives on the stack for each invocation, so
// its address is good only until that invocation ends.
class SessionClient : public hcs::COSClient {
public:
    const char* getName() const override { return "hostsession"; }
};

// Runs before any argument is marshalled and, for a constructor, before the object is created. A
// method without a signature accepts any count. For an instance call the count includes the
// object, so a method declared with two inputs is satisfied by the object and one argument.
void checkInputCount(const hcs::COSMethodInfo& method, int nrhs) {
    const hcs::COSMethodSignature* sig = method.getSignature();
    if (!sig) return;
    const char* name = method.getName() ? method.getName() : "";
    if (nrhs > sig->getNumberOfInputs() && !sig->hasVarargin()) {
        detail::refuse(msgid::session::TooManyInputs, {name, nrhs, sig->getNumberOfInputs()});
    }
    if (nrhs < sig->getMinimumNumberOfInputs()) {
        detail::refuse(msgid::session::NotEnoughInputs, {name, nrhs, sig->getMinimumNumberOfInputs()});
    }
}

}  // namespace

// Only stores the name. The symbol is looked up when the startup runs, so the library that exports
// it may be loaded later, as long as that happens before the session's first load().
HostSession::Startup HostSession::exportedStartup(const char* symbol) {
    std::string name = symbol ? symbol : "";
    return [name]() {
        // RTLD_DEFAULT searches the global scope, so a library opened with RTLD_LOCAL is not found
        // this way.
        void* fn = dlsym(RTLD_DEFAULT, name.c_str());
        if (!fn) detail::refuse(msgid::session::NoStartup, {name});
        // The cast cannot be checked: the symbol must be a function that takes no arguments.
        reinterpret_cast<void (*)()>(fn)();
    };
}

// Stores the startup without running it; with an empty one, load() merely marks the session as
// loaded.
HostSession::HostSession(Startup startup) : startup_(std::move(startup)) {}

HostSession::~HostSession() = default;

// Later calls return at once, but only after a startup that succeeded. One that throws leaves
// loaded_ false and is run again at the next call.
void HostSession::load() {
    if (loaded_) return;
    if (startup_) {
        try {
            startup_();
        } catch (...) {
            throw detail::asHostCallError(std::current_exception());
        }
    }
    loaded_ = true;
}

hcs::COSPackage& HostSession::findPackage(const std::string& fullName) {
    load();
    hcs::COSPackage* p = hcs::COSPackage::getPackage(hcs::internal::makeInterned(fullName));
    if (!p) detail::refuse(msgid::session::NoSuchPackage, {fullName});
    return *p;
}

hcs::COSClass& HostSession::findClass(const std::string& fullName) {
    load();
    hcs::COSClass* c = hcs::COSClass::getClass(hcs::internal::makeInterned(fullName));
    if (!c) detail::refuse(msgid::session::NoSuchClass, {fullName});
    return *c;
}

const hcs::COSMethodInfo& HostSession::findMethod(const std::string& classFullName, const std::string& method) {
    hcs::COSClass& cls = findClass(classFullName);
    const hcs::COSMethodInfo* m = nullptr;
    try {
        // A lookup that throws is reported with the id of the host's exception, while one that
        // finds nothing is refused below as NoSuchMethod, so callers can tell the two apart.
        m = cls.findMethod(method.c_str());
    } catch (...) {
        throw detail::asHostCallError(std::current_exception());
    }
    if (!m) detail::refuse(msgid::session::NoSuchMethod, {classFullName, method});
    return *m;
}

const hcs::COSMethodInfo& HostSession::findFunction(const std::string& packageFullName,
                                                    const std::string& function) {
    const hcs::COSMethodInfo* f = findPackage(packageFullName).findFunction(function.c_str());
    if (!f) detail::refuse(msgid::session::NoSuchFunction, {packageFullName, function});
    return *f;
}

// Creates the instance first and then runs the constructor on it through output slot 0. The local
// object owns the array throughout and the slot only borrows it, so the slot must be cleared
// before the OutputFrame is destroyed, or the array would be freed twice.
HostObject HostSession::construct(const std::string& classFullName, std::vector<Arg> args) {
    hcs::COSClass& cls = findClass(classFullName);
    const hcs::COSMethodInfo* ctor = nullptr;
    try {
        ctor = cls.getConstructor();
    } catch (...) {
        throw detail::asHostCallError(std::current_exception());
    }
    if (!ctor) detail::refuse(msgid::session::NoConstructor, {classFullName});
    checkInputCount(*ctor, static_cast<int>(args.size()));

    HostObject object;
    try {
        object = HostObject(harray::array(hcs::createObjectArray(cls.newInstance())));
    } catch (...) {
        throw detail::asHostCallError(std::current_exception());
    }
    InputFrame in(*ctor, args);
    OutputFrame out(*ctor, 1);
    // The constructor method finds the new object in its first output slot.
    out.slots()[0].array = object.array();
    int nlhs = 1;
    SessionClient client;
    try {
        ctor->invoke(&client, nlhs, out.slots(), in.count(), in.slots());
    } catch (...) {
        // Ends the loan when the slot still holds the borrowed array. Anything else there came
        // from the constructor and is left for the frame to free.
        if (out.slots()[0].array == object.array()) out.slots()[0] = COSValue();
        throw detail::asHostCallError(std::current_exception());
    }
    // A constructor may hand back another object in place of the one it was given.
    if (out.slots()[0].array == object.array()) {
        // The same object came back: the slot is cleared without freeing, since object already
        // owns the array.
        out.slots()[0] = COSValue();
    } else if (out.slots()[0].array) {
        // A different array now belongs to the session and is taken over by the declared output
        // type. Only an object replaces the result; under an "any" output the array is freed with
        // replaced and the original object is returned.
        Value replaced = out.take(0);
        if (!replaced.empty() && std::holds_alternative<HostObject>(replaced.content())) object = replaced.object();
    }
    return object;
}

std::vector<Value> HostSession::call(const HostObject& object, const std::string& method, std::vector<Arg> args,
                                     int nargout) {
    if (!object) detail::refuse(msgid::session::ArgumentType, {method, 1, "object"});
    hcs::COSClass* cls = object.getClass();
    // An object array whose first element has no interface has no class to search for the method.
    if (!cls) detail::refuse(msgid::session::ArgumentType, {method, 1, "object"});
    const hcs::COSMethodInfo& m = findMethod(cls->getFullName(), method);
    // A static method would receive the object inserted below as an extra first input, shifting
    // its own inputs by one.
    if (m.isStatic()) detail::refuse(msgid::session::NotInstanceMethod, {cls->getFullName(), method});
    args.insert(args.begin(), Arg(object));
    return invoke(m, std::move(args), nargout);
}

std::vector<Value> HostSession::callStatic(const std::string& classFullName, const std::string& method,
                                           std::vector<Arg> args, int nargout) {
    const hcs::COSMethodInfo& m = findMethod(classFullName, method);
    if (!m.isStatic()) detail::refuse(msgid::session::NotStatic, {classFullName, method});
    return invoke(m, std::move(args), nargout);
}

std::vector<Value> HostSession::callFunction(const std::string& packageFullName, const std::string& function,
                                             std::vector<Arg> args, int nargout) {
    return invoke(findFunction(packageFullName, function), std::move(args), nargout);
}

// Takes the inputs by value so that the arrays they hold stay alive until the method has returned
// and its results are taken. A negative nargout counts as 0.
std::vector<Value> HostSession::invoke(const hcs::COSMethodInfo& method, std::vector<Arg> inputs, int nargout) {
    load();
    if (nargout < 0) nargout = 0;
    checkInputCount(method, static_cast<int>(inputs.size()));
    InputFrame in(method, inputs);
    OutputFrame out(method, nargout);
    int nlhs = nargout;
    SessionClient client;
    try {
        method.invoke(&client, nlhs, out.slots(), in.count(), in.slots());
    } catch (...) {
        // Outputs stored before the failure are still in out, whose destructor frees them during
        // unwinding.
        throw detail::asHostCallError(std::current_exception());
    }
    // Clamped to the slots that exist: a count of -1 gives 0 results, and 5 with two slots gives
    // 2.
    std::size_t filled = std::min(out.size(), static_cast<std::size_t>(std::max(nlhs, 0)));
    // Without varargout a method has no results beyond those it declares.
    if (const hcs::COSMethodSignature* sig = method.getSignature(); sig && !sig->hasVarargout()) {
        // Asking for 3 outputs from a method that declares one makes three slots but returns one
        // Value.
        filled = std::min(filled, static_cast<std::size_t>(sig->getNumberOfOutputs()));
    }
    std::vector<Value> results;
    results.reserve(filled);
    // Slots from filled onwards stay with out and are freed there, such as a result stored
    // although nargout was 0.
    for (std::size_t i = 0; i < filled; ++i) results.push_back(out.take(i));
    return results;
}

}  // namespace hostsession

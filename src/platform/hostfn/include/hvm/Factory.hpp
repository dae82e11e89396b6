#pragma once

#include <memory>

#include <hvm/HVM.hpp>
#include <kivexport/Export.hpp>
#include <tqutil/contextmgr.hpp>

namespace hvm {

// Where the library finds the host interpreter. At most one interpreter is
// installed per process; the host (or a test) installs it on its main thread.
// Thread-safe.
class KIV_EXPORT Factory {
public:
    // The interpreter of the calling context: the installed one, from any
    // thread (requests of other threads go through its queue to the main
    // thread); null when none is installed.
    static HVMPtr getCurrentLocalHVM();
    // The interpreter of a named context (MainContextID, BlessedRtkID): the
    // installed one; null for other ids or when none is installed.
    static HVMPtr getLocalHVM(tqutil::contextmgr::ContextID id);

    // Makes hvm the process's interpreter, replacing (and closing) any other.
    static void install(HVMPtr hvm);
    // Removes the installed interpreter (when it is hvm, or for null: any)
    // and closes its queue.
    static void uninstall(const HVMPtr& hvm = nullptr);
    static bool isInstalled();
};

// Installs an interpreter for a scope (tests, the example program).
class KIV_EXPORT ScopedHVMInstall {
public:
    explicit ScopedHVMInstall(HVMPtr hvm);
    ~ScopedHVMInstall();
    ScopedHVMInstall(const ScopedHVMInstall&) = delete;
    ScopedHVMInstall& operator=(const ScopedHVMInstall&) = delete;

    const HVMPtr& get() const { return hvm_; }

private:
    HVMPtr hvm_;
};

}  // namespace hvm

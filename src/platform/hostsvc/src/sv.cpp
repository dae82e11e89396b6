/*
 * Keeps process-wide host settings in static storage, the root string under a mutex and the modes
 * as atomics, so that threads can read and set them at the same time.
 */
#include <hostsvc/sv.hpp>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#if !defined(KIV_ROOT_FROM_LIBDIR) || !defined(KIV_INSTALL_ROOT)
#error "KIV_ROOT_FROM_LIBDIR and KIV_INSTALL_ROOT name the folder that holds toolbox/shared/kivstore/schema"
#endif

namespace {

struct RootSetting {
    std::mutex mutex;
    std::string root;  // empty: not set
};

RootSetting& rootSetting() {
    // Built at first use, so it also works when called from another static initialiser.
    static RootSetting s;
    return s;
}

// The installation root beside the library's own file, so an install tree
// moved elsewhere (or the build tree, laid out the same) finds its schema
// files; the configured folder when nothing is there.
std::string defaultRoot() {
    namespace fs = std::filesystem;
    Dl_info info{};
    // An address inside this library makes dladdr report the library's own path.
    if (::dladdr(reinterpret_cast<void*>(&svTessaronRoot), &info) && info.dli_fname) {
        std::error_code ec;
        // Links are resolved first, because the root is relative to the folder of the real file.
        const fs::path lib = fs::canonical(info.dli_fname, ec);
        if (!ec) {
            const fs::path root = (lib.parent_path() / KIV_ROOT_FROM_LIBDIR).lexically_normal();
            if (fs::is_directory(root / "toolbox/shared/kivstore/schema", ec)) return root.string();
        }
    }
    return KIV_INSTALL_ROOT;
}

std::atomic<bool> g_workerMode{false};
std::atomic<bool> g_standaloneMode{false};
std::atomic<int> g_tqMode{0};

}  // namespace

std::string svTessaronRoot() {
    {
        RootSetting& s = rootSetting();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.root.empty()) return s.root;
    }
    const char* env = std::getenv("KIVSTORE_ROOT");
    if (env && *env) return env;
    // Worked out once, at the first call that needs it; a later move of the tree is not noticed.
    static const std::string fallback = defaultRoot();
    return fallback;
}

void svSetTessaronRoot(const std::string& root) {
    RootSetting& s = rootSetting();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.root = root;
}

bool svIsWorkerMode() { return g_workerMode.load(); }
void svSetWorkerMode(bool on) { g_workerMode.store(on); }

bool svIsStandaloneMode() { return g_standaloneMode.load(); }
void svSetStandaloneMode(bool on) { g_standaloneMode.store(on); }

int svGetTQMode() { return g_tqMode.load(); }
// Reads and replaces in one step, so no other thread's change can fall between the two.
int svSetTQMode(int mode) { return g_tqMode.exchange(mode); }

void svResetHostServices() {
    // Each setting is reset separately, so another thread may briefly see a mix of old and default
    // values.
    svSetTessaronRoot("");
    g_workerMode.store(false);
    g_standaloneMode.store(false);
    g_tqMode.store(0);
}

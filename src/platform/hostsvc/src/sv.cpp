#include <hostsvc/sv.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>

#ifndef KIV_SOURCE_ROOT
#error "KIV_SOURCE_ROOT names the tree that holds toolbox/shared/kivstore/schema"
#endif

namespace {

struct RootSetting {
    std::mutex mutex;
    std::string root;  // empty: not set
};

RootSetting& rootSetting() {
    static RootSetting s;
    return s;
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
    return KIV_SOURCE_ROOT;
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
int svSetTQMode(int mode) { return g_tqMode.exchange(mode); }

void svResetHostServices() {
    svSetTessaronRoot("");
    g_workerMode.store(false);
    g_standaloneMode.store(false);
    g_tqMode.store(0);
}

#include <hcs/COSInternedBase.hpp>

#include <mutex>
#include <string>
#include <unordered_set>

namespace hcs::internal {

namespace {
struct Pool {
    std::mutex mutex;
    // Node-based: the text of an entry never moves once inserted.
    std::unordered_set<std::string> texts;
};

Pool& pool() {
    // Never destroyed: interned texts must stay valid for descriptions that
    // are torn down during process exit.
    static Pool* p = new Pool;
    return *p;
}
}  // namespace

COSInternedBase makeInterned(std::string_view text) {
    if (text.empty()) return COSInternedBase();
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.texts.emplace(text).first;
    return COSInternedBase(it->c_str());
}

COSInternedBase makeInterned(const char* text) {
    return makeInterned(text ? std::string_view(text) : std::string_view());
}

}  // namespace hcs::internal

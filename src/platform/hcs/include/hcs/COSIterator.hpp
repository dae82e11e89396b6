#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <hcs/COSInterface.hpp>

namespace hcs {

// A walk over a fixed list of interfaces (properties, enumeration members).
// It holds its own references, so the entries outlive a change of the source.
class COSIterator {
public:
    COSIterator() = default;
    explicit COSIterator(std::vector<COSInterfacePtr> items) : items_(std::move(items)) {}

    bool hasMoreElements() const { return next_ < items_.size(); }
    // The next entry; null once the walk is over.
    COSInterface* nextElement() { return next_ < items_.size() ? items_[next_++].get() : nullptr; }
    std::size_t size() const { return items_.size(); }

private:
    std::vector<COSInterfacePtr> items_;
    std::size_t next_ = 0;
};

}  // namespace hcs

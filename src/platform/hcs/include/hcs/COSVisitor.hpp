#pragma once

namespace hcs {

// Receives the entries of a walk the class system makes (a class's
// properties), one visit per entry, in the walker's order.
template <class T>
class COSVisitor {
public:
    virtual ~COSVisitor() = default;
    virtual void visit(T item) = 0;
};

}  // namespace hcs

#pragma once

#include <kivexport/Export.hpp>
#include <memory>
#include <string>

namespace PNUnitSys {

// A system of units ("SI", "English") that named units belong to. The objects
// are process-wide and never change.
class KIV_EXPORT UnitSystem {
public:
    UnitSystem(std::u16string name, unsigned mask) : name_(std::move(name)), mask_(mask) {}

    const std::u16string& getName() const { return name_; }
    // The system's bit among the systems a named unit belongs to.
    unsigned getMask() const { return mask_; }

private:
    std::u16string name_;
    unsigned mask_;
};

// The system of that name ("SI" or "English", exact), or an empty pointer.
KIV_EXPORT std::shared_ptr<UnitSystem> GetUnitSystem(const std::u16string& name);

}  // namespace PNUnitSys

#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <kivexport/Export.hpp>

#include "kivstore/ObjectManager/ORM.hpp"

namespace kiv {

class Set;

// Base of the domain objects that belong to a run: the run's id is their
// FK_SetID.
class KIV_EXPORT Element : public ORM {
public:
    using ORM::ORM;
    ~Element() override;

    std::int32_t getCheckSum() const override = 0;
    virtual std::string getElementType() const = 0;

    std::int32_t getParentSetID() const;
    // The run this element belongs to; empty when it is gone.
    boost::shared_ptr<Set> getParentSet() const;
};

}  // namespace kiv

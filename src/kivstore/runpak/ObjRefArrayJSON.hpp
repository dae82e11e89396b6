#pragma once

#include <cstdint>
#include <iosfwd>
#include <kivexport/Export.hpp>
#include <memory>

namespace kiv {

class ObjRefJSON;

// A JSON array of objects: the runs table, a run's signals, nested lists of a
// signal entry. Copies share the array; added objects are shared, not copied.
class KIV_EXPORT ObjRefArrayJSON {
public:
    class Impl;

    ObjRefArrayJSON();
    explicit ObjRefArrayJSON(std::unique_ptr<Impl> impl);
    ObjRefArrayJSON(const ObjRefArrayJSON& other);
    ObjRefArrayJSON& operator=(const ObjRefArrayJSON& other);
    ~ObjRefArrayJSON();

    void add(const ObjRefJSON& object);
    std::uint64_t size() const;
    void clear();
    // Compact text: no indentation, no line breaks.
    void getString(std::ostream& out) const;
    // Parses one JSON text whose top value is an array and makes it this
    // handle's array; on any failure the handle keeps its array. Handles that
    // shared the old array keep it.
    void load(std::istream& in);

    Impl& impl() const;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv

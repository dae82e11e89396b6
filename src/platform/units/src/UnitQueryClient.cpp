/*
 * Answers questions about unit texts: which named units share a dimension, how one unit converts
 * to another, which names start with a prefix, and whether a text is a unit. Work that needs the
 * units library opens a Session first and holds its lock to the end of the method, while lookups
 * in the named unit table take no lock. Texts arrive as UTF-16 and are compared with the table as
 * UTF-8. Failures leave as exceptions.
 */
#include <atomic>
#include <cmath>
#include <intl/convert.hpp>
#include <pnunitsys/UnitQueryClient.hpp>

#include "Database.hpp"

namespace PNUnitSys {

using detail::Database;
using detail::Kind;
using detail::namedUnits;

namespace {

std::atomic<std::uint64_t> gSimilarUnitsRequests{0};

// The named unit of that text, or null: a text outside the table has no kind
// and matches named units of any kind.
const detail::NamedUnit* findNamed(const std::string& utf8) {
    for (const auto& n : namedUnits()) {
        if (utf8 == n.text) return &n;
    }
    return nullptr;
}

struct ConverterFree {
    void operator()(cv_converter* c) const { cv_free(c); }
};

}  // namespace

UnitQueryClient::UnitQueryClient() = default;
UnitQueryClient::~UnitQueryClient() = default;

std::uint64_t UnitQueryClient::similarUnitsRequests() { return gSimilarUnitsRequests.load(); }

std::vector<std::u16string> UnitQueryClient::getSimilarUnits(const std::u16string& unit) const {
    ++gSimilarUnitsRequests;
    // Declared before the unit, so the unit is destroyed first and ut_free still runs under the
    // lock.
    Database::Session s;
    const detail::UnitPtr u = s.require(unit);
    const std::string text = intl::to_string(unit);
    const detail::NamedUnit* own = findNamed(text);
    // The caller's own text comes first, exactly as given; the loop skips it so that it is not
    // listed twice.
    std::vector<std::u16string> out{unit};
    const auto& table = namedUnits();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (text == table[i].text) continue;
        // Same dimension is not enough: a Torque unit is not offered for a General one, nor the
        // reverse.
        if (own != nullptr && own->kind != table[i].kind) continue;
        if (detail::sameDimension(u.get(), s.named(i))) out.push_back(intl::to_ustring(table[i].text));
    }
    return out;
}

ConversionFactor UnitQueryClient::getConversionInfo(const std::u16string& from, const std::u16string& to) const {
    // Equal texts give the identity without a Session, so the text is not parsed here.
    if (from == to) return ConversionFactor(1.0, 0.0);
    Database::Session s;
    const detail::UnitPtr f = s.require(from);
    const detail::UnitPtr t = s.require(to);
    if (!detail::sameDimension(f.get(), t.get())) detail::raise(msgid::units::NotConvertible, {from, to});
    std::unique_ptr<cv_converter, ConverterFree> cv(ut_get_converter(f.get(), t.get()));
    if (!cv) detail::raise(msgid::units::NotConvertible, {from, to});

    const double offset = cv_convert_double(cv.get(), 0.0);
    // Far from zero the offset's rounding is negligible next to the slope
    // (K -> degF: 1.8 exactly rather than 1.8 plus the error of 459.67).
    constexpr double kFar = 1e8;
    // With no offset the image of 1 is the slope. Otherwise the offset cancels: for K -> degF,
    // (1.8e8 - 459.67) - (-1.8e8 - 459.67) is 3.6e8, and divided by 2e8 that is 1.8.
    const double scale = offset == 0.0
                             ? cv_convert_double(cv.get(), 1.0)
                             : (cv_convert_double(cv.get(), kFar) - cv_convert_double(cv.get(), -kFar)) / (2 * kFar);
    // A logarithmic unit has no such pair: check the map at two more points.
    const auto affineAt = [&](double x) {
        const double want = scale * x + offset;
        const double got = cv_convert_double(cv.get(), x);
        // The tolerance grows with the numbers involved; the tiny last term keeps it above zero
        // when both are zero.
        return std::isfinite(got) && std::fabs(got - want) <= 1e-9 * (std::fabs(want) + std::fabs(offset) + 1e-300);
    };
    if (!std::isfinite(offset) || !std::isfinite(scale) || scale == 0.0 || !affineAt(1.0) || !affineAt(-7.0)) {
        detail::raise(msgid::units::NotAffine, {from, to});
    }
    return ConversionFactor(scale, offset);
}

std::vector<std::u16string> UnitQueryClient::getAutoCompleteStrings(const std::u16string& partial) const {
    const std::string prefix = intl::to_string(partial);
    std::vector<std::u16string> out;
    for (const auto& n : namedUnits()) {
        // Compares bytes, so case matters; an empty prefix matches every named unit.
        if (std::string(n.text).compare(0, prefix.size(), prefix) == 0) out.push_back(intl::to_ustring(n.text));
    }
    return out;
}

void UnitQueryClient::checkUnit(const std::u16string& unit) const {
    Database::Session s;
    // Only the exception matters; the parsed unit is freed at once, still under the lock.
    s.require(unit);
}

}  // namespace PNUnitSys

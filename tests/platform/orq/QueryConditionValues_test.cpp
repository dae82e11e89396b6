/*
 * Runs conditions on single properties against three known signals and checks which of them are
 * selected, using values for which a conversion to the property's type would change the answer.
 * Each case goes through rowsFor(), which runs it with a copied and with a bound value, and rows()
 * turns the ids found back into the row numbers 1 to 3. The last test puts two such values through
 * the bulk deleter and the updater, which must then touch nothing.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/variant/apply_visitor.hpp>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// Condition values are compared with the stored values as the numbers they
// are, whatever the property's type: never truncated, wrapped or rounded
// into it first.
class QueryConditionValuesTest : public StoreTest {
protected:
    // Three signals, numbered 1 to 3 in the cases.
    void SetUp() override {
        StoreTest::SetUp();
        // One more than the largest int64, so it fits only the unsigned type.
        const std::uint64_t two63 = std::uint64_t(1) << 63;
        struct Row {
            std::int32_t lineWidth;
            std::int64_t checked;
            std::uint8_t flag;
            std::uint32_t mask;
            std::uint64_t huge;
            double gain;
            std::string interp;
        };
        // The values sit where conversions go wrong. Checked in row 3 is 4294967298, which cut to
        // 32 bits would be 2, the LineWidth of row 2. Gain in row 3 is 2^53, the point above which
        // a double can no longer hold every integer.
        const Row rows[] = {
            {1, -5, 1, 1, 1, 0.5, "a"},
            {2, 2, 2, 2, std::numeric_limits<std::uint64_t>::max(), 2.0, "b"},
            {3, (std::int64_t(1) << 32) + 2, 255, 0xFFFFFFFFu, two63, 9007199254740992.0, "c"},
        };
        for (const Row& r : rows) {
            auto h = repo.createObject(signal);
            h.setPropertyValue(prop(signal, "LineWidth"), r.lineWidth);
            h.setPropertyValue(prop(signal, "Checked"), r.checked);
            h.setPropertyValue(prop(signal, "Flag"), r.flag);
            h.setPropertyValue(prop(signal, "Mask"), r.mask);
            h.setPropertyValue(prop(signal, "Huge"), r.huge);
            h.setPropertyValue(prop(signal, "Gain"), r.gain);
            h.setPropertyValue(prop(signal, "InterpSetting"), r.interp);
            // Kept in creation order, because a row number is the index in this list plus one.
            made.push_back(h.getID());
        }
    }

    // The rows (1 to 3) the condition selects, once with the value copied
    // into the condition and once bound by pointer.
    std::vector<int> rowsFor(const char* property, orq::MatchRelation relation, const orq::ConstValue& value) {
        orq::Query copied(repo);
        copied.addResultObject(signal, &out);
        copied.addConstraintLegacy(prop(signal, property), relation, value);
        std::vector<int> byCopy = rows(copied);

        orq::Query bound(repo);
        bound.addResultObject(signal, &out);
        // Visiting the variant gives the value its own type, so the typed addConstraint is called.
        // The pointer leads into value, which outlives the run below.
        boost::apply_visitor(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // An empty value has nothing to point at; for one, the bound query would run
                // without a condition.
                if constexpr (!std::is_same_v<T, orq::NoValue>) {
                    bound.addConstraint(prop(signal, property), relation, &v);
                }
            },
            static_cast<const orq::ConstValueVariant&>(value));
        // The caller compares the returned list with the expected one, so this check ties the
        // bound form to the same expectation.
        EXPECT_EQ(rows(bound), byCopy) << "bound by pointer";
        return byCopy;
    }

    std::vector<int> rows(orq::Query& q) {
        // Numbers are kept in the order the query returns them and are not sorted, while the
        // expected lists ascend, so the comparison depends on that order too.
        std::vector<int> found;
        auto c = q.execute();
        while (c.getNextResult()) {
            for (std::size_t i = 0; i < made.size(); ++i) {
                if (made[i] == out.getID()) found.push_back(static_cast<int>(i) + 1);
            }
        }
        return found;
    }

    std::vector<std::int32_t> made;
    orq::ObjectHandle out;
};

TEST_F(QueryConditionValuesTest, NumbersCompareAsGivenWithTheStoredValue) {
    const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
    // NaN equals no number, so MatchEqual selects nothing and MatchNotEqual all three rows.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* property;
        orq::MatchRelation relation;
        orq::ConstValue value;
        std::vector<int> rows;
    };
    // Many expected lists would differ after a conversion. On LineWidth, 4294967298 and
    // -4294967294 both wrap to 2, so the first would match row 2 and the second, with
    // MatchGreater, would select only row 3. On Flag, 258 wraps to 2 and -1 to 255, hitting rows 2
    // and 3. On Mask, 4294967297 wraps to 1. On Gain, 9007199254740993 rounded to a double is
    // 9007199254740992, the value in row 3.
    const std::vector<Case> cases = {
        // int32: a real is not truncated, an integer beyond the range not wrapped.
        {"LineWidth", orq::MatchEqual, 2.5, {}},
        {"LineWidth", orq::MatchEqual, 2.9, {}},
        {"LineWidth", orq::MatchLess, 2.5, {1, 2}},
        {"LineWidth", orq::MatchGreater, 2.5, {3}},
        {"LineWidth", orq::MatchEqual, 2.0, {2}},
        {"LineWidth", orq::MatchEqual, std::int64_t(4294967298), {}},
        {"LineWidth", orq::MatchLess, std::int64_t(4294967298), {1, 2, 3}},
        {"LineWidth", orq::MatchGreater, std::int64_t(-4294967294), {1, 2, 3}},
        {"LineWidth", orq::MatchLess, 3e10, {1, 2, 3}},
        {"LineWidth", orq::MatchEqual, std::uint32_t(2), {2}},
        {"LineWidth", orq::MatchEqual, std::uint64_t(2), {2}},
        {"LineWidth", orq::MatchEqual, u64max, {}},
        {"LineWidth", orq::MatchLess, u64max, {1, 2, 3}},
        {"LineWidth", orq::MatchEqual, true, {1}},
        {"LineWidth", orq::MatchEqual, 2.5f, {}},
        {"LineWidth", orq::MatchEqual, 2.0f, {2}},
        {"LineWidth", orq::MatchEqual, nan, {}},
        {"LineWidth", orq::MatchNotEqual, nan, {1, 2, 3}},
        // int64
        {"Checked", orq::MatchEqual, std::int64_t(4294967298), {3}},
        {"Checked", orq::MatchEqual, 4294967298.0, {3}},
        {"Checked", orq::MatchLess, -4.5, {1}},
        {"Checked", orq::MatchEqual, u64max, {}},
        {"Checked", orq::MatchGreater, 1e19, {}},
        // uint8 and uint32: no wrapping into their range either.
        {"Flag", orq::MatchEqual, std::int32_t(258), {}},
        {"Flag", orq::MatchEqual, std::int32_t(-1), {}},
        {"Flag", orq::MatchLess, 255.5, {1, 2, 3}},
        {"Flag", orq::MatchEqual, std::uint8_t(255), {3}},
        {"Mask", orq::MatchEqual, std::int64_t(-1), {}},
        {"Mask", orq::MatchEqual, std::int64_t(4294967297), {}},
        {"Mask", orq::MatchEqual, std::uint32_t(0xFFFFFFFFu), {3}},
        // uint64 keeps matching its stored form, above 2^63 too.
        {"Huge", orq::MatchEqual, u64max, {2}},
        {"Huge", orq::MatchEqual, std::uint64_t(1) << 63, {3}},
        {"Huge", orq::MatchEqual, 9223372036854775808.0, {3}},
        {"Huge", orq::MatchEqual, std::int32_t(1), {1}},
        {"Huge", orq::MatchEqual, 1.5, {}},
        // real64: integers compare exactly, not rounded to a double.
        {"Gain", orq::MatchEqual, std::int32_t(2), {2}},
        {"Gain", orq::MatchLess, 2.5, {1, 2}},
        {"Gain", orq::MatchEqual, std::int64_t(9007199254740993), {}},
        {"Gain", orq::MatchEqual, std::int64_t(9007199254740992), {3}},
        {"Gain", orq::MatchEqual, 0.5f, {1}},
        // Texts are unchanged.
        {"InterpSetting", orq::MatchEqual, std::string("b"), {2}},
        {"InterpSetting", orq::MatchEqual, std::u16string(u"b"), {2}},
        {"InterpSetting", orq::MatchGreater, 'a', {2, 3}},
    };
    for (const Case& c : cases) {
        std::ostringstream value;
        boost::apply_visitor(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_arithmetic_v<T>) {
                    // The unary plus promotes char, bool and the 8-bit types to int, so they print
                    // as numbers and not as characters.
                    value << +v;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    value << '"' << v << '"';
                }
            },
            static_cast<const orq::ConstValueVariant&>(c.value));
        EXPECT_EQ(rowsFor(c.property, c.relation, c.value), c.rows)
            << c.property << " relation " << c.relation << " value " << value.str() << " of kind "
            << c.value.which();
    }
}

// The writers with conditions bind them the same way: a real or an
// out-of-range integer on an int32 property deletes or changes nothing.
TEST_F(QueryConditionValuesTest, WritersWithConditionsCompareTheSameWay) {
    orq::BulkDeleter deleter(signal, repo);
    // Cut to an integer, 2.5 would be 2 and delete row 2.
    deleter.addConstraintLegacy(prop(signal, "LineWidth"), orq::MatchEqual, 2.5);
    EXPECT_EQ(deleter.deleteObjects(), 0u);

    orq::ObjectUpdater updater(signal, repo);
    // No signal has the flag 9, so a write would be a real change.
    std::int32_t flag = 9;
    updater.setPropertyValueSource(prop(signal, "Flag"), &flag);
    // Wrapped to 32 bits this would be 2 and select row 2.
    updater.addConstraintLegacy(prop(signal, "LineWidth"), orq::MatchEqual, std::int64_t(4294967298));
    EXPECT_EQ(updater.modifyObjects(), 0u);

    orq::Query q(repo);
    q.addResultObject(signal, &out);
    // All three signals are still found, which confirms the deleter's count of 0.
    EXPECT_EQ(rows(q), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace orqtest

/*
 * Checks struct and cell arrays and the ownership rules they share. A value put in with hxSetField
 * or hxSetCell belongs to the container from then on, and the getters lend a pointer without
 * giving it up. Arrays held in harray::array are freed at the end of the scope, so one must be
 * released before it goes into a container. The error tests run a call through raisedId and
 * compare the identifier it raises.
 */
#include <gtest/gtest.h>

#include "HostArrayTestUtil.hpp"

using kivtest::raisedId;

TEST(HostArrayStruct, FieldsInOrderAndLookup) {
    const char* names[] = {"Total", "Average"};
    harray::array s(hxCreateStructMatrix(1, 1, 2, names));
    EXPECT_EQ(hxGetNumberOfFields(s.get()), 2);
    EXPECT_EQ(s->get_number_of_struct_fields(), 2u);
    EXPECT_EQ(s->get_struct_field_names(), (std::vector<std::string>{"Total", "Average"}));
    // Field numbers start at 0 and names are case-sensitive. A failed lookup gives -1 or null, so
    // a null from hxGetField can mean either an unset field or a missing one.
    EXPECT_EQ(hxGetFieldNumber(s.get(), "Average"), 1);
    EXPECT_EQ(hxGetFieldNumber(s.get(), "average"), -1);
    EXPECT_EQ(hxGetFieldNumber(s.get(), "Missing"), -1);
    EXPECT_STREQ(hxGetFieldNameByNumber(s.get(), 0), "Total");
    EXPECT_EQ(hxGetFieldNameByNumber(s.get(), 2), nullptr);
    EXPECT_EQ(hxGetField(s.get(), 0, "Total"), nullptr);  // unset
    EXPECT_EQ(hxGetField(s.get(), 0, "Missing"), nullptr);

    // The struct takes over the new scalar, so the test must not destroy it.
    hxSetFieldByNumber(s.get(), 0, 0, hxCreateDoubleScalar(3));
    hxSetField(s.get(), 0, "Average", hxCreateDoubleScalar(1.5));
    EXPECT_EQ(hxGetScalar(hxGetField(s.get(), 0, "Total")), 3.0);
    EXPECT_EQ(hxGetScalar(hxGetFieldByNumber(s.get(), 0, 1)), 1.5);
}

TEST(HostArrayStruct, AddFieldKeepsExistingFieldsAndValues) {
    const hxSize one[] = {1};
    harray::array s(hxCreateStructArray(1, one, 0, nullptr));
    EXPECT_EQ(hxGetNumberOfFields(s.get()), 0);
    EXPECT_EQ(hxAddField(s.get(), "a"), 0);
    hxSetField(s.get(), 0, "a", hxCreateDoubleScalar(1));
    EXPECT_EQ(hxAddField(s.get(), "b"), 1);
    EXPECT_EQ(hxAddField(s.get(), "a"), 0);  // already there: same field, value kept
    EXPECT_EQ(hxGetNumberOfFields(s.get()), 2);
    EXPECT_EQ(hxGetScalar(hxGetField(s.get(), 0, "a")), 1.0);
    // An empty or null name is refused with -1 here, whereas creating a struct with an empty name
    // raises hostarray:InvalidFieldName. The next name gets number 2, so the refused ones used up
    // no slot.
    EXPECT_EQ(hxAddField(s.get(), ""), -1);
    EXPECT_EQ(hxAddField(s.get(), nullptr), -1);
    // Names the host's dot syntax could not spell are still names.
    EXPECT_EQ(hxAddField(s.get(), "Reading time chunk data"), 2);

    harray::array d(hxCreateDoubleScalar(0));
    EXPECT_EQ(raisedId([&] { hxAddField(d.get(), "x"); }), "hostarray:NotStruct");
}

TEST(HostArrayStruct, StructArrayIsElementMajor) {
    const char* names[] = {"Name", "Domain"};
    harray::array s(hxCreateStructMatrix(3, 1, 2, names));
    for (hxIndex i = 0; i < 3; ++i) {
        hxSetField(s.get(), i, "Name", hxCreateDoubleScalar(10.0 + i));
        hxSetField(s.get(), i, "Domain", hxCreateDoubleScalar(20.0 + i));
    }
    // A third field widens each element from two slots to three, so held values have to move:
    // Domain of element 1 goes from slot 1*2+1 = 3 to slot 1*3+1 = 4.
    hxAddField(s.get(), "Format");
    hxSetField(s.get(), 1, "Format", hxCreateDoubleScalar(31));
    hxArray* const* f = hxGetFields(s.get());
    // Slot k belongs to element k / 3 and field k % 3; -1 marks a slot that must be null. Slot 5
    // is element 1, field 2, the one Format value that was set.
    const double expected[] = {10, 20, -1, 11, 21, 31, 12, 22, -1};
    for (int k = 0; k < 9; ++k) {
        if (expected[k] < 0) EXPECT_EQ(f[k], nullptr) << k;
        else EXPECT_EQ(hxGetScalar(f[k]), expected[k]) << k;
    }
    // Removing Name shifts the later fields down by one in each element, and their values must
    // follow their names.
    hxRemoveField(s.get(), 0);
    EXPECT_EQ(s->get_struct_field_names(), (std::vector<std::string>{"Domain", "Format"}));
    EXPECT_EQ(hxGetScalar(hxGetField(s.get(), 2, "Domain")), 22.0);
    EXPECT_EQ(hxGetScalar(hxGetField(s.get(), 1, "Format")), 31.0);
}

TEST(HostArrayStruct, EmptyStructArrayHasFieldsButNoElements) {
    auto s = harray::detail::do_create_struct({0, 1}, {"Name", "Domain", "BlockPath", "Format"});
    EXPECT_EQ(hxtest::dimsOf(s.get()), (std::vector<hxSize>{0, 1}));
    EXPECT_EQ(hxGetNumberOfFields(s.get()), 4);
    // With zero elements even index 0 is out of range, although the field itself exists.
    EXPECT_EQ(raisedId([&] { hxSetField(s.get(), 0, "Name", nullptr); }), "hostarray:IndexOutOfRange");
}

TEST(HostArrayStruct, Errors) {
    const char* dup[] = {"a", "a"};
    const char* empty[] = {"a", ""};
    // Creation raises for a repeated name, an empty name, and a missing name list when the field
    // count is not zero.
    EXPECT_EQ(raisedId([&] { harray::array s(hxCreateStructMatrix(1, 1, 2, dup)); }), "hostarray:InvalidFieldName");
    EXPECT_EQ(raisedId([&] { harray::array s(hxCreateStructMatrix(1, 1, 2, empty)); }), "hostarray:InvalidFieldName");
    EXPECT_EQ(raisedId([&] { harray::array s(hxCreateStructMatrix(1, 1, 2, nullptr)); }), "hostarray:InvalidFieldName");
    auto s = harray::detail::do_create_struct({2, 1}, {"a"});
    harray::array v(hxCreateDoubleScalar(1));
    // These setters must fail before they take v, because v still frees the scalar at the end of
    // the scope. Taking it and then raising would leave two owners.
    EXPECT_EQ(raisedId([&] { hxSetField(s.get(), 0, "b", v.get()); }), "hostarray:NoSuchField");
    EXPECT_EQ(raisedId([&] { hxSetFieldByNumber(s.get(), 0, 1, v.get()); }), "hostarray:NoSuchField");
    EXPECT_EQ(raisedId([&] { hxSetFieldByNumber(s.get(), 0, -1, v.get()); }), "hostarray:NoSuchField");
    EXPECT_EQ(raisedId([&] { hxSetField(s.get(), 2, "a", v.get()); }), "hostarray:IndexOutOfRange");
    // The reader is strict about the element index, though it answers null for a field name it
    // does not know.
    EXPECT_EQ(raisedId([&] { hxGetField(s.get(), 2, "a"); }), "hostarray:IndexOutOfRange");
    EXPECT_EQ(raisedId([&] { hxSetField(v.get(), 0, "a", nullptr); }), "hostarray:NotStruct");
    EXPECT_EQ(raisedId([&] { hxRemoveField(s.get(), 3); }), "hostarray:NoSuchField");
    // Readers answer "none" for arrays that hold no fields.
    EXPECT_EQ(hxGetField(v.get(), 0, "a"), nullptr);
    EXPECT_EQ(hxGetFieldNumber(v.get(), "a"), -1);
    EXPECT_EQ(hxGetNumberOfFields(v.get()), 0);
    EXPECT_EQ(hxGetFields(v.get()), nullptr);
    EXPECT_TRUE(v->get_struct_field_names().empty());
}

TEST(HostArrayCell, CellsInElementOrderAndNesting) {
    harray::array c(hxCreateCellMatrix(2, 2));
    hxArray* const* cells = hxGetCells(c.get());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cells[k], nullptr);
    // release() gives up the wrapper's ownership as the cell takes over; with get() both would
    // free the same array.
    hxSetCell(c.get(), 0, harray::create("Table:").release());
    hxSetCell(c.get(), 3, hxCreateCellMatrix(0, 0));
    auto inner = harray::detail::do_create_struct({1, 1}, {"x"});
    hxSetField(inner.get(), 0, "x", hxCreateCellMatrix(1, 1));
    // The borrowed pointer is the held cell itself, not a copy, so this write lands inside inner.
    hxSetCell(hxGetField(inner.get(), 0, "x"), 0, hxCreateDoubleScalar(9));
    hxSetCell(c.get(), 1, inner.release());
    cells = hxGetCells(c.get());
    EXPECT_EQ(hxArrayToStdString(cells[0]), "Table:");
    EXPECT_EQ(hxGetScalar(hxGetCell(hxGetField(cells[1], 0, "x"), 0)), 9.0);
    EXPECT_TRUE(hxIsCell(cells[3]));
    EXPECT_EQ(cells[2], nullptr);

    harray::array d(hxCreateDoubleScalar(0));
    EXPECT_EQ(raisedId([&] { hxGetCell(c.get(), 4); }), "hostarray:IndexOutOfRange");
    EXPECT_EQ(raisedId([&] { hxGetCell(d.get(), 0); }), "hostarray:NotCell");
    // Asking for the whole cell list of another kind of array gives null, while asking for a
    // single cell raises.
    EXPECT_EQ(hxGetCells(d.get()), nullptr);
}

TEST(HostArrayOwnership, ReplacingASlotDestroysTheOldValue) {
    // Leaks or double frees here show under the address sanitizer.
    harray::array c(hxCreateCellMatrix(1, 1));
    hxSetCell(c.get(), 0, hxCreateDoubleScalar(1));
    hxSetCell(c.get(), 0, hxCreateDoubleScalar(2));
    EXPECT_EQ(hxGetScalar(hxGetCell(c.get(), 0)), 2.0);
    hxArray* same = hxGetCell(c.get(), 0);
    // A setter that destroyed the old value first would store a pointer to freed memory here, so
    // it has to recognise the same pointer.
    hxSetCell(c.get(), 0, same);  // putting the held value again changes nothing
    EXPECT_EQ(hxGetCell(c.get(), 0), same);
    // Setting null empties the slot and destroys the held scalar, so same must not be used after
    // this line.
    hxSetCell(c.get(), 0, nullptr);
    EXPECT_EQ(hxGetCell(c.get(), 0), nullptr);

    auto s = harray::detail::do_create_struct({1, 1}, {"a"});
    hxSetField(s.get(), 0, "a", hxCreateString("x"));
    hxSetField(s.get(), 0, "a", hxCreateString("y"));
    EXPECT_EQ(hxArrayToStdString(hxGetField(s.get(), 0, "a")), "y");
    // The field goes while it still holds y, so y has to be destroyed with it.
    hxRemoveField(s.get(), 0);
}

TEST(HostArrayOwnership, AnArrayHasOneContainer) {
    harray::array a(hxCreateCellMatrix(1, 2)), b(hxCreateCellMatrix(1, 1));
    hxSetCell(a.get(), 0, hxCreateDoubleScalar(1));
    hxArray* held = hxGetCell(a.get(), 0);
    EXPECT_EQ(raisedId([&] { hxSetCell(b.get(), 0, held); }), "hostarray:AlreadyOwned");
    // The rule is one slot, not just one container: a second slot of the same cell array is
    // refused too.
    EXPECT_EQ(raisedId([&] { hxSetCell(a.get(), 1, held); }), "hostarray:AlreadyOwned");
    // The refused call left the target slot as it was.
    EXPECT_EQ(hxGetCell(b.get(), 0), nullptr);
    // A container that held itself would form a loop in which destroying it leads back to itself.
    EXPECT_EQ(raisedId([&] { hxSetCell(a.get(), 1, a.get()); }), "hostarray:AlreadyOwned");
    // A container cannot go inside its own element either.
    hxSetCell(a.get(), 1, hxCreateCellMatrix(1, 1));
    // Here a is held by nobody, so looking at its own owner is not enough. The setter has to climb
    // from the target through its containers and find a among them.
    EXPECT_EQ(raisedId([&] { hxSetCell(hxGetCell(a.get(), 1), 0, a.get()); }), "hostarray:AlreadyOwned");
}

TEST(HostArrayOwnershipDeathTest, DestroyingAHeldArrayAborts) {
    // The block runs in a child process, so the abort does not end the test run. The text is
    // matched against what the child writes to standard error.
    EXPECT_DEATH(
        {
            hxArray* c = hxCreateCellMatrix(1, 1);
            hxSetCell(c, 0, hxCreateDoubleScalar(1));
            hxDestroyArray(hxGetCell(c, 0));
        },
        "held by a container");
}

TEST(HostArrayOwnership, DuplicateIsDeepAndFree) {
    auto s = harray::detail::do_create_struct({1, 1}, {"c"});
    hxSetField(s.get(), 0, "c", hxCreateCellMatrix(1, 1));
    hxSetCell(hxGetField(s.get(), 0, "c"), 0, hxCreateDoubleScalar(4));
    hxArray* inner = hxGetField(s.get(), 0, "c");
    harray::array copyOfInner(hxDuplicateArray(inner));  // a held array's copy is the caller's
    harray::array copy(hxDuplicateArray(s.get()));
    *static_cast<double*>(hxGetData(hxGetCell(hxGetField(copy.get(), 0, "c"), 0))) = 8;
    // Writing 8 through the copy must not reach the 4 in the original, which lies two levels down,
    // in a cell inside the struct.
    EXPECT_EQ(hxGetScalar(hxGetCell(inner, 0)), 4.0);
    EXPECT_EQ(hxGetScalar(hxGetCell(hxGetField(copy.get(), 0, "c"), 0)), 8.0);
    EXPECT_EQ(copy->get_struct_field_names(), s->get_struct_field_names());
    // This destroys the scalar that belongs to copyOfInner. If the duplicate had shared it with s,
    // it would be freed again when s goes.
    hxSetCell(copyOfInner.get(), 0, nullptr);
}

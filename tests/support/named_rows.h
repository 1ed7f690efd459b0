// Rows of a parameterised suite that carry their own name. A row type derives from NamedRow
// (its name is then the first value in the row's braces) and the suite is instantiated with
// RowName(): the name ends the test's name, and gtest prints it for the parameter instead of
// dumping the row's bytes, so a failing row names itself in ctest's and CI's output.
#ifndef FOLVANE_TESTS_SUPPORT_NAMED_ROWS_H
#define FOLVANE_TESTS_SUPPORT_NAMED_ROWS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct NamedRow {
    const char* name; // letters, digits and '_' only: gtest refuses anything else in a name
};

inline std::ostream& operator<<(std::ostream& out, const NamedRow& row)
{
    return out << row.name;
}

struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return static_cast<const NamedRow&>(info.param).name;
    }
};

#endif

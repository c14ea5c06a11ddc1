#pragma once
// Tables of cases (TEST_P): every row carries a `name`, which names its test in listings, in CTest
// ("Suite/Test/name", so `ctest -R` and history find it) and in failure messages.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quillora::test {

// The name generator for INSTANTIATE_TEST_SUITE_P: the row's `name` (letters, digits and _ only).
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

// Prints a row by its name rather than as raw bytes. GoogleTest finds it by argument-dependent lookup:
// bring it into the namespace of the row types with `using quillora::test::PrintTo;`.
template <class Row>
requires requires(const Row& r)
{
    r.name;
}
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

}  // namespace quillora::test

// Names for the rows of table tests (TEST_P), so that each row is a test of
// its own, reported by name: the row's name with every character other than
// a letter or a digit turned into '_'.
#pragma once

#include <gtest/gtest.h>

#include <ctype.h>

#include <string>

inline std::string test_name(const char* name) {
    std::string out = name;
    for (char& ch : out) {
        if (!isalnum((unsigned char)ch)) ch = '_';
    }
    return out;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over rows with a name.
struct row_name {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return test_name(info.param.name);
    }
};

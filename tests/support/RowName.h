// A parameterised test's name from its row's name: letters and digits kept, the rest
// as '_', as GoogleTest requires.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

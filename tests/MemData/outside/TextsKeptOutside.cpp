// Every text field wider than 8 bytes of the tests' tables is kept out of its stored records.
#include "Utils/Data/MemData.h"

#include <gtest/gtest.h>

namespace {

class TextsKeptOutside : public ::testing::Environment {
 public:
  void SetUp() override { memdata::SetOutsideTextWidth(8); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TextsKeptOutside);

}  // namespace

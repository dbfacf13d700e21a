#include "IMG_Exception.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_STREQ("Error opening file", IMG_Exception::Text(9)); }

#include <gtest/gtest.h>
TEST(ZimtoolsTest, Placeholder) { GTEST_SKIP() << "pending"; }

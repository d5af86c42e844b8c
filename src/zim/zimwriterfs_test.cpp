#include <gtest/gtest.h>
TEST(ZimwriterfsTest, Placeholder) { GTEST_SKIP() << "not yet"; }

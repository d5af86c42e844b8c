#include <gtest/gtest.h>

#include "importer/book.h"
TEST(Slug, Basic) { EXPECT_EQ(brm::importer::Slug("Été & Hiver"), "t-hiver"); }

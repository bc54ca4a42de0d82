#include <gtest/gtest.h>
TEST(Kernel, Placeholder) {}

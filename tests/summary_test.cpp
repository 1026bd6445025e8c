// placeholder rewritten below
#include <gtest/gtest.h>

#include <gtest/gtest.h>

#include "sonde/decode_sounding.h"
#include "tools/unified_file_writer.h"

TEST(Placeholder, Builds) { SUCCEED(); }

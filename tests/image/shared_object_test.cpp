// The image library inside a shared object still reads pictures.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "support/image_files.h"

#include <gtest/gtest.h>

extern "C" int shared_object_width(const void* data, size_t size);

TEST(SharedObject, LinksTheArchiveAndLoads)
{
    const api::Bytes file = api::png_of(7, 3, 3);
    EXPECT_EQ(shared_object_width(file.data(), file.size()), 7);
}

/*
 * Appends 100 addresses and checks that capacity starts at 32, doubles when the 33rd element
 * arrives, and that every pointer comes back at its index.
 */
#include "core/ptr_array.h"

#include <gtest/gtest.h>

TEST(PtrArray, DoublesCapacityAndKeepsOrder)
{
    PtrArray<int> list;
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Capacity(), 32u);
    static int values[100];
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(list.Append(&values[i]));
        if (i == 31) { EXPECT_EQ(list.Capacity(), 32u); }
        if (i == 32) { EXPECT_EQ(list.Capacity(), 64u); }
    }
    EXPECT_EQ(list.Capacity(), 128u);
    ASSERT_EQ(list.Count(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(list[i], &values[i]);
}

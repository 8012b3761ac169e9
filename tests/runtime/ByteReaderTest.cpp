#include "runtime/ByteReader.h"

#include <gtest/gtest.h>

#include <array>

TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
    const std::array<std::uint8_t, 7> bytes{0x38, 0x1C, 0x01, 0x00, 0xAB, 0x34, 0x12};
    ByteReader reader(bytes);
    EXPECT_EQ(reader.Read<std::uint32_t>(), 0x00011C38u);
    EXPECT_EQ(reader.Read<std::uint8_t>(), 0xABu);
    EXPECT_EQ(reader.Read<std::uint16_t>(), 0x1234u);
    EXPECT_TRUE(reader.AtEnd());
}

TEST(ByteReader, AFailedReadLeavesThePositionAlone) {
    const std::array<std::uint8_t, 3> bytes{1, 2, 3};
    ByteReader reader(bytes);
    ASSERT_TRUE(reader.Skip(1));
    std::uint32_t value = 0;
    EXPECT_FALSE(reader.Read(value));
    EXPECT_EQ(reader.Offset(), 1u);
    EXPECT_FALSE(reader.Skip(3));
    EXPECT_FALSE(reader.Seek(4));
    EXPECT_FALSE(reader.Slice(2, 2).has_value());
    EXPECT_FALSE(reader.ReadAt(SIZE_MAX, value));
}

TEST(ByteReader, CStringNeedsItsTerminatorWithinTheLimit) {
    const char bytes[] = "abc\0de";  // "de" ends at the array's own terminator
    ByteReader reader(bytes, sizeof(bytes));
    EXPECT_FALSE(ByteReader(bytes, 3).ReadCString().has_value());
    EXPECT_FALSE(ByteReader(bytes, sizeof(bytes)).ReadCString(2).has_value());
    EXPECT_EQ(reader.ReadCString(3), "abc");
    EXPECT_EQ(reader.ReadCString(), "de");
    EXPECT_TRUE(reader.AtEnd());
}

TEST(ByteReader, NullDataReadsAsEmpty) {
    ByteReader reader(nullptr, 16);
    EXPECT_EQ(reader.Size(), 0u);
    EXPECT_FALSE(reader.Read<std::uint8_t>().has_value());
}

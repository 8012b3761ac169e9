#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qco/PropItem.h"
#include "qco/PropStoreApi.h"

namespace {

std::vector<std::uint8_t> Serialize(CQcoProp* store) {
    std::uint32_t size = 0;
    EXPECT_EQ(QcoProp_Serialize(store, nullptr, 0, &size), 0u);
    std::vector<std::uint8_t> block(size, 0xCC);
    EXPECT_EQ(QcoProp_Serialize(store, block.data(), size, &size), 0u);
    return block;
}

std::vector<std::uint32_t> Words(const std::vector<std::uint8_t>& block, std::size_t count) {
    std::vector<std::uint32_t> words(count);
    std::memcpy(words.data(), block.data(), count * 4);
    return words;
}

std::string Get(CQcoProp* store, const char* name, int forced = 0) {
    char buffer[128] = {};
    if (QcoProp_GetString(store, name, buffer, sizeof buffer, forced) < 0) return "<none>";
    return buffer;
}

}  // namespace

TEST(PropStore, SerialisesTheWorkedExamples) {
    CQcoProp store;
    EXPECT_EQ(Words(Serialize(&store), 7), (std::vector<std::uint32_t>{28, 1, 0, 28, 0, 12, 28}));

    store.SetString("A", "x", 0x10000);
    const std::vector<std::uint8_t> block = Serialize(&store);
    ASSERT_EQ(block.size(), 44u);
    EXPECT_EQ(Words(block, 10), (std::vector<std::uint32_t>{44, 1, 1, 28, 12, 12, 40, 42, 40, 0x10000}));
    EXPECT_EQ(std::memcmp(block.data() + 40, "x\0A\0", 4), 0);
}

TEST(PropStore, HiddenItemsAreCountedButNotWrittenAndReadOnlyItemsNeither) {
    CQcoProp store;
    store.SetString("Secretish", "s3", 0x10002);  // hidden
    store.SetString("Fixed", "f", 0x10001);       // read-only
    store.SetString("B", "y", 0x10000);
    const std::vector<std::uint8_t> block = Serialize(&store);
    // Two counted entries: B and the hidden one, whose share stays zero at the end.
    EXPECT_EQ(Words(block, 3), (std::vector<std::uint32_t>{28 + 24 + 4 + 13, 1, 2}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 52, 1), "y");
    EXPECT_EQ(std::string(block.begin(), block.end()).find("s3"), std::string::npos);

    CQcoProp loaded;
    EXPECT_EQ(QcoProp_LoadSerialized(&loaded, block.data()), 0u);
    EXPECT_EQ(loaded.GetCount(), 1u);
    EXPECT_EQ(Get(&loaded, "B"), "y");
}

TEST(PropStore, ShortCapacityWritesNothingAndReportsTheSize) {
    CQcoProp store;
    store.SetString("A", "x", 0x10000);
    std::vector<std::uint8_t> block(43, 0xCC);
    std::uint32_t size = 0;
    EXPECT_EQ(QcoProp_Serialize(&store, block.data(), 43, &size), 0u);
    EXPECT_EQ(size, 44u);
    EXPECT_EQ(block[0], 0xCC);
}

TEST(PropStore, AMalformedBlockChangesNothingWhereverItIsCut) {
    CQcoProp source;
    source.SetString("Title", "Hello", 0x10000);
    source.SetString("Zed", "z", 0x10000);
    const std::vector<std::uint8_t> block = Serialize(&source);

    for (std::uint32_t cut = 0; cut < block.size(); ++cut) {
        std::vector<std::uint8_t> part(block.begin(), block.begin() + cut);
        part.resize(std::max<std::size_t>(cut, 4));
        CQcoProp target;
        target.SetString("Title", "Kept", 0x10000);
        EXPECT_EQ(QcoProp_LoadSerializedBounded(&target, part.data(), cut), 10u) << cut;
        EXPECT_EQ(Get(&target, "Title"), "Kept") << cut;
        EXPECT_EQ(target.GetCount(), 1u) << cut;
    }

    // A block whose entry points past its own end, or at a text without terminator, is refused too.
    std::vector<std::uint8_t> bad = block;
    const std::uint32_t outside = static_cast<std::uint32_t>(bad.size()) + 100;
    std::memcpy(bad.data() + 28, &outside, 4);
    CQcoProp target;
    EXPECT_EQ(QcoProp_LoadSerialized(&target, bad.data()), 10u);
    bad = block;
    bad.back() = 'q';  // the last name loses its terminator
    EXPECT_EQ(QcoProp_LoadSerialized(&target, bad.data()), 10u);
    EXPECT_EQ(target.GetCount(), 0u);
}

TEST(PropStore, LoadingOverwritesEvenReadOnlyItems) {
    CQcoProp source;
    source.SetString("Connected", "TRUE", 0x20000);
    const std::vector<std::uint8_t> block = Serialize(&source);
    CQcoProp target;
    target.SetString("Connected", "FALSE", 0x20001);
    EXPECT_EQ(QcoProp_LoadSerialized(&target, block.data()), 0u);
    EXPECT_EQ(Get(&target, "Connected"), "TRUE");
}

TEST(PropItem, KeepsItsAttributesAndFollowsTheNewTypeTag) {
    CQcoProp store;
    store.SetString("title", "one", 0x10002);
    store.SetString("Title", "two", 0x20000);
    EXPECT_EQ(store.GetCount(), 1u);
    std::uint32_t flags = 0;
    ASSERT_EQ(store.GetFlagsByName("TITLE", &flags), 0);
    EXPECT_EQ(flags, 0x20002u);
}

TEST(PropItem, TypedReadsFollowTheirQuirks) {
    CPropItem item(0x10000);
    item.SetBool(2);
    EXPECT_STREQ(item.AcquireValue(), "FALSE");
    BOOL value = TRUE;
    CPropItem on("x", "on", 0x10000);
    EXPECT_EQ(on.GetBool(&value), 1);
    EXPECT_EQ(value, TRUE);
    CPropItem yes("x", "Yes", 0x10000);
    EXPECT_EQ(yes.GetBool(&value), 1);
    EXPECT_EQ(value, FALSE);
    CPropItem typedBool("x", "1", 0x20000);
    std::int32_t number = 0;
    EXPECT_EQ(typedBool.GetLong(&number), 0);
    std::uint32_t big = 0;
    CPropItem max("x", "4294967295", 0x80000);
    EXPECT_EQ(max.GetULong(&big), 1);
    EXPECT_EQ(big, 4294967295u);
}

TEST(PropStore, CopyRuleAndLengths) {
    CQcoProp store;
    store.SetString("Name", "abcdef", 0x10000);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(store.GetStringByName("Name", buffer, 0), 6);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(store.GetStringByName("Name", buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(store.GetStringByName("Name", buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    std::uint32_t length = 0;
    EXPECT_EQ(store.GetValueLengthByName("Name", &length), 0u);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(store.GetValueLengthByName("Missing", &length), 43u);
}

TEST(PropStoreApi, AttributesGuardGettersAndSetters) {
    CQcoProp* store = QcoProp_Create();
    EXPECT_EQ(QcoProp_SetString(store, "Fixed", "a", 0x10001, 1), 0);
    EXPECT_EQ(QcoProp_SetString(store, "Fixed", "b", 0x10001, 0), -1);
    EXPECT_EQ(Get(store, "Fixed"), "a");
    EXPECT_GE(QcoProp_SetString(store, "Fixed", "c", 0x10001, 1), 0);
    EXPECT_EQ(Get(store, "Fixed"), "c");
    EXPECT_EQ(QcoProp_SetString(store, "Fixed", nullptr, 0x10000, 0), 0);
    EXPECT_EQ(QcoProp_SetString(nullptr, "Fixed", "x", 0x10000, 0), -1);

    QcoProp_SetString(store, "Quiet", "q", 0x10002, 0);
    EXPECT_EQ(Get(store, "Quiet"), "<none>");
    EXPECT_EQ(Get(store, "Quiet", 1), "q");
    std::uint32_t length = 0;
    EXPECT_EQ(QcoProp_GetValueLength(store, "Quiet", &length), 0u);

    QcoProp_SetString(store, "W1", "1", 0x10000, 0);
    QcoProp_SetString(store, "W2", "2", 0x10000, 0);
    EXPECT_EQ(QcoProp_RemoveWritable(store), 3);  // W1, W2 and the hidden one
    EXPECT_EQ(Get(store, "Fixed"), "c");
    QcoProp_Delete(store);
}

TEST(PropStoreApi, ScrambledValuesAreNeverStoredInClear) {
    CQcoProp store;
    ASSERT_GE(QcoProp_SetString(&store, "Password", "hunter2", 0x10004, 0), 0);
    const std::string kept = Get(&store, "Password");
    EXPECT_NE(kept, "hunter2");
    EXPECT_EQ(kept.size(), 6u + 2 * 7);  // counted hex: 6 + 2n characters
}

TEST(PropStoreApi, ResetBringsBackTheSnapshotAndKeepsReadOnlyItemsAsTheyWere) {
    CQcoProp store;
    QcoProp_SetString(&store, "A", "saved", 0x10000, 0);
    QcoProp_SetString(&store, "Fixed", "old", 0x10001, 1);
    QcoProp_Snapshot(&store);
    QcoProp_SetString(&store, "A", "changed", 0x10000, 0);
    QcoProp_SetString(&store, "B", "new", 0x10000, 0);
    QcoProp_SetString(&store, "Fixed", "latest", 0x10001, 1);
    EXPECT_EQ(QcoProp_Reset(&store), 2);
    EXPECT_EQ(Get(&store, "A"), "saved");
    EXPECT_EQ(Get(&store, "B"), "<none>");
    EXPECT_EQ(Get(&store, "Fixed"), "latest");
}

TEST(PropStore, SecretItemsReadBackTheirValueAndSoDoTheirCopies) {
    CQcoProp store;
    store.SetString("Key", "s3cr3t", 0x10020);
    CQcoProp copy(store);
    char buffer[16] = {};
    EXPECT_EQ(copy.GetStringByName("Key", buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "s3cr3t");
    store.SaveSnapshot();
    store.SetString("Key", "other", 0x10020);
    store.RevertToSaved();
    EXPECT_EQ(store.GetStringByName("Key", buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "s3cr3t");
}

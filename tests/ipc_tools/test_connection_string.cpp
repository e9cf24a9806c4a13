// The key-value text reader shared by the connection and connected strings.

#include <gtest/gtest.h>

#include <stdexcept>

#include "ipc_tools/connection_string.h"

namespace {

using ipc_tools::connection_string::append_item;
using ipc_tools::connection_string::get_kvps;
using ipc_tools::connection_string::KeyValueMap;

// One table row: the input text, whether it must parse, and the full map expected when it does.
struct KvpsCase {
    const char* text;
    bool parses;
    KeyValueMap items;
};

// Prints the text quoted, so a failing row is named by its input.
void PrintTo(const KvpsCase& kvps, std::ostream* out) { *out << '"' << kvps.text << '"'; }

class GetKvps : public ::testing::TestWithParam<KvpsCase> {};

TEST_P(GetKvps, ReadsItemsOrRefusesTheText) {
    const auto& param = GetParam();
    const auto items = get_kvps(param.text);
    // ASSERT stops a row whose parse result is wrong before an empty optional is dereferenced.
    ASSERT_EQ(items.has_value(), param.parses) << param.text;
    if (param.parses) {
        EXPECT_EQ(*items, param.items) << param.text;
    }
}

// Rows not annotated inline: a bare '>' is an empty item and fails, and ">a=1>=2" fails on the
// empty key of its second item. The last two rows show that values keep spaces, '/' and ':'
// verbatim, and the map compares equal whatever order the items came in.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetKvps,
    ::testing::Values(KvpsCase{"", true, {}},
                      KvpsCase{"a=1", false, {}},               // no leading ">"
                      KvpsCase{">abc", false, {}},              // no "=" at all
                      KvpsCase{">", false, {}},
                      KvpsCase{">a=1>>b=2", false, {}},         // an empty item
                      KvpsCase{">=1", false, {}},               // an empty key
                      KvpsCase{">a=1>b", false, {}},            // an item without "="
                      KvpsCase{">a=1>=2", false, {}},
                      KvpsCase{">a=1>", true, {{"a", "1"}}},    // a trailing ">" adds nothing
                      KvpsCase{">a=b=c", true, {{"a", "b=c"}}}, // the key ends at the first "="
                      KvpsCase{">a=1>a=2", true, {{"a", "2"}}}, // the later item counts
                      KvpsCase{">a=", true, {{"a", ""}}},
                      KvpsCase{">a=>b=", true, {{"a", ""}, {"b", ""}}},
                      KvpsCase{">b=2>a=1>c= x y ", true, {{"a", "1"}, {"b", "2"}, {"c", " x y "}}},
                      KvpsCase{">path=/data/ref.mmi:x", true, {{"path", "/data/ref.mmi:x"}}}));

// No escaping is applied: "x=y" reads back whole because the reader ends the key at the first '='.
// An empty value still writes "key=".
TEST(AppendItem, WritesOneItemThatReadsBack) {
    std::string text;
    append_item(text, "a", "x=y");
    append_item(text, "b", "");
    EXPECT_EQ(text, ">a=x=y>b=");
    const auto items = get_kvps(text);
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (KeyValueMap{{"a", "x=y"}, {"b", ""}}));
}

// A value holding '>' throws std::runtime_error naming the key in quotes. The check at the end
// shows nothing was appended before the throw.
TEST(AppendItem, RefusesAValueThatWouldStartAnotherItem) {
    std::string text = ">a=1";
    try {
        append_item(text, "client_name", "run>detect_barcodes=1");
        FAIL() << "a value holding '>' was written";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("'client_name'"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(text, ">a=1");
}

}  // namespace

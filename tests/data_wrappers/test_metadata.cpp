// Metadata container: exact kinds, texts, comparison, schema checks, merging and ownership.
#include "data_wrappers/metadata.h"

#include <gtest/gtest.h>

#include "tests/support/comma_decimal_locale.h"

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <typeindex>

namespace vorn::data_wrappers {
namespace {

// ---- Exact kinds: each of the twelve kinds is found only as its own type. ----

// Stores a sample value of kind index i under "k".
void store_kind(MapWrapper& map, std::size_t kind) {
    // The literal suffixes fix the stored type: -70000 is int, 4000000000u is unsigned int,
    // -5000000000L is long and 10000000000UL is unsigned long. The other kinds are pinned by
    // explicit casts, and index 11 stores a std::string.
    switch (kind) {
    case 0: map.insert("k", true); break;
    case 1: map.insert("k", static_cast<signed char>(-5)); break;
    case 2: map.insert("k", static_cast<unsigned char>(200)); break;
    case 3: map.insert("k", static_cast<short>(-300)); break;
    case 4: map.insert("k", static_cast<unsigned short>(60000)); break;
    case 5: map.insert("k", -70000); break;
    case 6: map.insert("k", 4000000000u); break;
    case 7: map.insert("k", -5000000000L); break;
    case 8: map.insert("k", 10000000000UL); break;
    case 9: map.insert("k", 2.5f); break;
    case 10: map.insert("k", -0.125); break;
    default: map.insert("k", std::string("text")); break;
    }
}

// Asks for "k" as kind index i; true when found.
bool extract_kind(const MapWrapper& map, std::size_t kind) {
    // The pointer starts null and only serves to pick the requested type. The check ties extract's
    // return value to whether it filled the pointer in.
    auto found = [&map](auto* pointer) {
        const bool ok = map.extract("k", pointer);
        // A present key of another kind nulls the pointer.
        EXPECT_EQ(ok, pointer != nullptr);
        return ok;
    };
    switch (kind) {
    case 0: return found(static_cast<bool*>(nullptr));
    case 1: return found(static_cast<signed char*>(nullptr));
    case 2: return found(static_cast<unsigned char*>(nullptr));
    case 3: return found(static_cast<short*>(nullptr));
    case 4: return found(static_cast<unsigned short*>(nullptr));
    case 5: return found(static_cast<int*>(nullptr));
    case 6: return found(static_cast<unsigned int*>(nullptr));
    case 7: return found(static_cast<long*>(nullptr));
    case 8: return found(static_cast<unsigned long*>(nullptr));
    case 9: return found(static_cast<float*>(nullptr));
    case 10: return found(static_cast<double*>(nullptr));
    default: return found(static_cast<std::string*>(nullptr));
    }
}

// There is one kind for each case of store_kind and extract_kind, indices 0 through 11.
constexpr std::size_t KIND_COUNT = 12;
// These are the expected get_as_string texts for store_kind's values, by index. The bool true
// prints as "1", and float and double print with six decimals.
const std::array<const char*, KIND_COUNT> KIND_TEXTS = {"1",          "-5",   "200",      "-300",
                                                        "60000",      "-70000", "4000000000", "-5000000000",
                                                        "10000000000", "2.500000", "-0.125000",  "text"};

// Test names of the kinds, by index.
const std::array<const char*, KIND_COUNT> KIND_NAMES = {"bool",  "schar",  "uchar", "short", "ushort", "int",
                                                        "uint",  "long",   "ulong", "float", "double", "string"};

// The parameter is a pair: the kind index stored, then the kind index asked for.
class KindPair : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(KindPair, FoundOnlyAsTheStoredType) {
    const auto [stored, asked] = GetParam();
    MapWrapper map;
    store_kind(map, stored);
    // Extraction succeeds only on the diagonal. Of the 144 pairs, exactly 12 find the value.
    EXPECT_EQ(extract_kind(map, asked), stored == asked);
}

// Combine crosses both ranges to give all 144 pairs. The name generator labels each one, for
// example "int_as_float".
INSTANTIATE_TEST_SUITE_P(AllKinds, KindPair,
                         ::testing::Combine(::testing::Range<std::size_t>(0, KIND_COUNT),
                                            ::testing::Range<std::size_t>(0, KIND_COUNT)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
                             return std::string(KIND_NAMES[std::get<0>(info.param)]) + "_as_" +
                                    KIND_NAMES[std::get<1>(info.param)];
                         });

class KindText : public ::testing::TestWithParam<std::size_t> {};

// Each stored kind must print as its entry in KIND_TEXTS.
TEST_P(KindText, GetAsStringByKind) {
    MapWrapper map;
    store_kind(map, GetParam());
    EXPECT_EQ(map.get_as_string("k"), KIND_TEXTS[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KindText, ::testing::Range<std::size_t>(0, KIND_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(KIND_NAMES[info.param]);
                         });

// An absent key returns false and leaves the caller's pointer as it was, unlike a present key of
// another kind.
TEST(MapWrapper, ExtractOfAbsentKeyLeavesThePointer) {
    MapWrapper map;
    int value = 3;
    int* pointer = &value;
    EXPECT_FALSE(map.extract("missing", pointer));
    EXPECT_EQ(pointer, &value);
}

// extract hands back a pointer into the stored value itself. Writing 41 through it changes what
// get_as_string then prints.
TEST(MapWrapper, ExtractedPointerModifiesTheStoredValue) {
    MapWrapper map;
    map.insert("n", 1);
    int* pointer = nullptr;
    ASSERT_TRUE(map.extract("n", pointer));
    *pointer = 41;
    EXPECT_EQ(map.get_as_string("n"), "41");
}

// Storing under an existing key of another kind replaces the entry, so the size stays 1. An absent
// key reports typeid(void).
TEST(MapWrapper, ReplacingChangesTheKind) {
    MapWrapper map;
    map.insert("k", 7);
    EXPECT_EQ(map.check_type("k"), typeid(int));
    std::string text = "abc";
    map.emplace("k", std::move(text));
    EXPECT_EQ(map.check_type("k"), typeid(std::string));
    EXPECT_EQ(map.get_as_string("k"), "abc");
    EXPECT_EQ(map.check_type("absent"), typeid(void));
    EXPECT_EQ(map.size(), 1u);
}

// emplace moves from its argument, leaving it empty, while insert copies. A string literal is
// stored as std::string, not as a char pointer.
TEST(MapWrapper, EmplaceMovesAndInsertCopies) {
    MapWrapper map;
    std::string moved = "moved";
    map.emplace<std::string>("a", std::move(moved));
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): the move is the behaviour tested
    const std::string copied = "copied";
    map.insert<std::string>("b", copied);
    map.insert("c", "literal");
    EXPECT_EQ(copied, "copied");
    EXPECT_EQ(map.get_as_string("a"), "moved");
    EXPECT_EQ(map.get_as_string("b"), "copied");
    EXPECT_EQ(map.check_type("c"), typeid(std::string));
}

// ---- Texts ----

struct TextCase {
    // name labels the instantiated test and is what operator<< prints. fill stores the value under
    // "k", and expected is the required text.
    const char* name;
    void (*fill)(MapWrapper&);
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const TextCase& text_case) { return os << text_case.name; }

class NumberText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberText, MatchesPrintf) {
    MapWrapper map;
    GetParam().fill(map);
    EXPECT_EQ(map.get_as_string("k"), GetParam().expected);
}

// The expected texts follow printf's fixed six-decimal style. 1e-7 prints as 0.000000, negative
// zero keeps its sign, float 0.1 prints 0.100000, infinity prints "inf" and 2.0000005 is expected
// to print 2.000001.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberText,
    ::testing::Values(
        TextCase{"TinyDouble", [](MapWrapper& m) { m.insert("k", 1e-7); }, "0.000000"},
        TextCase{"BoolFalse", [](MapWrapper& m) { m.insert("k", false); }, "0"},
        TextCase{"Int8Min", [](MapWrapper& m) { m.insert("k", static_cast<signed char>(-128)); }, "-128"},
        TextCase{"Uint64Max", [](MapWrapper& m) { m.insert("k", std::numeric_limits<unsigned long>::max()); },
                 "18446744073709551615"},
        TextCase{"Int64Min", [](MapWrapper& m) { m.insert("k", std::numeric_limits<long>::min()); },
                 "-9223372036854775808"},
        TextCase{"FloatWidened", [](MapWrapper& m) { m.insert("k", 0.1f); }, "0.100000"},
        TextCase{"NegativeZero", [](MapWrapper& m) { m.insert("k", -0.0); }, "-0.000000"},
        TextCase{"Rounding", [](MapWrapper& m) { m.insert("k", 2.0000005); }, "2.000001"},
        TextCase{"Infinity", [](MapWrapper& m) { m.insert("k", std::numeric_limits<double>::infinity()); },
                 "inf"},
        TextCase{"EmptyString", [](MapWrapper& m) { m.insert("k", std::string()); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// 1e300 in fixed notation has 301 integer digits plus ".000000". Checking the full length shows
// the text is not cut off at some fixed width.
TEST(MapWrapper, HugeDoubleTextIsComplete) {
    MapWrapper map;
    map.insert("k", 1e300);
    const std::string text = map.get_as_string("k");
    ASSERT_EQ(text.size(), 301u + 7u);  // 301 digits, then ".000000"
    EXPECT_EQ(text.substr(0, 4), "1000");
    EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

// The locale is switched only inside the inner block, and the test is skipped where it cannot be
// set up. 1234567.5 and 1234567 are values that a comma-decimal locale would render with a comma
// or digit grouping. All three texts must still use a plain point and no separators.
TEST(MapWrapper, TextsIgnoreTheGlobalLocale) {
    std::string d;
    std::string i;
    std::string whole;
    {
        const tavik::test::CommaDecimalLocale comma_decimal;
        if (!comma_decimal.active()) {
            GTEST_SKIP() << comma_decimal.unavailable_reason();
        }
        MapWrapper map;
        map.insert("d", 1234567.5);
        map.insert("i", 1234567);
        d = map.get_as_string("d");
        i = map.get_as_string("i");
        std::ostringstream stream;  // made under the comma-decimal locale, as a host's would be
        map.write_to_stream(stream);
        whole = stream.str();
    }
    EXPECT_EQ(d, "1234567.500000");
    EXPECT_EQ(i, "1234567");
    EXPECT_EQ(whole, "{ (d=1234567.500000), (i=1234567) }");
}

// The exception is out_of_range, and its message quotes the missing key.
TEST(MapWrapper, GetAsStringOfAbsentKeyThrows) {
    MapWrapper map;
    try {
        map.get_as_string("nope");
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Key 'nope' not found.");
    }
}

// write_to_stream returns the same stream it was given. An empty map prints "{}". Otherwise
// entries print as "(key=text)", joined by ", " between "{ " and " }", in key order, so a comes
// before b despite insertion order.
TEST(MapWrapper, WriteToStream) {
    MapWrapper map;
    std::ostringstream empty;
    EXPECT_EQ(&map.write_to_stream(empty), &empty);
    EXPECT_EQ(empty.str(), "{}");

    map.insert("b", std::string("x"));
    map.insert("a", 1);
    std::ostringstream two;
    map.write_to_stream(two);
    EXPECT_EQ(two.str(), "{ (a=1), (b=x) }");

    MapWrapper one;
    one.insert("only", true);
    std::ostringstream single;
    one.write_to_stream(single);
    EXPECT_EQ(single.str(), "{ (only=1) }");
}

// Keys sort by byte value, so uppercase "B" precedes "a", and "a" precedes "ab" precedes "b". Each
// key also reports its stored type.
TEST(MapWrapper, KeysInByteOrderWithTheirTypes) {
    MapWrapper map;
    map.insert("b", 1L);
    map.insert("a", 2.0f);
    map.insert("B", std::string("x"));
    map.insert("ab", true);
    const auto keys = map.get_keys();
    ASSERT_EQ(keys.size(), 4u);
    auto it = keys.begin();
    EXPECT_EQ(it->name, "B");
    EXPECT_EQ(it->type, typeid(std::string));
    EXPECT_EQ((++it)->name, "a");
    EXPECT_EQ(it->type, typeid(float));
    EXPECT_EQ((++it)->name, "ab");
    EXPECT_EQ(it->type, typeid(bool));
    EXPECT_EQ((++it)->name, "b");
    EXPECT_EQ(it->type, typeid(long));
}

// A failed remove throws and leaves the map unchanged. A successful one shrinks it to empty.
TEST(MapWrapper, RemoveAbsentKeyThrowsAndKeepsTheRest) {
    MapWrapper map;
    map.insert("a", 1);
    try {
        map.remove("zz");
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Key 'zz' not found.");
    }
    EXPECT_EQ(map.size(), 1u);
    map.remove("a");
    EXPECT_TRUE(map.empty());
}

// ---- Comparison ----

TEST(MapWrapper, Equality) {
    // Two empty maps are equal.
    MapWrapper a;
    MapWrapper b;
    EXPECT_TRUE(a == b);

    // Floats compare within a tolerance. A difference of 5e-7 counts as equal and 2e-6 does not,
    // and doubles behave the same below.
    a.insert("f", 0.0f);
    b.insert("f", 5e-7f);
    EXPECT_TRUE(a == b);
    // Inserting under an existing key replaces the value, which widens the gap from 5e-7 to 2e-6.
    b.insert("f", 2e-6f);
    EXPECT_FALSE(a == b);

    MapWrapper i;
    MapWrapper l;
    // The same number stored as int and as long makes the maps unequal, because the kind takes
    // part in the comparison.
    i.insert("n", 1);
    l.insert("n", 1L);
    EXPECT_FALSE(i == l);

    MapWrapper d1;
    MapWrapper d2;
    d1.insert("d", 1.0);
    d2.insert("d", 1.0 + 5e-7);
    EXPECT_TRUE(d1 == d2);
    d2.insert("d", 1.0 + 2e-6);
    EXPECT_FALSE(d1 == d2);

    MapWrapper s1;
    MapWrapper s2;
    s1.insert("s", std::string("abc"));
    s2.insert("t", std::string("abc"));
    // Maps of equal size still differ when a key differs. Below, a differing string value, and
    // then an extra key, also make them unequal.
    EXPECT_FALSE(s1 == s2);  // same size, different key
    s2.remove("t");
    s2.insert("s", std::string("abd"));
    EXPECT_FALSE(s1 == s2);
    s2.insert("s", std::string("abc"));
    EXPECT_TRUE(s1 == s2);
    s2.insert("extra", false);
    EXPECT_FALSE(s1 == s2);
}

// NaN compares unequal to everything, so a map holding NaN is not even equal to itself.
TEST(MapWrapper, NanNeverEqual) {
    MapWrapper a;
    a.insert("x", std::nan(""));
    EXPECT_FALSE(a == a);
}

// ---- Schema validation and merging ----

TEST(MapWrapper, ValidateReportsMismatchesWithTheirOwnTypes) {
    // validate reports each map key whose stored type differs from the schema or that the schema
    // lacks. Each report entry carries the map's own type. Schema keys missing from the map are
    // not reported.
    MapWrapper map;
    map.insert("a", 1L);
    map.insert("b", std::string("x"));
    map.insert("c", 3);
    const std::map<std::string, std::type_index> schema{{"a", typeid(int)}, {"c", typeid(int)},
                                                        {"missing", typeid(bool)}};
    // "a" is long against int and "b" is absent from the schema, so both are reported. "c"
    // matches, and "missing" is not in the map. With false, nothing is removed.
    const auto report = map.validate(schema, false);
    const std::map<std::string, std::type_index> expected{{"a", typeid(long)}, {"b", typeid(std::string)}};
    EXPECT_EQ(report, expected);
    EXPECT_EQ(map.size(), 3u);

    // With true, validate returns the same report and also removes the reported keys, leaving only
    // "c". The schema itself stays unchanged.
    EXPECT_EQ(map.validate(schema, true), expected);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.exists("c"));
    EXPECT_EQ(schema.size(), 3u);
}

// An empty schema matches nothing, so every key is reported, and with removal the map empties.
TEST(MapWrapper, EmptySchemaReportsEverything) {
    MapWrapper map;
    map.insert("a", 1);
    map.insert("b", 2.0);
    EXPECT_EQ(map.validate({}, true).size(), 2u);
    EXPECT_TRUE(map.empty());
}

// merge lets source keys overwrite target keys of any kind. Keys only in the target, like "b",
// stay. The source keeps both of its entries.
TEST(MapWrapper, MergeReplacesWhateverTheKind) {
    MapWrapper target;
    target.insert("a", std::string("x"));
    target.insert("b", true);
    MapWrapper source;
    source.insert("a", 1);
    source.insert("c", 2.5f);
    target.merge(source);
    EXPECT_EQ(target.check_type("a"), typeid(int));
    EXPECT_EQ(target.get_as_string("a"), "1");
    EXPECT_EQ(target.get_as_string("b"), "1");
    EXPECT_EQ(target.get_as_string("c"), "2.500000");
    EXPECT_EQ(source.size(), 2u);
    // The merged values are copies.
    int* merged = nullptr;
    // Writing 9 through the target's pointer leaves the source printing "1", so merge stored
    // separate copies.
    ASSERT_TRUE(target.extract("a", merged));
    *merged = 9;
    EXPECT_EQ(source.get_as_string("a"), "1");
}

// ---- Ownership ----

TEST(MapWrapper, MoveKeepsValueAddressesAndLeavesAUsableSource) {
    // Move construction carries the stored values over without reallocating them, so the pointer
    // extracted before the move equals the one after. The moved-from map is empty but still
    // accepts inserts.
    MapWrapper a;
    a.insert("n", 5);
    int* before = nullptr;
    ASSERT_TRUE(a.extract("n", before));
    MapWrapper b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    int* after = nullptr;
    ASSERT_TRUE(b.extract("n", after));
    EXPECT_EQ(before, after);
    a.insert("again", true);
    EXPECT_EQ(a.size(), 1u);

    // Move assignment discards the target's old keys, keeps value addresses and leaves the source
    // empty and reusable.
    MapWrapper c;
    c.insert("old", 1);
    c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(c.exists("old"));
    ASSERT_TRUE(c.extract("n", after));
    EXPECT_EQ(before, after);
    b.insert("reuse", 2);
    EXPECT_TRUE(b.exists("reuse"));
}

// Copy construction and copy assignment both duplicate the values, and assignment drops the
// target's old keys. A write through the copy's pointer leaves a and c untouched.
TEST(MapWrapper, CopiesAreDeep) {
    MapWrapper a;
    a.insert("s", std::string("abc"));
    MapWrapper b(a);
    MapWrapper c;
    c.insert("gone", 1);
    c = a;
    EXPECT_FALSE(c.exists("gone"));
    std::string* in_b = nullptr;
    ASSERT_TRUE(b.extract("s", in_b));
    *in_b = "changed";
    EXPECT_EQ(a.get_as_string("s"), "abc");
    EXPECT_EQ(c.get_as_string("s"), "abc");
    c = c;  // self-assignment keeps the content
    EXPECT_EQ(c.get_as_string("s"), "abc");
}

// swap exchanges the contents without moving the stored values, so the pointer from a now lives in
// b. clear empties a, which stays usable afterwards.
TEST(MapWrapper, SwapExchangesWithoutMovingValues) {
    MapWrapper a;
    MapWrapper b;
    a.insert("a", 1);
    b.insert("b", 2);
    int* pointer = nullptr;
    ASSERT_TRUE(a.extract("a", pointer));
    a.swap(b);
    int* swapped = nullptr;
    ASSERT_TRUE(b.extract("a", swapped));
    EXPECT_EQ(pointer, swapped);
    EXPECT_TRUE(a.exists("b"));
    a.clear();
    EXPECT_TRUE(a.empty());
    a.insert("after_clear", 1);
    EXPECT_EQ(a.size(), 1u);
}

// ---- Metadata and typed keys ----

TEST(Metadata, TypedKeyFindsOnlyItsExactType) {
    // The typed key read_data::duration looks up only unsigned long. An unsigned int stored under
    // "duration" counts as absent and throws, while 12UL is found. read_id is not present at all
    // and throws too.
    Metadata metadata;
    metadata.insert("duration", 12u);
    try {
        metadata.get<read_data::duration>();
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Key 'duration' not found.");
    }
    metadata.insert("duration", 12UL);
    EXPECT_EQ(metadata.get<read_data::duration>(), 12u);
    EXPECT_THROW(metadata.get<read_data::read_id>(), std::out_of_range);
}

TEST(Metadata, SetMovesAndReplacesAnyKind) {
    Metadata metadata;
    // set replaces an int entry with a string and moves from its argument.
    metadata.insert("strand_id", 4);
    std::string id = "abc";
    metadata.set<read_data::strand_id>(std::move(id));
    EXPECT_TRUE(id.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(metadata.get<read_data::strand_id>(), "abc");
    EXPECT_EQ(metadata.check_type("strand_id"), typeid(std::string));
}

TEST(Metadata, GetReturnsAModifiableReference) {
    Metadata metadata;
    // get returns a reference to the stored value, so the increment changes it in place from 10 to
    // 11.
    metadata.set<basecall_data::num_events>(10);
    ++metadata.get<basecall_data::num_events>();
    EXPECT_EQ(metadata.get<basecall_data::num_events>(), 11u);
}

TEST(Metadata, KeyTexts) {
    // Each typed key's name is the text it is stored under. duration and sequence_length both hold
    // unsigned long.
    EXPECT_STREQ(read_data::read_id::name, "read_id");
    EXPECT_STREQ(read_data::duration::name, "duration");
    EXPECT_STREQ(read_data::strand_id::name, "strand_id");
    EXPECT_STREQ(basecall_data::sequence_length::name, "sequence_length");
    EXPECT_STREQ(basecall_data::trimmed_events::name, "trimmed_events");
    EXPECT_STREQ(basecall_data::num_events::name, "num_events");
    static_assert(std::is_same_v<read_data::duration::value_type, unsigned long>);
    static_assert(std::is_same_v<basecall_data::sequence_length::value_type, unsigned long>);
}

TEST(Metadata, SchemaConstructorFiltersAndEmptiesTheSource) {
    // The schema constructor takes everything from the moved source but keeps only keys matching
    // the schema, so "channel" is dropped. The source is left empty.
    MapWrapper source;
    source.insert("read_id", std::string("r1"));
    source.insert("channel", 4);
    MapWrapper source_copy(source);

    Metadata filtered(std::move(source), {{"read_id", typeid(std::string)}});
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered.get<read_data::read_id>(), "r1");

    // An empty schema keeps every key here, whereas validate with an empty schema reports every
    // key.
    Metadata whole(std::move(source_copy), {});
    EXPECT_TRUE(source_copy.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(whole.size(), 2u);
}

TEST(Metadata, CopyAndMoveBehaveAsTheContainer) {
    // Metadata copies are deep, a move empties the source, and write_to_stream uses the same
    // format as MapWrapper.
    Metadata a;
    a.set<read_data::read_id>("r");
    Metadata b = a;
    b.get<read_data::read_id>() = "changed";
    EXPECT_EQ(a.get<read_data::read_id>(), "r");
    Metadata c = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.get<read_data::read_id>(), "r");
    std::ostringstream text;
    c.write_to_stream(text);
    EXPECT_EQ(text.str(), "{ (read_id=r) }");
}

}  // namespace
}  // namespace vorn::data_wrappers

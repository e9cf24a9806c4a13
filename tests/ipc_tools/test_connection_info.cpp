// The connection string a client registers with, and the connected string the server grants.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/filesystem.hpp>

#include "ipc_tools/client_options.h"
#include "ipc_tools/connection_info.h"
#include "ipc_tools/connection_string.h"

namespace {

using ipc_tools::ConnectedInfo;
using ipc_tools::ConnectionInfo;
using vorn::data_wrappers::Metadata;

// A failed parse sets the error to this prefix followed by the item part of the text, from its
// first '>'. For example, "cfg:>timeout_interval=x" yields this prefix plus ">timeout_interval=x".
const std::string BAD_OPTIONS = "Failed to parse barcoding options in connection string: ";

// Reads an option stored under key as type T. extract succeeds only when the key is present with
// that exact type. EXPECT records a failure without stopping, and the fallback T{} lets the
// caller's comparison still run.
template <typename T>
T stored(const Metadata& options, const std::string& key) {
    T* value = nullptr;
    EXPECT_TRUE(options.extract<T>(key, value)) << key << " missing or of another type";
    return value != nullptr ? *value : T{};
}

// Sets only the config, timeout and name; each test layers options or members on top.
ConnectionInfo basic_info() {
    ConnectionInfo info;
    info.config = "cfg1";
    info.timeout = 15000;
    info.client_name = "run1";
    return info;
}

// Each item is written as ">key=value" after "config:". true is written as 1 and 60.0f as
// "60.000000". "not_an_option" is not in the registry, so it is left out.
TEST(BuildConnectionString, WritesConfigTimeoutNameAndRegisteredOptionsOnly) {
    ConnectionInfo info = basic_info();
    info.options.insert<bool>("detect_barcodes", true);
    info.options.insert<float>("min_score_barcode_front", 60.0f);
    info.options.insert("not_an_option", std::string("ignored"));
    EXPECT_EQ(info.build_connection_string(),
              "cfg1:>timeout_interval=15000>client_name=run1>detect_barcodes=1"
              ">min_score_barcode_front=60.000000");
}

// Both items appear even when unset: a default timeout gives 0 and an empty name leaves nothing
// after '='.
TEST(BuildConnectionString, AlwaysWritesTheTimeoutAndTheName) {
    ConnectionInfo info;
    info.config = "dna_r10";
    EXPECT_EQ(info.build_connection_string(), "dna_r10:>timeout_interval=0>client_name=");
}

TEST(BuildConnectionString, WritesOptionsInRegistrationOrder) {
    // Store every option in reverse registration order, under a key-ordered map: the string
    // must still follow the registry.
    const client_options::RegisteredClientOptions registry;
    ConnectionInfo info = basic_info();
    // Inserting last-registered first means neither insertion order nor the map's key order can
    // account for the expected output. Every option gets the string "v" whatever its registered
    // type.
    for (auto name = registry.m_option_names.rbegin(); name != registry.m_option_names.rend(); ++name) {
        info.options.insert(*name, std::string("v"));
    }
    // The expected items follow the registry's forward order.
    std::string expected = "cfg1:>timeout_interval=15000>client_name=run1";
    for (const auto& name : registry.m_option_names) {
        expected += ">" + name + "=v";
    }
    // align_ref and bed_file as members stay empty; only their option entries travel.
    EXPECT_EQ(info.build_connection_string(), expected);
}

// key is the name the error must quote. set plants a value holding '>' in the info.
struct ForbiddenValue {
    const char* key;
    void (*set)(ConnectionInfo&);
};

// Makes gtest print the key, rather than raw struct bytes, when a case fails.
void PrintTo(const ForbiddenValue& value, std::ostream* out) { *out << value.key; }

class BuildConnectionStringRefuses : public ::testing::TestWithParam<ForbiddenValue> {};

// An unchecked '>' would let a value open a new item. For example, "run>detect_barcodes=1" would
// switch on barcode detection. Building must throw std::runtime_error naming the key in single
// quotes.
TEST_P(BuildConnectionStringRefuses, AValueHoldingTheItemMarkerAndNamesItsKey) {
    ConnectionInfo info = basic_info();
    GetParam().set(info);
    try {
        (void)info.build_connection_string();
        FAIL() << "a value holding '>' reached the connection string";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(std::string("'") + GetParam().key + "'"), std::string::npos) << text;
    }
}

// Covers a member field and two registered options, including a value that is nothing but '>'.
INSTANTIATE_TEST_SUITE_P(
    Values, BuildConnectionStringRefuses,
    ::testing::Values(
        ForbiddenValue{"client_name", [](ConnectionInfo& i) { i.client_name = "run>detect_barcodes=1"; }},
        ForbiddenValue{"barcode_kits",
                       [](ConnectionInfo& i) { i.options.insert("barcode_kits", std::string("K1>K2")); }},
        ForbiddenValue{"minimap_opt_string",
                       [](ConnectionInfo& i) { i.options.insert("minimap_opt_string", std::string(">")); }}));

// A file in the working directory, named relatively, removed afterwards.
class RelativeFile {
public:
    // The process id in the name keeps test processes sharing a working directory apart.
    RelativeFile() : m_name("tavik_relative_" + std::to_string(::getpid()) + ".bed") {
        // The file must exist for canonical() to resolve it.
        std::ofstream(m_name) << "chr1\t0\t10\n";
    }
    // The destructor removes the file even when an assertion fails first.
    ~RelativeFile() { boost::filesystem::remove(m_name); }
    const std::string& name() const { return m_name; }
    // Resolved against the current working directory, giving the absolute path the builder is
    // expected to store.
    std::string canonical() const { return boost::filesystem::canonical(m_name).string(); }

private:
    std::string m_name;
};

// Building rewrites bed_file and align_ref in the ConnectionInfo itself, so both members are
// checked afterwards rather than in the returned string.
TEST(BuildConnectionString, MakesRelativePathsCanonicalInTheRecord) {
    const RelativeFile file;
    ConnectionInfo info = basic_info();
    info.bed_file = file.name();
    info.align_ref = file.name();
    (void)info.build_connection_string();
    EXPECT_EQ(info.bed_file, file.canonical());
    EXPECT_EQ(info.align_ref, file.canonical());
}

// A relative path that cannot be resolved makes building throw instead of sending the path
// unchanged.
TEST(BuildConnectionString, FailsOnARelativePathThatDoesNotExist) {
    ConnectionInfo info = basic_info();
    info.bed_file = "no_such_dir_for_tavik/x.bed";
    EXPECT_THROW((void)info.build_connection_string(), std::runtime_error);
}

TEST(ConnectionInfoParse, RestoresWhatTheClientBuiltWithRegisteredTypes) {
    ConnectionInfo sent = basic_info();
    sent.options.insert("barcode_kits", std::string("KIT-1 KIT-2"));
    sent.options.insert<int32_t>("num_extra_bases_trim", -3);
    sent.options.insert<bool>("detect_adapter", true);
    // The value is stored as double, but min_score_adapter is registered as float, so the server
    // side reads back a float.
    sent.options.insert<double>("min_score_adapter", 42.5);  // comes back as the float the server reads
    // The largest 64-bit unsigned value shows that every digit survives the trip through text.
    sent.options.insert<uint64_t>("min_length_lamp_target", 18446744073709551615ull);
    sent.options.insert<uint32_t>("max_read_split_depth", 3u);
    sent.options.insert("minimap_opt_string", std::string("-k 15 -w=10"));
    sent.options.insert("align_type", std::string("full"));

    // Preset so the check below shows that a successful parse with items clears the error.
    std::string error = "untouched";
    const auto received = ConnectionInfo::parse(sent.build_connection_string(), error);
    ASSERT_TRUE(received);
    EXPECT_EQ(error, "");
    EXPECT_EQ(received->config, "cfg1");
    EXPECT_EQ(received->client_name, "run1");
    EXPECT_EQ(received->timeout, 15000u);
    EXPECT_EQ(stored<std::string>(received->options, "barcode_kits"), "KIT-1 KIT-2");
    EXPECT_EQ(stored<int32_t>(received->options, "num_extra_bases_trim"), -3);
    EXPECT_TRUE(stored<bool>(received->options, "detect_adapter"));
    EXPECT_FLOAT_EQ(stored<float>(received->options, "min_score_adapter"), 42.5f);
    EXPECT_EQ(stored<uint64_t>(received->options, "min_length_lamp_target"), 18446744073709551615ull);
    EXPECT_EQ(stored<uint32_t>(received->options, "max_read_split_depth"), 3u);
    // These options are also copied into ConnectionInfo members of the same name.
    EXPECT_EQ(received->barcode_kits, "KIT-1 KIT-2");
    EXPECT_EQ(received->minimap_opt_string, "-k 15 -w=10");
    EXPECT_EQ(received->align_type, "full");
}

// With no ":>" the whole text is the config. Other fields keep their defaults: align_type "auto",
// timeout 0 and priority 2. The error is left exactly as the caller passed it.
TEST(ConnectionInfoParse, WithoutItemsTakesTheWholeTextAsConfigAndLeavesTheError) {
    std::string error = "caller's text";
    const auto info = ConnectionInfo::parse("cfg", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->config, "cfg");
    EXPECT_EQ(info->align_type, "auto");
    EXPECT_EQ(info->timeout, 0u);
    EXPECT_EQ(info->priority, 2);
    EXPECT_TRUE(info->options.empty());
    EXPECT_EQ(error, "caller's text");
}

// Items may come in any order and timeout_interval may be absent. An empty align_type falls back
// to "auto", and with items present the error is cleared.
TEST(ConnectionInfoParse, ReadsItemsInAnyOrderAndDefaultsTheAlignType) {
    std::string error = "x";
    const auto info = ConnectionInfo::parse("cfg:>client_name=a>detect_barcodes=1>align_type=", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->client_name, "a");
    EXPECT_TRUE(stored<bool>(info->options, "detect_barcodes"));
    EXPECT_EQ(info->align_type, "auto");
    EXPECT_EQ(error, "");
}

// A ':' alone does not end the config; only the ":>" that opens the items does. So
// "dna:r10:>client_name=b" keeps "dna:r10" as the config.
TEST(ConnectionInfoParse, ConfigEndsAtTheColonThatOpensTheItems) {
    std::string error;
    const auto info = ConnectionInfo::parse("dna:r10:>client_name=b", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->config, "dna:r10");
    EXPECT_EQ(info->client_name, "b");
}

class ConnectionInfoParseRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(ConnectionInfoParseRefuses, MalformedItemsWithTheReason) {
    const std::string text = GetParam();
    std::string error;
    EXPECT_FALSE(ConnectionInfo::parse(text, error));
    // The expected error takes the text from the '>' after the colon onward.
    EXPECT_EQ(error, BAD_OPTIONS + text.substr(text.find(":>") + 1));
}

// Timeout values cover a non-number, a negative, 4294967296 (one past the 32-bit unsigned maximum)
// and an empty value. The last two texts hold an empty item and an empty key.
INSTANTIATE_TEST_SUITE_P(Texts, ConnectionInfoParseRefuses,
                         ::testing::Values("cfg:>timeout_interval=x", "cfg:>timeout_interval=-1",
                                           "cfg:>timeout_interval=4294967296",
                                           "cfg:>timeout_interval=", "cfg:>client_name=a>>b=1",
                                           "cfg:>=1"));

// The granted string has no config part: it is the three items in the fixed order uid, server
// version, minimap version.
TEST(ConnectedInfo, WritesIdThenVersionsAndReadsItBack) {
    ConnectedInfo granted;
    granted.client_uid = "c-42";
    granted.server_version = "7.1.0";
    granted.minimap_version = "2.24-r1122";
    const std::string text = granted.create_message_string();
    EXPECT_EQ(text, ">client_uid=c-42>server_version=7.1.0>minimap_version=2.24-r1122");
    const auto parsed = ConnectedInfo::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->client_uid, "c-42");
    EXPECT_EQ(parsed->server_version, "7.1.0");
    EXPECT_EQ(parsed->minimap_version, "2.24-r1122");
}

// Items may come in any order, and unknown keys are skipped rather than refused.
TEST(ConnectedInfo, ReadsItemsInAnyOrderAndIgnoresExtraOnes) {
    const auto parsed =
        ConnectedInfo::parse(">minimap_version=m>extra=1>client_uid=u>server_version=s");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->client_uid, "u");
    EXPECT_EQ(parsed->server_version, "s");
    EXPECT_EQ(parsed->minimap_version, "m");
}

class ConnectedInfoRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(ConnectedInfoRefuses, IncompleteOrMalformedText) {
    EXPECT_FALSE(ConnectedInfo::parse(GetParam())) << GetParam();
}

// Refused: empty text, a missing minimap_version, an empty client_uid, no leading '>', and an
// empty item.
INSTANTIATE_TEST_SUITE_P(Texts, ConnectedInfoRefuses,
                         ::testing::Values("", ">client_uid=u>server_version=s",
                                           ">client_uid=>server_version=s>minimap_version=m",
                                           "client_uid=u>server_version=s>minimap_version=m",
                                           ">client_uid=u>>server_version=s>minimap_version=m"));

// Writing must throw before a value could smuggle in a second minimap_version item.
TEST(ConnectedInfo, RefusesToWriteAValueHoldingTheItemMarker) {
    ConnectedInfo granted;
    granted.client_uid = "u";
    granted.server_version = "1>minimap_version=evil";
    EXPECT_THROW((void)granted.create_message_string(), std::runtime_error);
}

}  // namespace

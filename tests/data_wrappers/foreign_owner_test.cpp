// Maps and views filled by a separately compiled shared object (hidden visibility, its own copy
// of this code and its own owners) are copied, moved, cleared and destroyed by the library's code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "foreign_module/foreign_module.h"

namespace {

using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataView;
using vorn::data_wrappers::Metadata;

// The file whose code holds the virtual table of a polymorphic object.
std::string vtable_home(const void* object) {
    const void* vtable = *static_cast<const void* const*>(object);
    Dl_info info{};
    if (dladdr(vtable, &info) == 0 || info.dli_fname == nullptr) {
        return "<unknown>";
    }
    return info.dli_fname;
}

bool made_by_module(const void* object) {
    return vtable_home(object).find("dw_foreign_module") != std::string::npos;
}

const std::string EXPECTED_METADATA_TEXT =
    "{ (k0=1), (k1=-8), (k10=0.125000), (k11=a string long enough to live on the heap), (k2=250), "
    "(k3=-1600), (k4=65000), (k5=-32), (k6=32), (k7=-64), (k8=64), (k9=0.250000), (read_id=foreign-read) }";

std::string text_of(const Metadata& metadata) {
    std::ostringstream text;
    metadata.write_to_stream(text);
    return text.str();
}

TEST(ForeignOwner, MetadataFilledByTheModule) {
    Metadata filled;
    foreign_module::fill_metadata(filled);
    EXPECT_EQ(text_of(filled), EXPECTED_METADATA_TEXT);

    // Each value is found as its exact kind and no other.
    int* as_int = nullptr;
    EXPECT_TRUE(filled.extract("k5", as_int));
    long* as_long = nullptr;
    EXPECT_FALSE(filled.extract("k5", as_long));
    EXPECT_EQ(filled.get<read_data::read_id>(), "foreign-read");

    Metadata copy(filled);
    EXPECT_TRUE(copy == filled);
    Metadata moved(std::move(filled));
    EXPECT_TRUE(filled.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved == copy);

    Metadata merged;
    merged.insert("k0", std::string("replaced"));
    merged.merge(moved);
    EXPECT_TRUE(merged == copy);

    moved.insert("k11", 1);  // replaces a string made by the module
    moved.remove("k10");
    copy.clear();
    EXPECT_EQ(moved.size(), 12u);
}

TEST(ForeignOwner, ViewsFilledByTheModule) {
    foreign_module::Views views;
    foreign_module::fill_views(views);
    ASSERT_EQ(views.size(), 3u);
    const DataView& raw = views.at(foreign_module::RAW_SIGNAL);
    ASSERT_TRUE(raw.has_owner());
    // The owners really are the module's: their virtual functions live in its file.
    EXPECT_TRUE(made_by_module(raw.get_owner())) << vtable_home(raw.get_owner());
    EXPECT_TRUE(made_by_module(&raw)) << vtable_home(&raw);

    // Copies clone through the module's owners and point at the clones' buffers.
    foreign_module::Views copies = views;
    const DataView& raw_copy = copies.at(foreign_module::RAW_SIGNAL);
    EXPECT_TRUE(made_by_module(raw_copy.get_owner()));
    EXPECT_NE(raw_copy.get_data_ptr(), raw.get_data_ptr());
    EXPECT_TRUE(foreign_module::holds_raw_signal(raw_copy));
    EXPECT_EQ(raw_copy.get_attributes().get_as_string("offset"), "10.000000");
    EXPECT_EQ(copies.at(foreign_module::SEQUENCE).get_string(), std::string(300, 'A'));
    EXPECT_NE(&copies.at(foreign_module::SEQUENCE).get_string(), &views.at(foreign_module::SEQUENCE).get_string());
    const DataView& table_copy = copies.at(foreign_module::TABLE);
    int start = 0;
    std::memcpy(&start, static_cast<const char*>(table_copy.get_data_ptr()) + table_copy.get_element_size() + 256,
                sizeof start);
    EXPECT_EQ(start, 77);

    // Moves keep the buffers.
    const void* raw_data = raw.get_data_ptr();
    DataView taken(std::move(views.at(foreign_module::RAW_SIGNAL)));
    EXPECT_EQ(taken.get_data_ptr(), raw_data);
    EXPECT_EQ(views.at(foreign_module::RAW_SIGNAL).get_type(), DataSetType::NONE);
    EXPECT_TRUE(foreign_module::holds_raw_signal(taken));

    // Move-assigning over a module view destroys the module's owner.
    DataView local;
    local = views.at(foreign_module::SEQUENCE);
    views.at(foreign_module::SEQUENCE) = std::move(taken);
    EXPECT_TRUE(foreign_module::holds_raw_signal(views.at(foreign_module::SEQUENCE)));
    EXPECT_EQ(local.get_string(), std::string(300, 'A'));

    copies.at(foreign_module::TABLE).clear();
    views.clear();
    copies.clear();
}

TEST(ForeignOwner, ModuleChecksTheLibrarysCopy) {
    foreign_module::Views views;
    foreign_module::fill_views(views);
    const DataView copy = views.at(foreign_module::RAW_SIGNAL);
    views.clear();
    EXPECT_TRUE(foreign_module::holds_raw_signal(copy));
    EXPECT_EQ(copy.get_data<std::int16_t>()[0], -2000);
}

}  // namespace

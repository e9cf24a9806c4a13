// Barcode names from kit patterns, dual names and their split, and the kit definitions that
// name their barcodes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "client_api/barcode_naming.h"
#include "tavik/barcode_kit_definition.h"
#include "tavik/lamp_kit_definition.h"

namespace vorn::util::barcode_naming {
namespace {

// Each row runs through generate_normalised_id. The single %i conversion formats the index, and
// uses_12a appends "a" only at index 12, after all the formatted text: "%02i_x" with 12 gives
// "12_xa", while 11 gets no "a".
TEST(BarcodeNaming, PatternsFormatTheIndex) {
    const struct {
        const char* pattern;
        int index;
        bool uses_12a;
        const char* expected;
    } cases[] = {
        {"barcode%02i", 5, false, "barcode05"},
        {"barcode%02i", 12, true, "barcode12a"},
        {"barcode%02i", 12, false, "barcode12"},
        {"barcode%02i", 11, true, "barcode11"},
        {"BC%i", 7, false, "BC7"},
        {"%02i_x", 12, true, "12_xa"},
        {"NB%3i", 4, false, "NB  4"},
        {"RB%03i", 96, false, "RB096"},
        {"x%ij", -3, false, "x-3j"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generate_normalised_id(c.pattern, c.index, c.uses_12a), c.expected) << c.pattern;
    }
}

TEST(BarcodeNaming, MalformedPatternsAreRefusedWithTheirText) {
    // A width of more than three digits would ask for an enormous name.
    for (const char* pattern : {"barcode", "barcode%", "barcode%2d", "%i%i", "", "%-2i", "BC%9999999999i", "BC%0000i"}) {
        // Patterns with no conversion, a conversion other than %i, two conversions, a '-' flag,
        // more than three width digits, or no text at all are all refused with the same
        // runtime_error.
        try {
            generate_normalised_id(pattern, 1, false);
            ADD_FAILURE() << pattern;
        } catch (const std::runtime_error& error) {
            // The message is a fixed prefix followed by the pattern verbatim, so the empty pattern
            // leaves just the prefix.
            EXPECT_EQ(std::string(error.what()), std::string("Invalid normalised pattern: ") + pattern);
        }
    }
    // Three width digits are still accepted: "BC%999i" with index 1 gives "BC" padded to 999
    // characters, 2 + 999 in all.
    EXPECT_EQ(generate_normalised_id("BC%999i", 1, false).size(), 2u + 999u);
}

TEST(BarcodeNaming, DualNamesJoinTheLastTwoCharacters) {
    // Each name contributes only its last two characters: "barcode12a" contributes "2a".
    EXPECT_EQ(generate_dual_normalised_id("barcode01", "barcode02"), "barcode_external01_internal02");
    EXPECT_EQ(generate_dual_normalised_id("barcode01", "barcode12a"), "barcode_external01_internal2a");
    // A name shorter than two characters, including an empty one, throws std::out_of_range.
    EXPECT_THROW(generate_dual_normalised_id("b", "barcode02"), std::out_of_range);
    EXPECT_THROW(generate_dual_normalised_id("barcode01", ""), std::out_of_range);
}

TEST(BarcodeNaming, DualNamesSplitBackIntoBarcodeNames) {
    // Without a pattern, the parts after "barcode_" come back as they are. With a pattern, each
    // number is parsed and formatted again. A trailing "a" is accepted, and 12 gets its "a" back:
    // "1a" gives "BC01" and "12a" gives "BC12a".
    const std::string pattern = "barcode%02i";
    const std::string bc_pattern = "BC%02i";
    const struct {
        const char* name;
        const std::string* pattern;
        bool ok;
        const char* outer;
        const char* inner;
    } cases[] = {
        {"barcode_external01_internal02", &pattern, true, "barcode01", "barcode02"},
        {"barcode_external01_internal02", nullptr, true, "external01", "internal02"},
        {"barcode_external1a_internal12a", &bc_pattern, true, "BC01", "BC12a"},
        {"barcode_external-5_internal02", &pattern, true, "barcode-5", "barcode02"},
        {"barcode_external_internal02", &pattern, false, "", ""},
        {"barcode__external01_internal02", &pattern, false, "", ""},
        {"barcode_externalx1_internal02", &pattern, false, "", ""},
        {"barcode_external01_internal+2", &pattern, false, "", ""},
        {"barcode_external-0_internal02", &pattern, false, "", ""},
        {"barcode_external2147483648_internal02", &pattern, false, "", ""},
        {"barcode_external01_internal 2", &pattern, false, "", ""},
        {"barcode_external01_internal02_x", nullptr, false, "", ""},
        {"code_external01_internal02", nullptr, false, "", ""},
    };
    // Refused: an empty number, a doubled underscore, a non-digit, an explicit plus, "-0",
    // 2147483648 (above the int range), an embedded space, trailing text, or a different prefix.
    for (const auto& c : cases) {
        std::string outer = "old outer";
        std::string inner = "old inner";
        EXPECT_EQ(extract_dual_barcodes(c.name, c.pattern, outer, inner), c.ok) << c.name;
        // The outputs start as sentinels, which shows that a refused name leaves them untouched.
        EXPECT_EQ(outer, c.ok ? c.outer : "old outer") << c.name;
        EXPECT_EQ(inner, c.ok ? c.inner : "old inner") << c.name;
    }
    std::string outer, inner;
    const std::string bad = "barcode";
    // A malformed pattern throws instead of returning false, just as it does in
    // generate_normalised_id.
    EXPECT_THROW(extract_dual_barcodes("barcode_external01_internal02", &bad, outer, inner), std::runtime_error);
}

}  // namespace
}  // namespace vorn::util::barcode_naming

namespace tavik::server_query {
namespace {

TEST(BarcodeKitDefinition, AccessorsAndPlainKitNames) {
    // The first three arguments are read back by kit_name, first_index and last_index, and the
    // pattern is the last argument.
    const BarcodeKitDefinition kit("SQK-RBK", 1, 12, 0, 0, false, true, true, "barcode%02i");
    EXPECT_EQ(kit.kit_name(), "SQK-RBK");
    EXPECT_EQ(kit.first_index(), 1);
    EXPECT_EQ(kit.last_index(), 12);
    EXPECT_FALSE(kit.is_dual());
    EXPECT_TRUE(kit.is_both_ends());
    EXPECT_EQ(kit.generate_barcode_name(5, 0), "barcode05");
    EXPECT_EQ(kit.generate_barcode_name(12, 0), "barcode12a");
    // A plain kit never looks at the inner index.
    EXPECT_EQ(kit.generate_barcode_name(1, 999), "barcode01");
    // An out-of-range outer index throws std::out_of_range, and the message names the index and
    // the inclusive range.
    try {
        kit.generate_barcode_name(13, 0);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "get_outer_barcode index 13 out of range [1 .. 12]");
    }
}

TEST(BarcodeKitDefinition, KitsWithoutRangeReturnTheirFixedName) {
    // A first index of -1 and a first index above the last both make the kit return its pattern
    // unformatted, for any indices.
    for (const auto& kit : {BarcodeKitDefinition("FIXED", -1, 12, 0, 0, true, false, false, "fixed%"),
                            BarcodeKitDefinition("FIXED", 5, 4, 0, 0, false, false, false, "fixed%")}) {
        EXPECT_EQ(kit.generate_barcode_name(-7, 1000), "fixed%");
    }
}

TEST(BarcodeKitDefinition, DualKitsJoinOuterAndInnerCheckingTheOuterFirst) {
    // As the error messages show, the outer range is 1..24 and the inner range 1..12.
    const BarcodeKitDefinition kit("DUAL", 1, 24, 1, 12, true, false, true, "barcode%02i");
    EXPECT_EQ(kit.generate_barcode_name(1, 2), "barcode_external01_internal02");
    // Inner index 12 becomes "barcode12a", and the dual join keeps only its "2a".
    EXPECT_EQ(kit.generate_barcode_name(1, 12), "barcode_external01_internal2a");
    try {
        kit.generate_barcode_name(1, 13);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "get_inner_barcode index 13 out of range [1 .. 12]");
    }
    try {
        // With both indices out of range, the outer one is reported, so it is checked first.
        kit.generate_barcode_name(-2, 13);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "get_outer_barcode index -2 out of range [1 .. 24]");
    }
}

TEST(BarcodeKitDefinition, MalformedPatternFailsOnlyWhenANameIsMade) {
    // Constructing the kit with two conversions does not throw; only making a name does.
    const BarcodeKitDefinition kit("BAD", 1, 2, 0, 0, false, false, false, "%i%i");
    EXPECT_THROW(kit.generate_barcode_name(1, 0), std::runtime_error);
}

TEST(LampKitDefinition, NamesTargetsAndSharedCopies) {
    const LampKitDefinition kit("LMP", 1, 8, "FIP%02i", {"target_a", "target_b"});
    EXPECT_EQ(kit.kit_name(), "LMP");
    EXPECT_EQ(kit.first_index(), 1);
    EXPECT_EQ(kit.last_index(), 8);
    EXPECT_EQ(kit.generate_barcode_name(3), "FIP03");
    EXPECT_EQ(kit.generate_barcode_name(8), "FIP08");
    try {
        kit.generate_barcode_name(9);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "get_barcode index 9 out of range [1 .. 8]");
    }
    // The copy refers to the same target vector object, not a duplicate.
    const LampKitDefinition copy = kit;
    EXPECT_EQ(&copy.targets(), &kit.targets());
    EXPECT_EQ(copy.targets(), (std::vector<std::string>{"target_a", "target_b"}));
    // A first index of -1 again gives the fixed name for any index.
    EXPECT_EQ(LampKitDefinition("LMP", -1, 8, "fixed", {}).generate_barcode_name(100), "fixed");
}

TEST(LampKitDefinition, IndexTwelveNeverGetsTheA) {
    // Unlike the barcode kits, a lamp kit does not append "a" at index 12.
    EXPECT_EQ(LampKitDefinition("LMP", 1, 24, "L%02i", {}).generate_barcode_name(12), "L12");
}

}  // namespace
}  // namespace tavik::server_query

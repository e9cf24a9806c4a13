/*
 * Builds the server's scenario: `Scenario::standard()` supplies the demo tables, and
 * `load_scenario_file` parses a JSON file and lays it over them through `apply_json`. Parsing is
 * table-driven: each JSON object is handed to `read_object` with a map from key to a `FieldReader`
 * closure that holds a reference to the member it fills, so the map must be used while its targets
 * are alive, which each call here ensures by building it inline. Errors become `ScenarioError`
 * messages prefixed with a dotted path such as "configs[1].load.fail_kind".
 */
#include "standin_server/scenario.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

namespace standin_server {

namespace {

using nlohmann::json;

// Linear search that returns the first item whose `member` equals `key`, so with duplicate names
// the earlier entry wins. The pointer points into `items` and is valid only while that vector is
// not replaced or reallocated.
template <typename T>
const T* find_by(const std::vector<T>& items, const std::string& key, std::string T::*member) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.*member == key; });
    return it == items.end() ? nullptr : &*it;
}

// Reads the members of one JSON object through a table of per-key readers, so
// that an unknown key (a typo in a scenario file) is an error, not ignored.
using FieldReader = std::function<void(const json&)>;

// Keys are applied in the object's order. A `json::exception` from a reader, such as a type
// mismatch, gets the "where.key" prefix. A `ScenarioError` thrown by a nested reader is not a
// `json::exception`, so it passes through with its own, deeper path.
void read_object(const json& object, const std::string& where, const std::map<std::string, FieldReader>& readers) {
    if (!object.is_object()) {
        throw ScenarioError(where + ": expected a JSON object");
    }
    for (const auto& [key, value] : object.items()) {
        const auto reader = readers.find(key);
        if (reader == readers.end()) {
            throw ScenarioError(where + ": unknown key '" + key + "'");
        }
        try {
            reader->second(value);
        } catch (const json::exception& error) {
            throw ScenarioError(where + "." + key + ": " + error.what());
        }
    }
}

// `get<T>` throws a `json::exception` on a wrong JSON type, which `read_object` turns into a
// located `ScenarioError`.
template <typename T>
FieldReader field(T& target) {
    return [&target](const json& value) { target = value.get<T>(); };
}

// A JSON null clears the value. For example, "qscore_scale": null leaves the scale out of what is
// reported.
template <typename T>
FieldReader optional_field(std::optional<T>& target) {
    return [&target](const json& value) {
        target = value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
    };
}

// Each element starts as a default-constructed `T`, so keys an element omits take the struct's
// defaults, not the values of an existing entry. The target is assigned only after every element
// has been read, which replaces the whole list: two configs given in a file leave exactly two
// configs.
template <typename T>
FieldReader list_field(std::vector<T>& target, const std::string& where,
                       const std::function<void(T&, const json&, const std::string&)>& read_one) {
    return [&target, where, read_one](const json& value) {
        if (!value.is_array()) {
            throw ScenarioError(where + ": expected a JSON array");
        }
        std::vector<T> items;
        // Each element's path gets its index appended, for example "indices[0]", so nested errors
        // name the element.
        for (std::size_t i = 0; i < value.size(); ++i) {
            T item;
            read_one(item, value[i], where + "[" + std::to_string(i) + "]");
            items.push_back(std::move(item));
        }
        target = std::move(items);
    };
}

// Only "submission" or "shuffled" is accepted. The flag is true exactly for "shuffled".
FieldReader completion_order_field(bool& shuffled) {
    return [&shuffled](const json& value) {
        const auto order = value.get<std::string>();
        if (order != "submission" && order != "shuffled") {
            throw ScenarioError("completion_order: expected submission or shuffled");
        }
        shuffled = order == "shuffled";
    };
}

// Validity of `fail_kind` is checked after all keys are read. Empty means no refusal, so the load
// succeeds after `loading_replies` LOADING answers.
void read_load(LoadBehaviour& load, const json& value, const std::string& where) {
    read_object(value, where,
                {{"loading_replies", field(load.loading_replies)},
                 {"fail_kind", field(load.fail_kind)},
                 {"fail_text", field(load.fail_text)}});
    if (!load.fail_kind.empty() && load.fail_kind != "REQUEST_FAILED" && load.fail_kind != "INVALID_ALIGNER_OPTIONS") {
        throw ScenarioError(where + ".fail_kind: expected REQUEST_FAILED or INVALID_ALIGNER_OPTIONS");
    }
}

// Errors inside a load block are reported under the owner's path plus ".load", for example
// "configs[0].load.loading_replies".
FieldReader load_field(LoadBehaviour& load, const std::string& where) {
    return [&load, where](const json& value) { read_load(load, value, where + ".load"); };
}

void read_config(BasecallConfig& config, const json& value, const std::string& where) {
    // `trace` is read as text and mapped to `TraceKind` only after all keys are read. Because each
    // element is fresh, an element without a "trace" key gets flip-flop.
    std::string trace = "flipflop";
    read_object(value, where,
                {{"name", field(config.name)},
                 {"qscore_offset", field(config.qscore_offset)},
                 {"qscore_scale", optional_field(config.qscore_scale)},
                 {"temp_weight", field(config.temp_weight)},
                 {"temp_bias", field(config.temp_bias)},
                 {"model_stride", field(config.model_stride)},
                 {"label_length", field(config.label_length)},
                 {"model_type", field(config.model_type)},
                 {"model_version_id", field(config.model_version_id)},
                 {"int8_mode", field(config.int8_mode)},
                 {"duplex", field(config.duplex)},
                 {"trace", field(trace)},
                 {"state_size", field(config.state_size)},
                 {"basecall_type", field(config.basecall_type)},
                 {"mod_alphabet", field(config.mod_alphabet)},
                 {"mod_long_names", field(config.mod_long_names)},
                 {"mod_context", field(config.mod_context)},
                 {"load", load_field(config.load, where)}});
    if (trace == "flipflop") {
        config.trace = TraceKind::flipflop;
    } else if (trace == "run_length") {
        config.trace = TraceKind::run_length;
    } else if (trace == "none") {
        config.trace = TraceKind::none;
    } else {
        throw ScenarioError(where + ".trace: expected flipflop, run_length or none");
    }
    // The name check comes last because "name" may appear anywhere in the object.
    if (config.name.empty()) {
        throw ScenarioError(where + ".name: a configuration needs a name");
    }
}

void read_index(AlignmentIndex& index, const json& value, const std::string& where) {
    read_object(value, where,
                {{"path", field(index.path)},
                 {"genomes", list_field<Genome>(index.genomes, where + ".genomes",
                                                [](Genome& genome, const json& item, const std::string& at) {
                                                    read_object(item, at,
                                                                {{"name", field(genome.name)},
                                                                 {"length", field(genome.length)}});
                                                })},
                 {"has_sequence", field(index.has_sequence)},
                 {"rejected_options", field(index.rejected_options)},
                 {"load", load_field(index.load, where)}});
    // Both requirements are checked after reading, so a missing key and an empty value fail alike.
    // An index with "genomes": [] is rejected.
    if (index.path.empty() || index.genomes.empty()) {
        throw ScenarioError(where + ": an alignment index needs a path and at least one genome");
    }
}

void read_bed(BedFile& bed, const json& value, const std::string& where) {
    // The load reader gets `where` itself, and `load_field` appends ".load".
    read_object(value, where, {{"path", field(bed.path)}, {"load", load_field(bed.load, where)}});
    if (bed.path.empty()) {
        throw ScenarioError(where + ".path: a BED file needs a path");
    }
}

// Kit fields are read without further checks. Index ranges and the name pattern are taken as
// given.
void read_barcode_kit(BarcodeKit& kit, const json& value, const std::string& where) {
    read_object(value, where,
                {{"kit_name", field(kit.kit_name)},
                 {"is_dual", field(kit.is_dual)},
                 {"is_both_ends", field(kit.is_both_ends)},
                 {"uses_barcode_12a", field(kit.uses_barcode_12a)},
                 {"first_index", field(kit.first_index)},
                 {"last_index", field(kit.last_index)},
                 {"first_inner_index", field(kit.first_inner_index)},
                 {"last_inner_index", field(kit.last_inner_index)},
                 {"barcode_name_pattern", field(kit.barcode_name_pattern)}});
}

void read_lamp_kit(LampKit& kit, const json& value, const std::string& where) {
    read_object(value, where,
                {{"kit_name", field(kit.kit_name)},
                 {"first_index", field(kit.first_index)},
                 {"last_index", field(kit.last_index)},
                 {"barcode_name_pattern", field(kit.barcode_name_pattern)},
                 {"targets", field(kit.targets)}});
}

void read_fault(FaultRule& rule, const json& value, const std::string& where) {
    // The action is read as a name and converted with `fault_action_from_name` once all keys are
    // in, so the order of keys does not matter.
    std::string action;
    read_object(value, where,
                {{"kind", field(rule.kind)},
                 {"first", field(rule.first)},
                 {"times", field(rule.times)},
                 {"action", field(action)},
                 {"delay_ms", field(rule.delay_ms)},
                 {"reply_kind", field(rule.reply_kind)},
                 {"value", field(rule.value)},
                 {"text", field(rule.text)},
                 {"bytes", field(rule.bytes)},
                 {"identifier", field(rule.identifier)},
                 {"block_index", field(rule.block_index)},
                 {"field", field(rule.field)}});
    const auto parsed = fault_action_from_name(action);
    if (!parsed) {
        throw ScenarioError(where + ".action: unknown fault action '" + action + "'");
    }
    rule.action = *parsed;
    if (rule.kind.empty()) {
        throw ScenarioError(where + ".kind: a fault needs a request kind (or \"*\")");
    }
    // `fault_field_known` checks the rule's "field" against the parsed action, which is why this
    // test runs after `rule.action` is set.
    if (!fault_field_known(rule)) {
        throw ScenarioError(where + ".field: '" + rule.field + "' is not a field of action " + action);
    }
    // The identifier must be exactly four chars, counted with `std::string::size`, so it is
    // counted in bytes.
    if (rule.identifier.size() != 4) {
        throw ScenarioError(where + ".identifier: expected four characters");
    }
}

}  // namespace

// Produces one @SQ line per genome, in list order. For the "two_chrom" index this gives
// "@HD\tVN:1.6\tSO:unknown\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:50000\n".
std::string AlignmentIndex::sam_header() const {
    std::string header = "@HD\tVN:1.6\tSO:unknown\n";
    for (const Genome& genome : genomes) {
        header += "@SQ\tSN:" + genome.name + "\tLN:" + std::to_string(genome.length) + "\n";
    }
    return header;
}

Scenario Scenario::standard() {
    Scenario scenario;
    BasecallConfig fast;
    fast.name = "dna_standin_fast";
    fast.qscore_offset = 0.5f;
    fast.qscore_scale = 0.9f;
    fast.model_version_id = "dna_standin_fast@v1.0";
    // The other configurations start as copies of `fast`, so they inherit its offset, scale,
    // stride and other fields unless overridden below.
    BasecallConfig mods = fast;
    mods.name = "dna_standin_mods";
    mods.model_version_id = "dna_standin_mods@v1.0";
    // A full alphabet (the canonical channels with 5mC after C) and a CpG context in the
    // four-field form, as a caller rendering MM/ML tags reads them.
    mods.mod_alphabet = "ACmGT";
    mods.mod_long_names = "5mC";
    mods.mod_context = "_:XG:_:_";
    // A stride of 10 with a run-length trace and model type "rle"; its scale is removed below.
    BasecallConfig rle = fast;
    rle.name = "rna_standin_rle";
    rle.model_type = "rle";
    rle.model_stride = 10;
    rle.trace = TraceKind::run_length;
    rle.model_version_id = "rna_standin_rle@v1.0";
    rle.qscore_scale.reset();  // leaves optional values out, so that a client's defaults are exercised
    BasecallConfig duplex = fast;
    duplex.name = "dna_standin_duplex";
    duplex.duplex = true;
    duplex.int8_mode = true;
    duplex.model_version_id = "dna_standin_duplex@v1.0";
    scenario.configs = {fast, mods, rle, duplex};

    AlignmentIndex lambda;
    lambda.path = "/standin/ref/lambda.mmi";
    lambda.genomes = {{"lambda", 48502}};
    // An aligner option that this index answers with INVALID_ALIGNER_OPTIONS.
    lambda.rejected_options = {"-k 99"};
    AlignmentIndex two;
    two.path = "/standin/ref/two_chrom.mmi";
    two.genomes = {{"chr1", 100000}, {"chr2", 50000}};
    AlignmentIndex no_seq;
    no_seq.path = "/standin/ref/no_seq.mmi";
    no_seq.genomes = {{"chrN", 20000}};
    // A "full" alignment type against this index is refused with INDEX_NO_SEQ.
    no_seq.has_sequence = false;
    scenario.indices = {lambda, two, no_seq};
    scenario.bed_files = {BedFile{"/standin/ref/lambda.bed", {}}};

    // The aggregate order is name, is_dual, is_both_ends, uses_barcode_12a, first, last, first
    // inner, last inner, pattern. SBK-STD12 names 1 to 12 with the 12a suffix. DBK-DUAL is dual
    // and both-ends, with inner indices 1 to 8. FIX-NORANGE has -1 bounds and a pattern with no
    // directive, which serves as its fixed name.
    scenario.barcode_kits = {
        BarcodeKit{"SBK-STD12", false, false, true, 1, 12, 0, 0, "barcode%02i"},
        BarcodeKit{"DBK-DUAL", true, true, false, 1, 12, 1, 8, "barcode%02i"},
        BarcodeKit{"FIX-NORANGE", false, false, false, -1, -1, 0, 0, "fixed_barcode"},
    };
    // The fields are name, first and last index, name pattern and targets. LMP-PLAIN has an empty
    // target list.
    scenario.lamp_kits = {
        LampKit{"LMP-TARGETS", 1, 8, "FIP%02i", {"target_alpha", "target_beta"}},
        LampKit{"LMP-PLAIN", 1, 4, "LAMP%i", {}},
    };
    return scenario;
}

// Each finder is an exact, case-sensitive match on one key member and returns null when nothing
// matches.
const BasecallConfig* Scenario::find_config(const std::string& name) const {
    return find_by(configs, name, &BasecallConfig::name);
}
const AlignmentIndex* Scenario::find_index(const std::string& path) const {
    return find_by(indices, path, &AlignmentIndex::path);
}
const BedFile* Scenario::find_bed(const std::string& path) const { return find_by(bed_files, path, &BedFile::path); }
const BarcodeKit* Scenario::find_barcode_kit(const std::string& name) const {
    return find_by(barcode_kits, name, &BarcodeKit::kit_name);
}
const LampKit* Scenario::find_lamp_kit(const std::string& name) const {
    return find_by(lamp_kits, name, &LampKit::kit_name);
}

// Only keys present in the object are replaced, and every other member keeps its current value.
// Applied to the standard scenario, {"seed": 7} changes the seed and keeps the demo tables, while
// any list key replaces that whole table.
void apply_json(Scenario& scenario, const json& value) {
    read_object(value, "scenario",
                {{"configs", list_field<BasecallConfig>(scenario.configs, "configs", read_config)},
                 {"indices", list_field<AlignmentIndex>(scenario.indices, "indices", read_index)},
                 {"bed_files", list_field<BedFile>(scenario.bed_files, "bed_files", read_bed)},
                 {"barcode_kits", list_field<BarcodeKit>(scenario.barcode_kits, "barcode_kits", read_barcode_kit)},
                 {"lamp_kits", list_field<LampKit>(scenario.lamp_kits, "lamp_kits", read_lamp_kit)},
                 {"server_version", field(scenario.server_version)},
                 {"minimap_version", field(scenario.minimap_version)},
                 {"minimap_help", field(scenario.minimap_help)},
                 {"internal_state", optional_field(scenario.internal_state)},
                 {"max_reads_in_flight", field(scenario.max_reads_in_flight)},
                 {"called_block_steps", field(scenario.called_block_steps)},
                 {"call_delay_ms", field(scenario.call_delay_ms)},
                 {"completion_order", completion_order_field(scenario.shuffled_completion)},
                 {"seed", field(scenario.seed)},
                 {"ignore_pull_flags", field(scenario.ignore_pull_flags)},
                 {"faults", list_field<FaultRule>(scenario.faults, "faults", read_fault)}});
}

// An unopenable file and invalid JSON are both reported as `ScenarioError` naming the path. The
// file is applied over `standard()`, so an empty object {} yields the standard scenario.
Scenario load_scenario_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw ScenarioError("cannot open scenario file " + path);
    }
    json value;
    try {
        value = json::parse(file);
    } catch (const json::exception& error) {
        throw ScenarioError("scenario file " + path + " is not valid JSON: " + error.what());
    }
    Scenario scenario = Scenario::standard();
    apply_json(scenario, value);
    return scenario;
}

}  // namespace standin_server

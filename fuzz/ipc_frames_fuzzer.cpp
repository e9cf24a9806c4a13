// Fuzzes what happens to a frame received from the server: wrapping,
// identifier check, verification, classification, and reading the verified
// tree field by field. A read past the frame that verification let through is
// caught by the address sanitizer; undefined behaviour, here or in the library,
// aborts the run.

#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

#include <zmq.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace {

// Folds every byte reached so that no read can be optimised away.
struct Reader {
    // Unsigned, so the additions wrap modulo 2^64 instead of overflowing.
    std::uint64_t sum = 0;

    // A float from the wire may be any bit pattern (1e22, NaN): it has no integer value to
    // convert to, so its bytes are folded instead.
    template <typename T>
    static std::uint64_t bits_of(T x) {
        // memcpy into an unsigned integer of the same width takes the bits without converting the
        // value. Converting an out-of-range float such as 1e22 to an integer would be undefined
        // and abort the run.
        if constexpr (std::is_floating_point_v<T>) {
            std::conditional_t<sizeof(T) == sizeof(std::uint32_t), std::uint32_t, std::uint64_t> raw;
            static_assert(sizeof raw == sizeof x);
            std::memcpy(&raw, &x, sizeof x);
            return raw;
        } else {
            // Integers convert modulo 2^64, so a negative value folds in as a large number, and a
            // bool folds in as 0 or 1.
            return static_cast<std::uint64_t>(x);
        }
    }

    // A null pointer means the optional field is absent. Reading every character touches any
    // string that runs past the frame.
    void text(const flatbuffers::String* s) {
        if (s) {
            for (const char c : *s) sum += static_cast<unsigned char>(c);
        }
    }
    template <typename T>
    void scalars(const flatbuffers::Vector<T>* v) {
        if (v) {
            for (const auto x : *v) sum += bits_of(x);
        }
    }
    template <typename T>
    void value(T x) {
        sum += bits_of(x);
    }

    // Each nested table is optional, so every reader here starts with a null check.
    void barcode(const tavik_ipc::BarcodeResults* r) {
        if (!r) return;
        text(r->id()); text(r->refseq()); text(r->foundseq());
        value(r->score()); value(static_cast<std::uint64_t>(r->index()));
    }
    void mid(const tavik_ipc::BarcodeMidDetectResults* r) {
        if (!r) return;
        text(r->id()); value(r->score()); value(static_cast<std::uint64_t>(r->end_index()));
    }
    void arrangement(const tavik_ipc::BarcodeArrangementResults* r) {
        if (!r) return;
        text(r->barcode_full_arrangement()); text(r->barcode_arrangement());
        text(r->barcode_kit()); text(r->barcode_variant());
        text(r->barcode_front_id_inner()); text(r->barcode_rear_id_inner());
        barcode(r->barcode_front()); barcode(r->barcode_rear());
        barcode(r->adapter_front()); barcode(r->adapter_rear());
        barcode(r->primer_front()); barcode(r->primer_rear());
        mid(r->barcode_mid_front()); mid(r->barcode_mid_rear()); mid(r->adapter_mid());
        if (const auto* lamp = r->lamp()) {
            text(lamp->barcode_id()); text(lamp->target_id());
            value(lamp->barcode_score()); value(lamp->target_score());
        }
    }
    // Each trace_as_ accessor returns null unless the union holds that type, so at most one of the
    // two trace branches reads anything.
    void called(const tavik_ipc::CalledBlockData* c) {
        if (!c) return;
        value(c->total_moves()); value(c->mean_qscore());
        text(c->sequence()); text(c->qstring()); text(c->basecall_type());
        text(c->model_version_id());
        if (const auto* s = c->scaling()) {
            value(s->scaling_median()); value(std::uint64_t{s->pt_detect_success()});
            text(s->scaling_version());
        }
        if (const auto* f = c->trace_as_FlipFlopTraceData()) {
            scalars(f->moves()); scalars(f->trace());
        }
        if (const auto* r = c->trace_as_RleTraceData()) {
            value(r->rle_count()); scalars(r->bases()); scalars(r->scale()); scalars(r->shape());
            scalars(r->weight()); scalars(r->index()); scalars(r->runlength());
        }
        if (const auto* m = c->base_mods()) {
            text(m->alphabet()); text(m->long_names()); text(m->context()); scalars(m->probs());
        }
        scalars(c->state_data());
        arrangement(c->barcode_results());
        if (const auto* alignments = c->alignments()) {
            // Every element of the list is visited, so each offset stored in the vector is
            // followed.
            for (const auto* a : *alignments) {
                text(a->genome()); text(a->sam_record()); text(a->bed_lines());
                value(static_cast<std::uint64_t>(a->mapping_quality()));
                value(std::uint64_t{a->is_supplementary()});
            }
        }
    }
    // A block can carry a called block, so this path reaches the deepest nesting of the tree.
    void block(const tavik_ipc::ReadBlockData* b) {
        if (!b) return;
        value(b->read_tag()); value(b->start_time()); value(b->daq_offset());
        text(b->read_id()); text(b->strand_id()); text(b->duplex_strand_1()); text(b->duplex_strand_2());
        scalars(b->raw_signal());
        if (const auto* s = b->scaling_override()) { value(s->median()); value(s->med_abs_dev()); }
        if (const auto* d = b->duplex_pairing()) {
            value(d->sampling_rate()); value(std::uint64_t{d->mux()}); text(d->run_id());
        }
        called(b->called_block());
    }
    // Every list of the configuration reply is read, the reserved one included, so no verified
    // part of the tree goes unread.
    void configs(const tavik_ipc::ConfigData* c) {
        if (!c) return;
        if (const auto* list = c->configurations()) {
            for (const auto* e : *list) {
                text(e->name()); text(e->model_type()); text(e->model_version_id());
                value(e->qscore_scale()); value(std::uint64_t{e->duplex()});
            }
        }
        if (const auto* list = c->alignment_indices()) {
            for (const auto* e : *list) { text(e->index_name()); text(e->alignment_file_header()); }
        }
        if (const auto* list = c->reserved_2()) {
            for (const auto* e : *list) text(e);
        }
        if (const auto* list = c->barcode_kits()) {
            for (const auto* e : *list) {
                text(e->kit_name()); text(e->barcode_name_pattern());
                value(static_cast<std::uint64_t>(e->last_inner_index()));
            }
        }
        if (const auto* list = c->lamp_kits()) {
            for (const auto* e : *list) {
                text(e->kit_name()); text(e->barcode_name_pattern());
                if (const auto* targets = e->targets()) {
                    for (const auto* t : *targets) text(t);
                }
            }
        }
    }
    void stats(const tavik_ipc::ServerStats* s) {
        if (!s) return;
        value(s->lifetime_reads_in()); value(s->period_reads_out());
        if (const auto* list = s->client_statistics()) {
            // Widening the first operand makes the addition happen in 64 bits.
            for (const auto* e : *list) value(std::uint64_t{e->input_read_count()} + e->output_read_count());
        }
    }
    // Each content_as_ accessor returns null unless the root holds that content type. For one
    // frame, at most one of these reads does work.
    void envelope(const tavik_ipc::MessageData& root) {
        text(root.connection_id());
        if (const auto* r = root.content_as_SimpleRequestData()) text(r->text());
        if (const auto* r = root.content_as_SimpleReplyData()) text(r->text());
        block(root.content_as_ReadBlockData());
        if (const auto* batch = root.content_as_ReadBatchData()) {
            if (const auto* blocks = batch->blocks()) {
                for (const auto* b : *blocks) block(b);
            }
        }
        configs(root.content_as_ConfigData());
        stats(root.content_as_ServerStats());
    }
};

// Stores to a volatile cannot be dropped, so the reads whose results feed them must stay.
volatile std::uint64_t g_sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // zmq::message_t copies the input bytes into its own buffer, and Message owns that buffer
    // after the move.
    zmq::message_t frame(data, size);
    try {
        // Construction wraps and checks the frame. A refused frame throws std::runtime_error,
        // which is caught below.
        const ipc_tools::Message message(std::move(frame));
        // The type's name is read even for an empty message, so naming is exercised for every
        // classification.
        g_sink = g_sink + ipc_tools::message_type_as_string(message.get_type()).size();
        // An empty message has no tree, so there is nothing to read field by field.
        if (message.empty()) {
            return 0;
        }
        Reader reader;
        reader.envelope(*message.get_message_data());
        reader.value(std::uint64_t{message.get_protocol_version().major()});
        // A query code exists only for query messages, so it is read only for them.
        if (message.get_type() == ipc_tools::QUERY) {
            reader.value(static_cast<std::uint64_t>(ipc_tools::get_query_code(message)));
        }
        // The copy's type is folded in, so the copy is exercised and cannot be optimised away.
        const ipc_tools::Message copy = message.copy();
        reader.value(std::uint64_t{copy.get_type()});
        // Adding the sum to the volatile sink keeps every read above.
        g_sink = g_sink + reader.sum;
    } catch (const std::runtime_error&) {
        // Refused frames are the expected outcome for most inputs.
    }
    return 0;
}

// The read exchange of the stand-in server: receiving raw blocks and batches,
// and returning called blocks and completed batches.
#include <set>

#include "standin_server/protocol.h"

namespace standin_server {

namespace {

using namespace tavik_ipc;

// Bit of a pull request's value that turns off moves, trace and base modifications in the results.
// first_called_block tests it unless the scenario ignores pull flags.
constexpr uint32_t PULL_DISABLE_EVENTS = 1;
// Unlike the events bit, this one has to be set to take effect. A value of 0 gives events and no
// state, and a value of 3 gives state and no events.
constexpr uint32_t PULL_STATE_DATA = 2;
// The unknown_read_tag fault writes this over the first result's tag.
constexpr uint32_t UNKNOWN_READ_TAG = 0xfffffff0;  // never handed out by a client's tag counter in a test

// An absent FlatBuffers string reads as empty, so a missing read id becomes "" and is then refused
// by first_block_problem.
std::string text_of(const flatbuffers::String* text) { return text == nullptr ? std::string() : text->str(); }

// Prefix of every per-read error text, for example "Read tag 7: no duration".
std::string read_label(uint32_t read_tag) { return "Read tag " + std::to_string(read_tag) + ": "; }

// Appends one block's raw samples after those that earlier blocks of the read left in read.signal.
// A block without a signal vector adds nothing and is not refused here; the sample-count checks
// against the duration catch a read that is left short.
void append_signal(ReceivedRead& read, const ReadBlockData& block) {
    const auto* samples = block.raw_signal();
    if (samples == nullptr) {
        return;
    }
    if (FLATBUFFERS_LITTLEENDIAN) {
        // The wire order is the host's: one bulk copy instead of a call per sample.
        read.signal.insert(read.signal.end(), samples->data(), samples->data() + samples->size());
    } else {
        // On a big-endian host the vector's iterator converts each sample from the wire order, so
        // the samples are pushed one by one after a single reservation.
        read.signal.reserve(read.signal.size() + samples->size());
        for (const int16_t sample : *samples) {
            read.signal.push_back(sample);
        }
    }
}

// Copies the values that every block repeats into a fresh ReceivedRead, whose next_block keeps its
// default of 1. Passing with_signal false skips the sample copy when only those values are
// compared, as next_raw_block does.
ReceivedRead received_from(const ReadBlockData& block, bool with_signal = true) {
    ReceivedRead read;
    read.identity.read_tag = block.read_tag();
    read.identity.sub_tag = block.sub_tag();
    read.identity.read_id = text_of(block.read_id());
    read.identity.strand_id = text_of(block.strand_id());
    read.identity.duration = block.duration();
    read.identity.start_time = block.start_time();
    read.identity.num_events = block.num_corvane_events();
    read.calibration = Calibration{block.daq_offset(), block.daq_scaling()};
    // The optionals are set only when the table is present, so differing_field also catches one
    // block having an override that another lacks.
    if (const ScalingOverrideData* scaling = block.scaling_override()) {
        read.override_median = scaling->median();
        read.override_med_abs_dev = scaling->med_abs_dev();
    }
    if (const DuplexPairingData* pairing = block.duplex_pairing()) {
        read.pairing = DuplexPairing{pairing->sampling_rate(), pairing->channel(), pairing->mux(),
                                     text_of(pairing->run_id())};
    }
    // A count of 0 is kept as sent; first_block_problem refuses it.
    read.num_blocks = block.num_blocks();
    if (with_signal) {
        append_signal(read, block);
    }
    return read;
}

// Why the first block of a read cannot be taken; empty when it can.
std::string first_block_problem(const ReadBlockData& block, const ReceivedRead& read) {
    // The checks run in a fixed order and only the first failure is reported. A block with index 2
    // and no read id is therefore reported for its index.
    const std::string label = read_label(read.identity.read_tag);
    if (block.block_index() != 0) {
        return label + "first block carries block index " + std::to_string(block.block_index());
    }
    if (read.num_blocks == 0) {
        return label + "block count is 0";
    }
    if (read.identity.read_id.empty()) {
        return label + "no read id";
    }
    // This is checked on the block, not on the copy: an absent string and an empty one both copy
    // as "", and only absence is refused here.
    if (block.strand_id() == nullptr) {
        return label + "no strand_id";
    }
    if (read.identity.duration == 0) {
        return label + "no duration";
    }
    // This holds for any block count: a first block may not already carry more samples than the
    // whole read.
    if (read.signal.size() > read.identity.duration) {
        return label + std::to_string(read.signal.size()) + " samples exceed the duration of " +
               std::to_string(read.identity.duration);
    }
    // A one-block read must be complete, so duration 4000 with 3999 samples is refused. With
    // num_blocks 3, the same first block is accepted, and the later blocks must add exactly one
    // more sample.
    if (read.num_blocks == 1 && read.signal.size() != read.identity.duration) {
        return label + std::to_string(read.signal.size()) + " samples for a duration of " +
               std::to_string(read.identity.duration);
    }
    return {};
}

// The first field of the values every block of a read repeats in which `next`
// differs from the read's first block; empty when none does.
std::string differing_field(const ReceivedRead& first, const ReceivedRead& next) {
    const ReadIdentity& a = first.identity;
    const ReadIdentity& b = next.identity;
    // The entries are listed in reporting order and all of them are evaluated. The loop below
    // returns the name of the first entry whose flag is true. duplex_pairing compares the
    // optionals, so a pairing present in one block and absent in another differs.
    const std::pair<const char*, bool> checks[] = {
        {"read_tag", a.read_tag != b.read_tag},
        {"num_blocks", first.num_blocks != next.num_blocks},
        {"duration", a.duration != b.duration},
        {"daq_offset", first.calibration.daq_offset != next.calibration.daq_offset},
        {"daq_scaling", first.calibration.daq_scaling != next.calibration.daq_scaling},
        {"read_id", a.read_id != b.read_id},
        {"scaling_override",
         first.override_median != next.override_median || first.override_med_abs_dev != next.override_med_abs_dev},
        {"sub_tag", a.sub_tag != b.sub_tag},
        {"strand_id", a.strand_id != b.strand_id},
        {"start_time", a.start_time != b.start_time},
        {"num_corvane_events", a.num_events != b.num_events},
        {"duplex_pairing", !(first.pairing == next.pairing)},
    };
    for (const auto& [field, differs] : checks) {
        if (differs) {
            return field;
        }
    }
    return {};
}

}  // namespace

// Tells whether `incoming` more reads would pass the scenario's max_reads_in_flight, where a limit
// of 0 means no limit. With a limit of 4 and 3 reads held, a batch of 2 gets NOT_READY, while an
// idle client's batch of 10 is taken.
bool StandinProtocol::over_capacity(const ClientSession& session, std::size_t incoming) const {
    const std::size_t limit = m_scenario.max_reads_in_flight;
    const std::size_t held = session.reads_held();
    // A batch larger than the limit is still taken by an idle client, so that it cannot wait forever.
    return limit != 0 && held > 0 && held + incoming > limit;
}

// Fills in the duplex strand pair of a read, but only when the session's config has duplex on and
// the read carried pairing data.
void StandinProtocol::pair_duplex(ClientSession& session, ReceivedRead& read) const {
    if (!session.context.config->duplex || !read.pairing) {
        return;
    }
    // The stand-in's pairing rule: a read pairs with the read received before it
    // on the same channel of the same run.
    std::string& previous = session.last_strand[{read.pairing->run_id, read.pairing->channel}];
    // The first read on a run and channel has no predecessor and stays unpaired. Every read,
    // paired or not, then becomes the predecessor of the next one. For strands A, B and C on one
    // channel, B gets (A, B) and C gets (B, C).
    if (!previous.empty()) {
        read.identity.duplex_strand_1 = previous;
        read.identity.duplex_strand_2 = read.identity.strand_id;
    }
    previous = read.identity.strand_id;
}

// Takes a fully received unit, a single read or a batch, into the session's ready queue. It pairs
// the reads, stamps the time before which take_ready will not hand the unit out, and counts the
// reads as received in the session's totals and the server's lifetime and period totals.
void StandinProtocol::read_complete(ClientSession& session, ReadyUnit unit) {
    for (ReceivedRead& read : unit.reads) {
        // Pairing runs here, in the order reads are received and not when results are pulled, so
        // shuffled completion cannot change which reads pair.
        pair_duplex(session, read);
    }
    const auto count = static_cast<uint32_t>(unit.reads.size());
    // With a call_delay_ms of 0 the unit is ready at once.
    unit.ready_at = Clock::now() + std::chrono::milliseconds(m_scenario.call_delay_ms);
    session.reads_in += count;
    m_lifetime_in += count;
    m_period_in += count;
    session.ready.push_back(std::move(unit));
}

// Handles the first raw block of a read. It refuses a tag the session already holds, answers
// NOT_READY when over capacity, and validates the block. It then either completes a one-block read
// at once or parks the read in session.receiving under its tag until next_raw_block collects the
// rest.
StandinProtocol::Reply StandinProtocol::first_raw_block(const IncomingRequest& request, ClientSession& session) {
    const ReadBlockData& block = *request.block;
    // The tag is checked before capacity, so a duplicate tag gets BAD_REQUEST even when the server
    // is full.
    if (session.holds_tag(block.read_tag())) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, read_label(block.read_tag()) + "already in flight");
    }
    // A read counts as one incoming read, whatever its block count.
    if (over_capacity(session, 1)) {
        return simple(SimpleReplyType_NOT_READY);
    }
    ReceivedRead read = received_from(block);
    const std::string problem = first_block_problem(block, read);
    if (!problem.empty()) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, problem);
    }
    if (read.num_blocks == 1) {
        ReadyUnit unit;
        unit.reads.push_back(std::move(read));
        read_complete(session, std::move(unit));
    } else {
        session.receiving.emplace(read.identity.read_tag, std::move(read));
    }
    return simple(SimpleReplyType_RAW_BLOCK_ACCEPTED);
}

// Handles a later raw block of a read that first_raw_block parked. The block must carry the next
// index and repeat the first block's values. Its samples are then added, and on the last block the
// read moves to the ready queue. Any problem drops the partial read.
StandinProtocol::Reply StandinProtocol::next_raw_block(const IncomingRequest& request, ClientSession& session) {
    const ReadBlockData& block = *request.block;
    const uint32_t tag = block.read_tag();
    const auto it = session.receiving.find(tag);
    if (it == session.receiving.end()) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, read_label(tag) + "no read is being received");
    }
    ReceivedRead& read = it->second;
    std::string problem;
    // The comparison is computed before the index check, with the sample copy skipped, but it is
    // reported only when the index is right.
    const std::string differing = differing_field(read, received_from(block, false));
    if (block.block_index() != read.next_block) {
        problem = "block " + std::to_string(block.block_index()) + " arrived, expected block " +
                  std::to_string(read.next_block);
    } else if (!differing.empty()) {
        problem = differing + " differs from the first block's";
    } else {
        append_signal(read, block);
        ++read.next_block;
        // Take num_blocks 3 and duration 10, with blocks of 4, 4 and 2 samples. After the third
        // block next_block is 3 and the signal holds 10 samples, so the read completes. A third
        // block of 3 samples would give 11 > 10 and be refused.
        const bool last = read.next_block == read.num_blocks;
        // The overrun test runs on every block, so a read that overshoots is refused at once
        // rather than at its last block.
        if (read.signal.size() > read.identity.duration || (last && read.signal.size() != read.identity.duration)) {
            problem = std::to_string(read.signal.size()) + " samples for a duration of " +
                      std::to_string(read.identity.duration);
        } else if (last) {
            ReadyUnit unit;
            unit.reads.push_back(std::move(read));
            // The read was moved out above, so its map entry is erased before read_complete. `it`
            // is not used after this, because problem stays empty on this path.
            session.receiving.erase(it);
            read_complete(session, std::move(unit));
        }
    }
    if (!problem.empty()) {
        // The read cannot be completed any more; forget it so that it is not held forever.
        session.receiving.erase(it);
        return simple(SimpleReplyType_BAD_REQUEST, 0, read_label(tag) + problem);
    }
    return simple(SimpleReplyType_RAW_BLOCK_ACCEPTED);
}

// Takes a batch of whole reads as one ready unit. Each read must pass the first-block checks, be a
// PASS_FIRST_RAW_BLOCK of one block, and carry a tag that the session does not hold and the batch
// does not repeat. The first bad read rejects the whole batch, and nothing from it is kept.
StandinProtocol::Reply StandinProtocol::read_batch(const IncomingRequest& request, ClientSession& session) {
    const auto* blocks = request.batch->blocks();
    if (blocks == nullptr || blocks->size() == 0) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, "Read batch holds no reads");
    }
    // The batch's whole size counts against the limit at once.
    if (over_capacity(session, blocks->size())) {
        return simple(SimpleReplyType_NOT_READY);
    }
    ReadyUnit unit;
    unit.batch = true;
    // Tags seen so far in this batch; insert's second member is false on a repeat.
    std::set<uint32_t> tags;
    for (const ReadBlockData* block : *blocks) {
        ReceivedRead read = received_from(*block);
        std::string problem = first_block_problem(*block, read);
        if (problem.empty() && (block->type() != ReadBlockType_PASS_FIRST_RAW_BLOCK || read.num_blocks != 1)) {
            problem = read_label(read.identity.read_tag) + "a batched read must be one whole block";
        }
        if (problem.empty() && (session.holds_tag(block->read_tag()) || !tags.insert(block->read_tag()).second)) {
            problem = read_label(read.identity.read_tag) + "already in flight";
        }
        if (!problem.empty()) {
            return simple(SimpleReplyType_BAD_REQUEST, 0, problem);
        }
        unit.reads.push_back(std::move(read));
    }
    read_complete(session, std::move(unit));
    return simple(SimpleReplyType_BATCH_ACCEPTED);
}

// Returns the session's next pseudo-random value. It feeds splitmix64 with the scenario seed, the
// session serial times a fixed odd constant, and a mix of a per-session counter. The counter
// advances on each call, so the same seed, serial and sequence of calls replays the same draws.
uint64_t StandinProtocol::draw(ClientSession& session) const {
    return splitmix64(m_scenario.seed ^ (session.serial * 0x9e3779b97f4a7c15ULL) ^ splitmix64(session.draws++));
}

// Hands out the next ready unit whose ready_at has passed, or nothing. Without shuffled completion
// the queue is strict FIFO, so a unit still waiting blocks those behind it. With it, a random due
// unit is picked, and a batch may go out in parts.
std::optional<ReadyUnit> StandinProtocol::take_ready(ClientSession& session) {
    const auto now = Clock::now();
    if (!m_scenario.shuffled_completion) {
        if (session.ready.empty() || session.ready.front().ready_at > now) {
            return std::nullopt;
        }
        ReadyUnit unit = std::move(session.ready.front());
        session.ready.pop_front();
        return unit;
    }
    // Indexes of every due unit, in queue order; the draw picks only among these.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < session.ready.size(); ++i) {
        if (session.ready[i].ready_at <= now) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    const auto chosen = session.ready.begin() + static_cast<std::ptrdiff_t>(candidates[draw(session) % candidates.size()]);
    if (!chosen->batch) {
        ReadyUnit unit = std::move(*chosen);
        session.ready.erase(chosen);
        return unit;
    }
    // Some of the batch's reads, in a shuffled order; the others finish later.
    ReadyUnit part;
    part.batch = true;
    // The part holds between 1 and all of the batch's remaining reads. With 5 reads left and a
    // draw of 7, it takes 1 + 7 % 5 = 3 reads.
    const std::size_t count = 1 + draw(session) % chosen->reads.size();
    for (std::size_t n = 0; n < count; ++n) {
        // Each pick is drawn against the shrinking remainder, so no read is taken twice.
        const auto pick = chosen->reads.begin() + static_cast<std::ptrdiff_t>(draw(session) % chosen->reads.size());
        part.reads.push_back(std::move(*pick));
        chosen->reads.erase(pick);
    }
    // The batch stays queued, with its ready_at unchanged, until its last read has gone out.
    if (chosen->reads.empty()) {
        session.ready.erase(chosen);
    }
    return part;
}

// Applies the scenario's result fault, if any, to a reply about to be built. Some actions rewrite
// the results in place; the others return a Defects naming a field that the frame builders then
// omit, understate or alter in later blocks. Nothing changes when there is no fault or no result.
frames::Defects StandinProtocol::result_defects(std::vector<ReadResult>& results) const {
    frames::Defects defects;
    const FaultRule* fault = m_result_fault;
    if (fault == nullptr || results.empty()) {
        return defects;
    }
    switch (fault->action) {
        case FaultAction::omit:
            defects.omit = fault->field;
            break;
        case FaultAction::beyond_totals:
            defects.beyond_totals = fault->field;
            break;
        case FaultAction::foreign_block:
            defects.foreign = fault->field;
            break;
        case FaultAction::unknown_read_tag:
            results.front().identity.read_tag = UNKNOWN_READ_TAG;
            break;
        case FaultAction::zero_duration:
            for (ReadResult& result : results) {
                result.identity.duration = 0;
            }
            break;
        case FaultAction::repeated_read_tag:
            // A lone result is repeated so that two results share a tag; otherwise the last result
            // takes the first one's tag.
            if (results.size() == 1) {
                results.push_back(results.front());
            } else {
                results.back().identity.read_tag = results.front().identity.read_tag;
            }
            break;
        default:
            break;
    }
    return defects;
}

// Builds the completed-batch reply for a batch unit or a part of one: one result per read, all
// returned in one frame.
StandinProtocol::Reply StandinProtocol::completed_batch(ClientSession& session, const ReadyUnit& unit,
                                                        const ResultContext& context) {
    std::vector<ReadResult> results;
    for (const ReceivedRead& read : unit.reads) {
        results.push_back(make_result(read, context));
    }
    const auto count = static_cast<uint32_t>(results.size());
    // The reads are counted before result_defects runs, so a result added by the repeated_read_tag
    // fault is not counted.
    session.reads_out += count;
    m_lifetime_out += count;
    m_period_out += count;
    const frames::Defects defects = result_defects(results);
    return Reply{"RETURN_COMPLETED_BATCH", frames::completed_batch(results, defects)};
}

// Serves a pull: it takes the next result from the session's outbox, refilling the outbox from
// take_ready when it is empty. It returns that result's first called block and parks the remaining
// blocks for next_called_block. A batch unit bypasses the outbox and goes out whole as a completed
// batch.
StandinProtocol::Reply StandinProtocol::first_called_block(const IncomingRequest& request, ClientSession& session) {
    // A new pull abandons the rest of a multi-block result the client did not fetch.
    session.in_transit.clear();
    // A copy, so one pull's flags do not stick to the session's context.
    ResultContext context = session.context;
    // See PULL_DISABLE_EVENTS and PULL_STATE_DATA for the bit meanings.
    context.with_events = m_scenario.ignore_pull_flags || (request.value & PULL_DISABLE_EVENTS) == 0;
    context.with_state = m_scenario.ignore_pull_flags || (request.value & PULL_STATE_DATA) != 0;

    if (session.outbox.empty()) {
        std::optional<ReadyUnit> unit = take_ready(session);
        if (!unit) {
            return simple(SimpleReplyType_NONE_PENDING);
        }
        if (unit->batch) {
            return completed_batch(session, *unit, context);
        }
        const ReceivedRead& read = unit->reads.front();
        // With read splitting on, the split parts are queued ahead of the whole read, and later
        // pulls take them one by one before the whole read's result. All of these results are
        // built now, with this pull's flags.
        if (session.read_splitting) {
            for (const ReceivedRead& part : split_read(read, context.config->model_stride)) {
                session.outbox.push_back(make_result(part, context));
            }
        }
        session.outbox.push_back(make_result(read, context));
    }

    // Moved in, not listed in braces: an initializer list would copy the whole result.
    std::vector<ReadResult> result;
    result.push_back(std::move(session.outbox.front()));
    session.outbox.pop_front();
    // Only a result with sub_tag 0 counts as delivered.
    if (result.front().identity.sub_tag == 0) {
        ++session.reads_out;
        ++m_lifetime_out;
        ++m_period_out;
    }
    // Kept so that next_called_block can check that a follow-up names this read's tag and strand.
    // It is taken before result_defects, so an unknown_read_tag fault changes the frames but not
    // this tag.
    session.in_transit_tag = result.front().identity.read_tag;
    session.in_transit_strand = result.front().identity.strand_id;
    const frames::Defects defects = result_defects(result);
    std::vector<frames::Frame> blocks = frames::called_blocks(result.front(), m_scenario.called_block_steps, defects);
    // Block 0 goes out now; the rest wait in in_transit in order.
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        session.in_transit.push_back(std::move(blocks[i]));
    }
    session.next_called_index = 1;
    return Reply{"RETURN_FIRST_CALLED_BLOCK", std::move(blocks.front())};
}

// Returns the next parked called block of the read in transit. The request must name that read's
// tag in its value and its strand id in its text. Once in_transit is empty, every further request
// is refused.
StandinProtocol::Reply StandinProtocol::next_called_block(const IncomingRequest& request, ClientSession& session) {
    if (session.in_transit.empty() || request.value != session.in_transit_tag) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, "No further called block for read tag " + std::to_string(request.value));
    }
    if (request.text != session.in_transit_strand) {
        return simple(SimpleReplyType_BAD_REQUEST, 0,
                      read_label(request.value) + "GET_NEXT_CALLED_BLOCK names strand id '" + request.text +
                          "', the read's is '" + session.in_transit_strand + "'");
    }
    frames::Frame block = std::move(session.in_transit.front());
    session.in_transit.pop_front();
    ++session.next_called_index;
    return Reply{"RETURN_NEXT_CALLED_BLOCK", std::move(block)};
}

}  // namespace standin_server

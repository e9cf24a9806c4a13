#pragma once
// tavik::TavikClient: the library's client of one basecall server. The caller names the server
// and the basecalling configuration, sets parameters, connects, hands reads over, collects the
// called reads and finishes or disconnects. Every expected outcome is a code (result_codes.h).
// Each connect starts a new connection of its own (worker and notifier threads, read store).
//
// Thread-safety: every method may be called from several threads at once; destruction must not
// race with any other call from outside a handler. connect and the setters are serialised: the
// setters act only while the client is disconnected (an error status counts as connected until
// disconnect, and so does a connect in progress), and of two connects at once one connects while
// the other answers already_connected. The state-change handler runs on the connection's notifier
// thread ("conn_state_ntfy"), one change at a time, in order (also across the connections of one
// client: a connection's first change waits for the handler call in progress), and must not let
// an exception escape (the process ends).
// Who waits for whom:
// - A connect that replaces a connection, from a thread that runs no handler call, delivers the
//   old connection's changes still queued before the new one's: it waits for this client's
//   handler call in progress. disconnect and finish wait for the connection's worker to end
//   (finish also for the reads, up to its time-out), so also for the end-of-data wait (next
//   point). Destruction: see below.
// - The end-of-data wait: once told that no more reads will come (finish, no_more_data), a
//   connection with reads still queued or out at the server first sends what is queued, then
//   sends nothing for 5 s (no heartbeat, no pull) before it tells the server; only then does it
//   pull the rest or stop. finish waits for this whatever its time-out, and so do disconnect and
//   destruction that come meanwhile. The server must keep the silent client meanwhile: see
//   connection_timeout under set_params.
// - A thread that runs a handler call, of any client, never waits for a handler call of another
//   client, nor for the end of a thread that runs one, in any method (connect, disconnect, finish,
//   the reads, the queries), with one exception: destroying another client (below). So the
//   handlers of several clients may act on each other's clients (one supervisor handler shared by
//   a pool of clients, reconnecting each of them, say): a connect there does not deliver the
//   replaced connection's changes still to come (neither are those of a connection the same call
//   made and replaced again), and a connection let go there ends on an "engine_release" thread.
// - Connections that end on "engine_release" each end on a thread of their own, made for it and
//   joined once the connection has ended: one that waits out its reconnect window holds up no
//   other.
// The handler may call any method of its client:
// - disconnect and then connect, to reconnect after an error: the new connection is made while
//   the handler waits, and the old connection's threads end on "engine_release" once the handler
//   has returned;
// - destroy the client (drop its last owner): destruction returns at once, the connection's
//   threads end the same way, and no later change reaches the handler;
// - anything while another thread destroys the client: it answers as a client without a
//   connection, and connect answers failed.
// Destruction from any other thread, a handler of another client included, waits for the handler
// call in progress (whichever connection of this client it belongs to, a reconnecting connect
// included), joins the connection's threads (unless a handler call still holds the connection:
// it then ends on "engine_release" after that call), and returns only once no handler call of
// this client runs; none starts afterwards. So two handlers that destroy each other's clients
// wait for each other: don't. A connection whose last owner a thread lets go while it runs a
// handler call (but in the destruction of that connection's client from another client's
// handler) ends on "engine_release", never on that thread.
// Exit: the library's process-wide objects are never destroyed. Returning from main, or std::exit
// on any thread (a handler included), with clients alive (local, global, leaked; connected or
// reconnecting) ends the process with its exit code. Nothing at exit waits for the threads of a
// client that exit does not destroy (a leaked one, or a local one that std::exit skips), nor for
// connections ending on "engine_release". A client that is destroyed on the way out (a local
// one as main returns, one held by a global or static object as exit destroys static objects)
// waits as every destruction does (above): one whose server went away holds the exit until its
// reconnect window has run out, up to reconnect_timeout and one attempt of four query_timeout
// polls after its last exchange failed. That exchange is its first request after the loss (an
// idle client's heartbeat, within a second of it), failed four polls after it went out: at the
// default query_timeout the exit ends 32 to 33 s after the server went away with a 20 s window
// and about 313 s with the default 300 s. An exit before that request waits 8 s, for the
// DISCONNECT that the gone server never answers. disconnect before the exit waits as long as the
// exit would have.
// What bounds it: a smaller reconnect_timeout (0: no attempt after the failed one) or
// query_timeout, or leaving by std::quick_exit or _exit, which destroy no client.
// Trace lines are written on a thread of their own: returning from main, std::exit and
// std::quick_exit wait up to 10 s for the lines posted before them, in a forked child too (a
// quick_exit from a signal handler that came amid an allocation or a trace call may find that
// thread waiting for the interrupted one, and then loses them); _exit waits for none, and the
// lines still queued then are lost. A process whose own threads all end without exit (the last
// one by pthread_exit) does not end while the library's threads run: the tracing thread, which
// a client's first set_params starts whether tracing is on or not (as does the first traced
// line), and the threads of clients not yet destroyed.
// Fork: a client belongs to the process that made it. In a child forked from that process, the
// client it inherited is left as it is, since its threads stayed in the parent: destroying it
// there (or the child's exit) returns at once, joining, ending and freeing nothing, and each of
// its methods answers at once as a client without a connection that cannot connect (connect and
// the setters: failed; finish, disconnect and the queries: no_connection; pass_read(s):
// not_accepting_reads; get_completed_reads: nothing). get_internal_state in the child reports the
// child's own clients only. Clients the child makes work as usual; the parent's go on as before.
// A child forked in a state-change handler goes on in that handler on its only thread; once the
// handler returns, the child exits with status 0 (by std::exit, so its exit handlers run), also
// when it has made clients or threads of its own there. Trace files of any process forked from
// the one that loaded the library carry its process id after the trace-file id
// (<program>[_<id>]_<pid>_<UTC time>_<index>.trace), whether or not its parent traced.
// What the library does at a fork is brief and never fails, and several threads may fork at once: a
// fork waits for what other threads have half done where the child needs it whole (a log record
// being written, a change to the logging set-up, a messaging context being made), at most 2 s.
// Forks from several threads go one at a time, and the time one waits behind others does not count;
// after each fork, such work that came during it goes first. A child forked while another thread's
// log record was held up longer than 2 s (standard error a full pipe, say), or forked from within a
// log record (by a stream the program gave standard error that forks as the record is written to
// it), drops its own log records, since that record's locks stay taken there. Neither a fork's
// wait nor such work's wait for a fork is a cancellation point (fork is none): a thread cancelled
// (pthread_cancel, of the default deferred type) during one acts on the cancellation at its next
// cancellation point after it. Where that is in a fork handler the program registered, it is
// within fork, which C++ code cannot unwind: the process (the child, for a handler run there)
// ends by SIGABRT. The child of such a fork inherits the pending cancellation, as the child of any
// thread cancelled before its fork does, and acts on it at its own first cancellation point.
// A child forked at any moment, also while another thread makes the process's first client, makes
// clients of its own that work, but in one case, which the library cannot close: ZeroMQ draws
// numbers from the C library's rand(), whose lock a child inherits as it was. A fork at the
// instant another thread is inside rand() or random() (a thread of the program, or ZeroMQ's own
// I/O thread as it schedules another attempt to reach a server that does not answer) leaves that
// lock taken in the child, whose first connect or server query then waits for ever. Where that
// may happen, fork before the process has other threads, or have the child start a new program
// (exec, posix_spawn). A child forked while the process exits (another thread called exit or
// returned from main), also after the library was finalised there, makes clients that work, but
// drops its own log records (the logging library's objects may already be destroyed there) and
// may wait for ever in its own exit (the C library's lock of exit handlers, which it can inherit
// taken): end such a child with _exit.
// The thread-start callback runs on the connection's worker thread ("client_worker"); it must not
// destroy its client (destruction joins that thread), nor fork.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavik/export.h"
#include "tavik/read.h"
#include "tavik/result_codes.h"
#include "tavik/version_tag.h"

namespace tavik {

class TavikClientImpl;

/// What the server granted at connection.
struct ConnectedServerInfo {
    std::string client_uid;       ///< the connection id
    std::string server_version;
    std::string minimap_version;  ///< the server's aligner version
};

class TAVIK_EXPORT TavikClient {
public:
    using StateChangeHandler = std::function<void(ConnectionStatus previous, ConnectionStatus status,
                                                  std::string error_text)>;

    /// `address`: the server, as the transport takes it ("host:port", "tcp://...", "ipc://...").
    /// `config_name`: the basecalling configuration the server is to load. A non-empty
    /// `trace_output_folder` becomes the trace-file folder. `warn_bad_reads`: log a warning with
    /// the validation message for every refused read. The client reports its state under the
    /// name "TavikClient", replacing any earlier client there.
    TavikClient(std::string address, std::string config_name, std::string trace_output_folder,
                bool warn_bad_reads);
    /// Leaves the state registry if it is still registered there, waits for a handler call in
    /// progress, and joins the connection's threads (waiting for the worker to end, possibly for
    /// the rest of the end-of-data wait or of the reconnect window); the last changes of the
    /// connection reach the handler meanwhile. The same from another client's handler. Called
    /// from this client's state-change handler, it returns at once and leaves the joining to an
    /// "engine_release" thread (see above). In a forked child, it returns at once (see Fork).
    ~TavikClient();
    TavikClient(const TavikClient&) = delete;
    TavikClient& operator=(const TavikClient&) = delete;
    TavikClient(TavikClient&&) = delete;
    TavikClient& operator=(TavikClient&&) = delete;

    // --- Configuration: success, or already_connected unless disconnected ----------------------
    /// Every key given is kept, and those the server knows as client options go with each
    /// connection request. The keys the client reads itself, each taken only with exactly the
    /// value type shown (string: std::string). A value of another type leaves the parameter as
    /// it was, but for move_and_trace_enabled: it throws std::out_of_range
    /// "Key 'move_and_trace_enabled' not found.".
    ///   key                      type     unit    default what it is for
    ///   client_name              string           ""     name the server logs; trace-file id
    ///                                                    (below)
    ///   query_timeout            uint32_t ms      2000   time-out of each poll for a server reply:
    ///                                                    a request waits up to four polls (below)
    ///   server_file_load_timeout uint32_t s       180    longest load of each file at connect
    ///   pass_read_timeout        uint32_t ms      0      the wait of pass_read(s) given 0
    ///   connection_timeout       uint32_t ms      15000  sent with the connection request; below
    ///   reconnect_timeout        uint32_t s       300    window of connection attempts that time
    ///                                                    out (at connect, and after the server
    ///                                                    stopped answering)
    ///   max_message_size         uint64_t samples 256000 most samples in a block or batch sent
    ///   max_reads_queued         uint64_t reads   20     reads or batches queued for sending
    ///   max_server_read_failures uint64_t         10     reconnections a read out at the server
    ///                                                    is sent again after
    ///   barcode_kits             string           ""     kit names; barcoding when not empty
    ///   align_ref                string   path    ""     the alignment index the server loads
    ///   bed_file                 string   path    ""     the BED file the server loads
    ///   minimap_opt_string       string           ""     the aligner's options
    ///   align_type               string           "auto" "auto", "coarse" or "full"
    ///   post_out                 bool             false  state data with each called read
    ///   pair_by_channel          bool             false  duplex pairing by channel (server)
    ///   move_and_trace_enabled   bool             false  move, trace and base-modification data
    ///                                                    with each read (below)
    /// client_name: the first set_params of the process that is not refused fixes the trace-file
    /// id (none for an empty name or one that is not a portable file name; later names change
    /// nothing), and only trace files opened after that call are named with it
    /// (<program>_<id>_<UTC time>_<index>.trace). With the folder given to the constructor
    /// (trace_output_folder, QEL_BASECALL_TRACE_FOLDER unset), which tracing takes up in that
    /// same call, that is every one. With QEL_BASECALL_TRACE_FOLDER, a file opened by an earlier
    /// trace-file line (the constructor's or that set_params call's own, when
    /// tavik::TavikClientImpl is traced to a file) keeps its name without the id, and so do the
    /// files that follow it. A process forked after that call names all its files with the id
    /// and its process id (see Fork).
    /// connection_timeout: the server forgets a client that sends nothing for this long. It must
    /// stay above the 5 s end-of-data wait (above), with a margin, as the default does: at 5000
    /// or less the server forgets the client during that wait, and the end-of-data message is
    /// answered CLIENT_NOT_RECOGNISED (the client then connects again if its reconnect window
    /// allows; otherwise the connection ends in error and finish fails). At 1000 or less even an
    /// idle connection is forgotten (heartbeats go out once a second). Small values are taken:
    /// a server may keep its clients longer.
    /// query_timeout: every request to the server (also the queries of server_query.h, with their
    /// own time-out) waits up to four polls of it for the reply before it times out, so a reply
    /// that comes three time-outs late is still taken; with no server, a connect without a
    /// reconnect window answers timed_out after 8 s at the default. 0 times out every request.
    /// move_and_trace_enabled: while it is false (the default), a called read carries no move
    /// table, trace or run-length data and no base-modification results (no base_mod_probs
    /// dataset, no base_mod_* metadata, so its SAM records carry no MM or ML tags), even when the
    /// server sends them.
    /// Values are not checked beyond their type: max_message_size 0 is taken and connect then
    /// fails ("The block size must be at least one sample."); max_reads_queued 0 makes every
    /// pass_read and pass_reads answer queue_full; an unknown align_type is sent on.
    Result set_params(const vorn::data_wrappers::Metadata& params);
    /// Sent with the connection request and stamped on every read passed; not checked.
    Result set_priority(Read::Priority priority);
    /// Called once at the start of every connection's worker thread.
    Result set_callback_function(void (*callback)());
    /// Takes effect at the next connect; called with the previous and new status and the error
    /// text ("[no_error] " for an ordinary change). Refused handlers are dropped.
    Result set_state_change_handler(StateChangeHandler handler);

    // --- Connection --------------------------------------------------------------------------
    /// Connects and waits until the first connection attempt succeeded or the worker gave up
    /// (possibly the whole reconnect window; each request of an attempt waits up to four polls of
    /// query_timeout). Replacing a connection, it first waits for the
    /// handler call in progress unless the calling thread runs a handler call (see above).
    /// success; already_connected when connected; failed when in error, the attempt ended
    /// without an error code, or the client is being destroyed; otherwise the error's Result.
    /// Reads the previous connection completed or handed back and nobody collected stay
    /// collectible, ahead of the new connection's.
    /// Throws std::runtime_error when the alignment index or BED path is relative and does not
    /// exist.
    Result connect();
    /// Announces the end of data and waits up to `timeout_s` (0: no limit) for every read to come
    /// back, then ends the connection; reads not back by then come back unprocessed. With reads
    /// still queued or out, it returns only after the end-of-data wait (above), whatever
    /// `timeout_s`: 5 s at least. success when every read came back and the connection did
    /// not end in error; not_ready when the time ran out; failed in error, or when the connection
    /// ended in error (even after every read came back); no_connection when disconnected.
    Result finish(std::uint64_t timeout_s);
    /// Ends the connection (telling the server, when the connection was made and the server
    /// still answers) and clears an error status. Reads accepted are not dropped: those not
    /// called by then come back unprocessed, and every one stays collectible
    /// (get_completed_reads), also after the next connect; until collected, each keeps its read
    /// tag in use (pass_read answers bad_read for it). Coming during the end-of-data wait
    /// (above), it returns only after that wait; coming while the connection reconnects (its
    /// server went away), only once the reconnect window has run out, as finish and destruction.
    /// success, or no_connection when disconnected.
    Result disconnect();

    // --- Reads -------------------------------------------------------------------------------
    /// Checks the read, stamps "strand_id" (the read id), "duration" (samples), "model_stride" and
    /// the client's priority on it, and hands it over, waiting up to `timeout_ms` (0: the
    /// "pass_read_timeout" parameter) for room. Reads are taken from the start of a connect on,
    /// also while it still loads (status loading_config, say), and sent once it is connected;
    /// not_accepting_reads before any connect, after finish or disconnect, and in error. On success
    /// the read is taken (moved from); otherwise it stays with the caller. bad_read for an
    /// incomplete read or a read tag the client cannot take (above 2^32 - 1, or one still held,
    /// also by a read of an earlier connection not yet collected). Throws std::out_of_range
    /// "Key 'read_id' not found." for a read id that is not a string.
    PassReadResult pass_read(Read& read, std::uint32_t timeout_ms);
    /// The same for a list: every read is checked before any is taken. Reads not taken (all of
    /// them unless the result is success) are back in `reads` in their order; an exception
    /// leaves them there too.
    PassReadResult pass_reads(std::vector<Read>& reads, std::uint32_t timeout_ms);
    /// Appends every called read waiting (also those of earlier connections, and those handed back
    /// unprocessed), grouped by read tag (a read with the sub-reads the server split off it), in
    /// order of arrival within a group.
    void get_completed_reads(std::vector<std::vector<Read>>& out);
    /// How many called reads wait to be collected.
    std::uint64_t num_completed_reads() const;
    /// No more reads will come: the server is told once the queued reads are sent, after the
    /// end-of-data wait (above).
    void no_more_data();
    /// True when the read has everything pass_read needs; otherwise false with `message` naming
    /// what is missing.
    bool validate_read(const Read& read, std::string& message) const;

    // --- Queries -----------------------------------------------------------------------------
    ConnectionStatus get_status() const;
    /// "[<code>] <message>" while in error; empty otherwise.
    std::string get_error_message() const;
    /// The SAM header of the alignment index the server loaded, once a connect has returned
    /// success (kept after finish and disconnect until the next connect); empty without an index.
    /// While a connect still loads, and after one that failed, it answers success with an empty
    /// header even when an index is set. no_connection before any connect.
    Result get_alignment_sam_header(std::string& header);
    /// no_connection before any connect.
    Result get_connected_server_info(ConnectedServerInfo& info);
    /// Inserts the 13 entries of the loaded configuration ("qscore_offset", "qscore_scale",
    /// "temp_weight", "temp_bias", "model_stride", "label_length", "config_name", "model_type",
    /// "model_version_id", "beam_cut", "beam_width", "int8_mode", "duplex"), keeping other keys;
    /// no_connection before any connect. The values are the server's once a connect has returned
    /// success (kept after finish and disconnect until the next connect), but for "beam_cut" and
    /// "beam_width", never reported (100 and 40). While a connect still loads, and after one that
    /// failed, it answers success with placeholders ("config_name", "model_type" and
    /// "model_version_id" empty, "model_stride" and "label_length" 1, "qscore_scale" 1, the
    /// others 0 or false).
    Result get_basecalling_config(vorn::data_wrappers::Metadata& config);
    /// The state of every registered state provider of the process, as JSON.
    std::string get_internal_state() const;

    /// 1.1.0: the read-record containers' version.
    static VersionTag get_data_wrappers_version();
    /// 7.1.0: the version of this exported interface.
    static VersionTag get_api_version();
    /// Numbers 7.2.15; text "7.2.15+" and the 9-character build identifier.
    static VersionTag get_software_version();
    /// 16.0.0: the wire protocol version stamped on every message.
    static VersionTag get_protocol_version();

private:
    std::unique_ptr<TavikClientImpl> m_impl;
};

}  // namespace tavik

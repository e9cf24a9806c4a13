// tavik::TavikClientPy: the object behind the Python class TavikClient. It drives 1 to 100
// library clients, all made with the same server address and configuration name: each
// pass_read or pass_reads call goes whole to the next client in turn, while connect, finish,
// disconnect and get_completed_reads act on every client.
//
// Thread-safety: every method is called with the interpreter lock held, which guards the
// round-robin index and every Python object. Methods that may wait on the server or on the
// library's queues release the lock around the library calls only, after the Python arguments
// have become C++ values, and take it back before any Python object is built; several Python
// threads may then be inside the library at once, which the library client allows.
// Destruction, which Python runs with the lock held, releases it while the library clients end
// (the whole reconnect window for a client whose server went away): they hold no Python object.
//
// Interpreter exit: every release is a python::ExitSafeUnlock. Once the interpreter is
// finalizing the lock is kept (only the finalizing thread runs then, e.g. the garbage collector
// destroying a client held in a reference cycle). A thread other than the finalizing one, say a
// daemon thread dropping a client or waiting in connect, whose library call ends once
// finalization has begun never returns to Python: it parks, holding no lock, until the process
// ends, so the interpreter exits with its own exit code. Until then, exit callbacks included,
// such a thread comes back and runs as in plain Python; a program that embeds the interpreter,
// finalizes it and carries on keeps such threads parked for good, with their TavikClient objects.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "tavik/read.h"
#include "tavik/result_codes.h"
#include "tavik/tavik_client.h"

namespace tavik {

class TavikClientPy {
public:
    /// Makes `num_threads` disconnected library clients of the server at `address` for the
    /// configuration `config`. Throws std::runtime_error "Invalid number of worker threads
    /// specified." unless 1 <= num_threads <= 100, before any client is made.
    TavikClientPy(std::string address, std::string config, int num_threads);
    /// Destroys the library clients first to last, joining their threads, with the interpreter
    /// lock released meanwhile (kept during finalization). Called with the lock held; once
    /// finalization has begun, does not return on a thread other than the finalizing one.
    ~TavikClientPy();
    TavikClientPy(const TavikClientPy&) = delete;
    TavikClientPy& operator=(const TavikClientPy&) = delete;

    /// Converts the parameter dictionary and applies it to every client. already_connected
    /// unless every client is disconnected; failed for an unknown key or a value that does not
    /// convert (no client changed) or when a client refuses (its result, the first one that is
    /// not success). Never throws.
    Result set_params(const pybind11::dict& params);

    /// The first client's status.
    ConnectionStatus get_status() const;
    /// The clients' non-empty error texts, in order, joined by single newlines.
    std::string get_error_message() const;
    /// Every client's state text, in order, joined by newlines (an empty one included).
    std::string get_internal_state() const;
    /// One line per client, "TavikClient(status=<status>)", with ", <error text>" before the
    /// closing parenthesis for a client in error.
    std::string repr() const;

    /// Connects the clients in order. At the first failure, disconnects the clients connected
    /// before it, in order, and returns that failure; success when every client connected.
    /// Releases the interpreter lock.
    Result connect();
    /// Finishes every client (`timeout_s` seconds each, 0: no limit). The first client's result,
    /// replaced by each later one that is not success. Throws std::runtime_error "Negative
    /// timeout specified for finish() method." for a negative timeout. Releases the lock.
    Result finish(int timeout_s);
    /// Disconnects every client; results folded as finish does. Releases the lock.
    Result disconnect();

    /// Hands the read dictionary to the next client, waiting up to `wait_duration_ms` (0: the
    /// client's "pass_read_timeout"). bad_read for a dictionary that is not a valid read,
    /// without the wait check and without moving the rotation. Throws std::invalid_argument
    /// "wait_duration_ms. Must be greater than or equal to zero." for a negative wait.
    PassReadResult pass_read(const pybind11::dict& read, int wait_duration_ms);
    /// The same for a list of read dictionaries (items that are not dicts go through dict()),
    /// handed whole to one client; bad_read at the first invalid item, nothing handed over. An
    /// empty list is passed on and moves the rotation. The items are those the list held when
    /// the call began, whatever their conversion does to the list.
    PassReadResult pass_reads(const pybind11::list& reads, int wait_duration_ms);
    /// Every called read waiting at any client, as a list of groups (one per read tag, the read
    /// with its sub-reads), each a list of read dictionaries; a read with alignment results or
    /// base-modification probabilities carries its SAM records under the metadata key
    /// "alignment_sam_record". The library part releases the lock.
    pybind11::list get_completed_reads();

    /// (configuration dict, result) of the first client; an empty dict unless success.
    pybind11::tuple get_basecalling_config();
    /// (SAM header, result) of the first client's alignment index.
    pybind11::tuple get_alignment_sam_header();

private:
    /// The client that takes the next pass, with the rotation moved on.
    TavikClient& next_client();
    /// The first client's code, replaced by each later one that is not success.
    template <typename Call>
    Result fold_over_clients(Call call);

    std::vector<std::unique_ptr<TavikClient>> m_clients;
    std::size_t m_next_client = 0;
};

}  // namespace tavik

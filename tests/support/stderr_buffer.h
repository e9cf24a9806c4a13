#pragma once
// Standard error's C++ stream buffer, replaced while this object lives by one that hands every
// write to a function of the probe's: to make the writes slow, say, or keep them from being
// cancellation points. Header only, as the other probe helpers.
//
// Thread-safety: the writes may come from any thread; make and destroy it while no other thread
// writes to std::cerr.

#include <cstddef>
#include <functional>
#include <iostream>
#include <streambuf>
#include <utility>

namespace tavik::test {

class StandardErrorBuffer : public std::streambuf {
public:
    /// Every write to std::cerr goes to `write_out` (its text and size) until destruction.
    explicit StandardErrorBuffer(std::function<void(const char*, std::size_t)> write_out)
            : m_write_out(std::move(write_out)), m_before(std::cerr.rdbuf(this)) {}
    ~StandardErrorBuffer() override { std::cerr.rdbuf(m_before); }
    StandardErrorBuffer(const StandardErrorBuffer&) = delete;
    StandardErrorBuffer& operator=(const StandardErrorBuffer&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char character = traits_type::to_char_type(c);
            m_write_out(&character, 1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize size) override {
        m_write_out(text, static_cast<std::size_t>(size));
        return size;
    }

private:
    const std::function<void(const char*, std::size_t)> m_write_out;
    std::streambuf* const m_before;
};

}  // namespace tavik::test

#pragma once
// Matchers for code that must throw: "throws an E whose what() contains (or equals) a text".
//
//   EXPECT_THAT([&] { parse("x"); }, tavik::test::throws_with_substring<std::runtime_error>("bad"));
//
// The callable is called once; a different exception type, or no exception, fails the match
// and the failure shows the message that was thrown.

#include <string>

#include <gmock/gmock.h>

namespace tavik::test {

/// Matches a callable that throws `E` (or a type derived from it) whose what() contains `text`.
template <typename E>
auto throws_with_substring(const std::string& text) {
    return ::testing::ThrowsMessage<E>(::testing::HasSubstr(text));
}

/// Matches a callable that throws `E` (or a type derived from it) whose what() equals `text`.
template <typename E>
auto throws_with_message(const std::string& text) {
    return ::testing::ThrowsMessage<E>(::testing::StrEq(text));
}

}  // namespace tavik::test

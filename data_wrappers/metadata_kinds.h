// The twelve value kinds a metadata container stores, each an exact C++ type.
// int8 is signed char (plain char is another type); int64/uint64 are long/unsigned long.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>

namespace vorn::data_wrappers {

using MetadataKinds = std::tuple<bool, signed char, unsigned char, short, unsigned short, int, unsigned int,
                                 long, unsigned long, float, double, std::string>;

namespace detail {
template <typename T, typename Tuple> struct IsOneOf;
template <typename T, typename... Ts>
struct IsOneOf<T, std::tuple<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
}  // namespace detail

template <typename T>
inline constexpr bool is_metadata_kind_v = detail::IsOneOf<T, MetadataKinds>::value;

static_assert(sizeof(long) == 8, "int64 and uint64 kinds are long and unsigned long");

}  // namespace vorn::data_wrappers

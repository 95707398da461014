// The vocabulary that every layer shares.
#pragma once

#include <kolvane/build.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kolvane {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

using Bytes = std::span<const u8>;
using MutableBytes = std::span<u8>;

using FNString = std::u16string;
using FNStringView = std::u16string_view;
static_assert(std::is_same_v<FNCHAR, FNString::value_type>);

/// A name buffer holds MaxNameLength characters and the terminator.
inline constexpr std::size_t MaxNameLength = 259;
inline constexpr std::size_t NameCapacity = MaxNameLength + 1;

inline constexpr u32 KiB = 1024;
inline constexpr u32 MiB = 1024 * KiB;

enum class CodePage : u8 { ANSI, OEM };

namespace FileAttribute {
inline constexpr u8 READ_ONLY = 0x01;
inline constexpr u8 HIDDEN = 0x02;
inline constexpr u8 SYSTEM = 0x04;
inline constexpr u8 IS_DIR = 0x10;
inline constexpr u8 ARCHIVE = 0x20;
inline constexpr u8 NORMAL = 0x80;
}  // namespace FileAttribute

constexpr bool HasAny(u32 word, u32 bits) {
    return (word & bits) != 0;
}

template <typename Word>
constexpr void SetBits(Word& word, u32 bits, bool on = true) {
    word = static_cast<Word>(on ? word | bits : word & ~bits);
}

template <typename Word>
constexpr void ClearBits(Word& word, u32 bits) {
    SetBits(word, bits, false);
}

template <typename Number>
constexpr Number RoundDown(Number value, std::type_identity_t<Number> unit) {
    return static_cast<Number>(value - value % unit);
}

template <typename Number>
constexpr Number RoundUp(Number value, std::type_identity_t<Number> unit) {
    return RoundDown<Number>(static_cast<Number>(value + unit - 1), unit);
}

/// The system hands 64-bit sizes, offsets and file times over as two 32-bit halves.
inline constexpr int HalfBits = 32;

constexpr u32 LowHalf(u64 value) {
    return static_cast<u32>(value);
}

constexpr u32 HighHalf(u64 value) {
    return static_cast<u32>(value >> HalfBits);
}

constexpr u64 FromHalves(u32 high, u32 low) {
    return u64{high} << HalfBits | low;
}

/// Asks the cache for the line that holds `address`, without waiting for it. Written as an
/// instruction that the compiler must keep: to GCC a function whose only effects are its builtin
/// prefetches is pure, and calls to it are dropped as dead.
inline void PrefetchLine(const void* address) {
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
}

static_assert(std::endian::native == std::endian::little);

/// The little-endian number at `bytes`, which need not be aligned.
template <typename Number>
Number LoadLittle(const u8* bytes) {
    Number value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <typename Number>
void StoreLittle(u8* bytes, Number value) {
    std::memcpy(bytes, &value, sizeof value);
}

inline Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

/// Runs an action, which must not throw, when the scope is left by any path.
template <typename Action>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Action action) : action_(std::move(action)) {}
    ~ScopeGuard() { action_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    Action action_;
};

}  // namespace kolvane

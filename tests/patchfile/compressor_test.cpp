/*
 * Runs the streaming compressor on fixed, generated and random data and holds the result against
 * known bytes, a brute-force model of the token choice and the tests' own decoder. Most tests go
 * through Squeeze, which feeds a new state and gathers what the sink receives. A stream needs
 * SqueezeInit first, then any number of SqueezeData calls, then SqueezeFinish. The generators
 * defined here depend on nothing but their arguments, so a failure can be repeated. ModelTokens
 * gives the tokens a full search would choose, which shows a wrong match even where the stream
 * still decodes to its input.
 */
#include "patchfile/compressor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/applier/decompressor.h"
#include "support/sandbox.h"

namespace kolvane::patchfile {
namespace {

// Stream joins what the sink was given, in order. SinkSizes has one element for each call of the
// sink, which shows how the output was buffered.
struct Squeezed {
    std::string Stream;
    std::vector<std::size_t> SinkSizes;
};

/// Compresses `data` handed over in pieces of the given sizes, cycled; none: one piece.
Squeezed Squeeze(std::string_view data, const std::vector<std::size_t>& pieces = {}) {
    Squeezed result;
    auto state = std::make_unique<SqueezeState>();
    // The sink refers to the local `result`, which works because the last output arrives in
    // SqueezeFinish, before the function returns.
    SqueezeInit(*state, [&](Bytes bytes) {
        result.Stream.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        result.SinkSizes.push_back(bytes.size());
    });
    const Bytes all = AsBytes(data);
    if (pieces.empty()) {
        SqueezeData(*state, all);
    } else {
        std::size_t at = 0;
        // `i` picks the piece size and `at` counts bytes. With sizes 7, 63, 64, 65 and 100 bytes
        // of data the pieces are 7, 63 and 30. At least one size must be above zero, or `at` would
        // not advance.
        for (std::size_t i = 0; at < all.size(); ++i) {
            const std::size_t size = std::min(pieces[i % pieces.size()], all.size() - at);
            SqueezeData(*state, all.subspan(at, size));
            at += size;
        }
    }
    // Needed for empty data too, which still gives a stream of ten bytes.
    SqueezeFinish(*state);
    return result;
}

std::string Hex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // A plain char may be signed; without the cast a byte such as 0xb5 could give a negative
        // index into Digits.
        const auto byte = static_cast<unsigned char>(c);
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

/// The usual reflected CRC-32 with the polynomial 0xEDB88320.
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        // The cast keeps a byte above 0x7F from being sign-extended, which would flip the upper 24
        // bits of the sum as well.
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

/// 200000 bytes of `pick`(r) for the linear congruential r, then the bytes 128 to 255.
template <typename Pick>
std::string Figure(Pick pick) {
    std::string data;
    std::uint32_t x = 1;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform. The
        // upper half is used because the low bits of such a generator repeat after short periods;
        // the lowest one simply alternates.
        x = x * 1103515245u + 12345u;
        const std::uint32_t r = x >> 16;
        data += static_cast<char>(pick(r));
    }
    // The picks used in this file stay below 128, so each of these 128 values occurs exactly once,
    // at the very end.
    for (int byte = 128; byte <= 255; ++byte) {
        data += static_cast<char>(byte);
    }
    return data;
}

TEST(Compressor, ShortStreamsAreExact) {
    EXPECT_EQ(Hex(Squeeze("").Stream), "b59c00ff040010880000");
    EXPECT_EQ(Hex(Squeeze("abcabcabc").Stream), "b59c00ff04001081846258e0800382e020");
}

TEST(Compressor, LongStreamsAreExact) {
    // ANDing two groups of seven bits leaves each bit set about a quarter of the time, so small
    // values and zeros are frequent and the byte counts are uneven.
    const std::string sparse = Figure([](std::uint32_t r) { return (r & 0x7F) & (r >> 8); });
    const Squeezed a = Squeeze(sparse);
    EXPECT_EQ(a.Stream.size(), 162174u);
    EXPECT_EQ(Crc32(a.Stream), 0xf2679aadu);

    const std::string quaternary = Figure([](std::uint32_t r) { return r % 4; });
    const Squeezed b = Squeeze(quaternary);
    EXPECT_EQ(b.Stream.size(), 62932u);
    EXPECT_EQ(Crc32(b.Stream), 0xbfe9fb8du);

    // The sizes and sums above pin the exact bytes; decoding shows that those bytes also stand for
    // the input.
    EXPECT_EQ(test::applier::Decompress(a.Stream), sparse);
    EXPECT_EQ(test::applier::Decompress(b.Stream), quaternary);
}

TEST(Compressor, TokensOfKnownInputs) {
    using test::applier::Token;
    // A default Token is a literal. The loops that add up Length rely on it counting as one byte.
    const Token literal;
    struct Case {
        std::string Data;
        std::vector<Token> Tokens;
    };
    // Pairs are length and distance. The 130 zeros split into 63 + 63 + 4, each at a distance
    // equal to its length, since a match may not be longer than its distance. In the last case the
    // final "abcd" also occurs 10 bytes back, but 5 is nearer.
    const std::vector<Case> cases = {
        // Zeros at the start repeat the zero window at the distance of the repeat test; the end
        // is nearest.
        {std::string(130, '\0'), {{63, 63}, {63, 63}, {4, 4}}},
        {std::string(2, '\0'), {literal, literal}},
        // Two equal bytes are no match, and a match never reaches into the bytes it produces.
        {"xyxy", {literal, literal, literal, literal}},
        {"abcabcabc", {literal, literal, literal, {3, 3}, {3, 3}}},
        // The nearest of two equally long matches.
        {"abcdXabcdYabcd", {literal, literal, literal, literal, literal, {4, 5}, literal, {4, 5}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::applier::DecompressTokens(Squeeze(c.Data).Stream), c.Tokens) << c.Data;
    }
}

// Runs of 1 to 300 equal bytes with four possible values. Many are longer than the 63 bytes a
// match can cover; the last run is trimmed to the size asked for.
std::string RunsOf(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < size) {
        const std::size_t run = 1 + random() % 300;
        data.append(std::min(run, size - data.size()), static_cast<char>(random() % 4));
    }
    return data;
}

// Few words in random order give many repeats at varied distances. The loop may overshoot by part
// of a word, which the resize cuts off.
std::string TextLike(std::size_t size, std::uint32_t seed) {
    static const char* const Words[] = {"the ",     "patch ", "file ",  "entry ", "of ",
                                        "data\n",   "old ",   "new ",   "tree ",  "window ",
                                        "Kolvane ", "\r\n",   "build ", "0x1F ",  "; "};
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < size) {
        data += Words[random() % std::size(Words)];
    }
    data.resize(size);
    return data;
}

// Up to 59 zeros between single bytes of 1 to 3, so that many matches of similar length compete
// and the nearest has to win.
std::string SparseZeros(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < size) {
        data.append(random() % 60, '\0');
        data += static_cast<char>(1 + random() % 3);
    }
    data.resize(size);
    return data;
}

/// The token that the format prescribes at data[i], by trying every distance: the longest match of
/// at most 63 bytes that ends within the data, the nearest of equals, or a literal below 3 bytes.
/// `seen` is the window's initial zeros followed by the data.
test::applier::Token ModelToken(std::string_view seen, std::size_t i) {
    // The index of data[i] within `seen`. It is at least the window size, so going back by the
    // largest distance still lands inside the string.
    const std::size_t here = SqueezeWindowSize + i;
    const int cap = static_cast<int>(std::min<std::size_t>(63, seen.size() - here));
    test::applier::Token best;
    for (int distance = 3; distance <= static_cast<int>(SqueezeWindowSize); ++distance) {
        // A match may not reach into the bytes it produces, so its length is limited by its
        // distance. In "abcabcabc" at i = 3, six bytes are left but distance 3 allows three, which
        // gives {3, 3}.
        const int limit = std::min(distance, cap);
        int length = 0;
        while (length < limit && seen[here - distance + length] == seen[here + length]) {
            ++length;
        }
        // Distances rise, so the strict comparison keeps the nearest of equally long matches.
        if (length >= 3 && length > best.Length) {
            best = {length, distance};
        }
    }
    return best;
}

std::string WithInitialZeros(std::string_view data) {
    return std::string(SqueezeWindowSize, '\0').append(data);
}

std::vector<test::applier::Token> ModelTokens(std::string_view data) {
    const std::string seen = WithInitialZeros(data);
    std::vector<test::applier::Token> tokens;
    for (std::size_t i = 0; i < data.size();) {
        tokens.push_back(ModelToken(seen, i));
        // The choice is greedy: the next search starts right after the token, with no look at
        // whether a literal first would allow a longer match.
        i += tokens.back().Length;
    }
    return tokens;
}

TEST(Compressor, TokensAreThoseOfTheFullSearch) {
    for (const std::uint32_t seed : {1u, 2u}) {
        // The model tries each distance for each token, which is why the inputs are short. Cutting
        // Figure to 12000 bytes also drops its tail of high bytes.
        for (const std::string& data :
             {TextLike(12000, seed), RunsOf(12000, seed), SparseZeros(12000, seed),
              Figure([](std::uint32_t r) { return r % 2; }).substr(0, 12000)}) {
            EXPECT_EQ(test::applier::DecompressTokens(Squeeze(data).Stream), ModelTokens(data));
        }
    }
}

/// Streams longer than the sweep interval: every token from `from` on is the one the full search
/// gives, so a sweep forgot no position inside the window and a position that left it long ago is
/// not found again.
TEST(Compressor, SweepsForgetOnlyPositionsOutsideTheWindow) {
    const std::string text = TextLike(SqueezeSweepInterval + 30000, 4);
    // The same text stands on both sides of a sweep interval's worth of random bytes. The second
    // copy brings back keys whose first positions are long out of reach; checking starts where
    // that copy begins.
    const std::string keysComeBack =
        TextLike(50000, 6) + test::RandomBytes(SqueezeSweepInterval, 9) + TextLike(50000, 6);
    for (const auto& [data, from] : {std::pair{text, SqueezeSweepInterval - 20000},
                                     std::pair{keysComeBack, SqueezeSweepInterval + 50000}}) {
        const std::optional<std::vector<test::applier::Token>> tokens =
            test::applier::DecompressTokens(Squeeze(data).Stream);
        ASSERT_TRUE(tokens.has_value());
        const std::string seen = WithInitialZeros(data);
        std::size_t at = 0;
        std::size_t checked = 0;
        for (const test::applier::Token& token : *tokens) {
            // Earlier tokens just move `at` forward, since the full search is too slow to run on
            // the whole stream.
            if (at >= from) {
                ASSERT_EQ(token, ModelToken(seen, at)) << "at " << at;
                ++checked;
            }
            at += token.Length;
        }
        EXPECT_EQ(at, data.size());
        // Guards against a loop that passes because it compared hardly anything.
        EXPECT_GT(checked, 1000u);
    }
}

/// The same input cut into pieces gives the same stream, and the stream decodes to the input.
TEST(Compressor, RoundTripsInAnyPieces) {
    // The empty list hands the data over whole. The others include single bytes, sizes around the
    // longest match of 63, and a piece larger than most inputs.
    const std::vector<std::vector<std::size_t>> cuts = {
        {}, {1}, {7, 63, 64, 65}, {2048}, {4095, 1, 8192}, {100000}};
    for (const std::size_t size :
         {0u, 1u, 2u, 3u, 62u, 63u, 64u, 65u, 127u, 8191u, 8192u, 8193u, 70000u, 300000u}) {
        const std::uint32_t seed = static_cast<std::uint32_t>(size) * 7 + 1;
        for (const std::string& data :
             {test::RandomBytes(size, seed), RunsOf(size, seed), TextLike(size, seed)}) {
            SCOPED_TRACE("size " + std::to_string(size));
            const std::string whole = Squeeze(data).Stream;
            ASSERT_EQ(test::applier::Decompress(whole), data);
            if (size > 100000) {
                continue;  // one-byte pieces take long under the sanitizers
            }
            for (const auto& cut : cuts) {
                ASSERT_EQ(Squeeze(data, cut).Stream, whole);
            }
        }
    }
}

TEST(Compressor, OutputReachesTheSinkInWholeBuffers) {
    // Random bytes do not shrink, so three buffers' worth of input must fill three buffers and
    // leave a rest, hence at least four calls.
    const std::string data = test::RandomBytes(3 * SqueezeOutputSize, 5);
    const Squeezed result = Squeeze(data);
    ASSERT_GE(result.SinkSizes.size(), 4u);
    // Leaves out the last call, which may bring a partly filled buffer but not an empty one.
    for (std::size_t i = 0; i + 1 < result.SinkSizes.size(); ++i) {
        EXPECT_EQ(result.SinkSizes[i], SqueezeOutputSize);
    }
    EXPECT_GT(result.SinkSizes.back(), 0u);
    EXPECT_EQ(test::applier::Decompress(result.Stream), data);
}

TEST(Compressor, InitStartsAFreshStream) {
    auto state = std::make_unique<SqueezeState>();
    std::string first;
    SqueezeInit(*state, [&](Bytes bytes) { first.append(bytes.begin(), bytes.end()); });
    SqueezeData(*state, AsBytes("some data that is left unfinished"));
    std::string second;
    // The second Init has to drop the unfinished data and the old sink. Anything left of the first
    // stream, such as its window, would change these known bytes.
    SqueezeInit(*state, [&](Bytes bytes) { second.append(bytes.begin(), bytes.end()); });
    SqueezeData(*state, AsBytes("abcabcabc"));
    SqueezeFinish(*state);
    EXPECT_EQ(Hex(second), "b59c00ff04001081846258e0800382e020");
}

TEST(Compressor, DecoderRefusesDamagedStreams) {
    const std::string data = TextLike(5000, 3);
    const std::string stream = Squeeze(data).Stream;
    ASSERT_EQ(test::applier::Decompress(stream), data);
    EXPECT_EQ(test::applier::Decompress(stream.substr(0, stream.size() - 1)), std::nullopt);
    // '\0' is a char here, so this appends a real zero byte; the decoder must notice data after
    // the end as well as a missing last byte.
    EXPECT_EQ(test::applier::Decompress(stream + '\0'), std::nullopt);
    std::string wrongStart = stream;
    wrongStart[0] = 'X';
    EXPECT_EQ(test::applier::Decompress(wrongStart), std::nullopt);
}

TEST(Compressor, EightMegabytesTakeLittleTime) {
    std::string data;
    // A round adds 95000 bytes, so 89 rounds pass the 8 MiB mark. The seed changes with the round,
    // so that text, runs and random bytes are not plain repeats of the round before.
    for (std::uint32_t seed = 1; data.size() < 8 * MiB; ++seed) {
        data += TextLike(40000, seed);
        data += RunsOf(30000, seed);
        data += test::RandomBytes(20000, seed);
        data += std::string(5000, '\0');
    }
    const auto start = std::chrono::steady_clock::now();
    // The clock covers compression alone; decoding and its comparison come after the time is
    // taken.
    const std::string stream = Squeeze(data).Stream;
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Generous: the sanitizers slow it several times over.
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(test::applier::Decompress(stream), data);
}

}  // namespace
}  // namespace kolvane::patchfile

// Which of two names or patterns is the more specific. In 8.3 mode both become 11-character
// blank-padded patterns that are compared place by place. In long-name mode a recursive walk
// decides whether the patterns share a name, and a reading of both patterns as machines whether
// one matches every name that the other does.
//
// The overlap walk tries every place where a "*" may end, which takes exponential time on
// patterns such as "*a*a*a*a"; it therefore remembers the answer for every pair of places it has
// asked about. The answers are those of the plain recursion.
#include "util/file_spec.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/path.h"
#include "util/text.h"

namespace kolvane::util {
namespace {

constexpr bool IsWild(FNCHAR c) {
    return c == u'*' || c == u'?';
}

bool IsWild(FNStringView text) {
    return std::ranges::any_of(text, [](FNCHAR c) { return IsWild(c); });
}

bool OnlyWild(FNStringView text) {
    return std::ranges::all_of(text, [](FNCHAR c) { return IsWild(c); });
}

bool SameLetter(FNCHAR a, FNCHAR b) {
    return UpperLetter(a) == UpperLetter(b);
}

/// Whether `c` may stand at a place where the walk resumes after a "*" that is followed by `x`.
bool CanResumeAt(FNCHAR c, FNCHAR x) {
    return SameLetter(c, x) || IsWild(c);
}

std::size_t SkipWild(FNStringView text, std::size_t at) {
    while (at < text.size() && IsWild(text[at])) {
        ++at;
    }
    return at;
}

/// Answers of a walk over two texts, by the places at which it starts. Most walks are short, so
/// answers are kept only once a walk has asked many questions.
class Memo {
public:
    Memo(std::size_t first, std::size_t second) : first_(first), width_(second + 1) {}

    template <typename Walk>
    bool Ask(std::size_t i, std::size_t j, Walk walk) {
        if (answers_.empty()) {
            if (++questions_ < QuestionsBeforeKeeping) {
                return walk();
            }
            answers_.assign((first_ + 1) * width_, UNKNOWN);
        }
        i8& answer = answers_[i * width_ + j];
        if (answer == UNKNOWN) {
            const bool result = walk();
            answers_[i * width_ + j] = result ? 1 : 0;
            return result;
        }
        return answer == 1;
    }

private:
    using i8 = signed char;
    static constexpr i8 UNKNOWN = -1;
    static constexpr u32 QuestionsBeforeKeeping = 64;
    std::size_t first_;
    std::size_t width_;
    u32 questions_ = 0;
    std::vector<i8> answers_;
};

/// Whether some name matches both patterns. A "*" in the second is met by exchanging the roles, so
/// a walk of each orientation has its own memo.
struct OverlapWalk {
    FNStringView A;
    FNStringView B;
    Memo ForwardMemo{A.size(), B.size()};
    Memo SwappedMemo{B.size(), A.size()};

    bool Overlap(bool swapped, std::size_t i, std::size_t j) {
        Memo& memo = swapped ? SwappedMemo : ForwardMemo;
        return memo.Ask(i, j, [&] { return Walk(swapped, i, j); });
    }

    bool Walk(bool swapped, std::size_t i, std::size_t j) {
        FNStringView a = swapped ? B : A;
        FNStringView b = swapped ? A : B;
        while (i < a.size() && j < b.size()) {
            if (a[i] == u'*') {
                i = SkipWild(a, i);
                if (i == a.size()) {
                    return true;
                }
                for (std::size_t k = j; k < b.size(); ++k) {
                    if (CanResumeAt(b[k], a[i]) && Overlap(swapped, i, k)) {
                        return true;
                    }
                }
                return false;
            }
            if (b[j] == u'*') {
                swapped = !swapped;
                std::swap(a, b);
                std::swap(i, j);
                continue;
            }
            if (a[i] != u'?' && b[j] != u'?' && !SameLetter(a[i], b[j])) {
                return false;
            }
            ++i;
            ++j;
        }
        // A "?" that is left over is passed like a "*".
        return i == a.size() ? OnlyWild(b.substr(j)) : OnlyWild(a.substr(i));
    }
};

bool PatternsOverlap(FNStringView a, FNStringView b) {
    OverlapWalk walk{a, b};
    return walk.Overlap(false, 0, 0);
}

/// How a place of a pattern matches, as the tree walk reads a pattern against a name: a "*" takes
/// the "?" and "*" right after it along (they match nothing more), and once the name has ended,
/// whatever is left of the pattern passes when it holds only "?" and "*". So a final run of "?"
/// alone matches up to as many characters, and a final run with a "*" anything.
enum class PlaceKind : u8 { LETTER, ONE, ANY_RUN, AT_MOST_ONE };

struct Place {
    PlaceKind Kind;
    u32 Letter = 0;  ///< upper-cased, for LETTER
};

std::vector<Place> PlacesOf(FNStringView pattern) {
    std::size_t body = pattern.size();
    while (body > 0 && IsWild(pattern[body - 1])) {
        --body;
    }
    std::vector<Place> places;
    for (std::size_t i = 0; i < body; ++i) {
        if (pattern[i] == u'*') {
            places.push_back({PlaceKind::ANY_RUN});
            i = SkipWild(pattern, i) - 1;
        } else if (pattern[i] == u'?') {
            places.push_back({PlaceKind::ONE});
        } else {
            places.push_back({PlaceKind::LETTER, UpperLetter(pattern[i])});
        }
    }
    const FNStringView tail = pattern.substr(body);
    if (tail.find(u'*') != FNStringView::npos) {
        places.push_back({PlaceKind::ANY_RUN});
    } else {
        places.insert(places.end(), tail.size(), Place{PlaceKind::AT_MOST_ONE});
    }
    return places;
}

/// The places of a pattern that a name read so far may have reached, one bit per place; the bit
/// past the last place means the whole pattern has matched.
using Reached = std::vector<u64>;

struct PatternMachine {
    std::vector<Place> Places;

    static constexpr std::size_t Bits = 64;

    std::size_t Words() const { return Places.size() / Bits + 1; }

    static bool Has(const Reached& set, std::size_t place) {
        return ((set[place / Bits] >> (place % Bits)) & 1) != 0;
    }
    static void Add(Reached& set, std::size_t place) {
        set[place / Bits] |= u64{1} << (place % Bits);
    }

    /// A place that may match nothing also reaches the next one.
    void Close(Reached& set) const {
        for (std::size_t place = 0; place < Places.size(); ++place) {
            const PlaceKind kind = Places[place].Kind;
            if (Has(set, place) && (kind == PlaceKind::ANY_RUN || kind == PlaceKind::AT_MOST_ONE)) {
                Add(set, place + 1);
            }
        }
    }

    Reached Start() const {
        Reached set(Words(), 0);
        Add(set, 0);
        Close(set);
        return set;
    }

    /// Where one more character of the name leads; `letter` is upper-cased.
    Reached Step(const Reached& set, u32 letter) const {
        Reached next(Words(), 0);
        for (std::size_t place = 0; place < Places.size(); ++place) {
            if (!Has(set, place)) {
                continue;
            }
            const Place& p = Places[place];
            if (p.Kind == PlaceKind::ANY_RUN) {
                Add(next, place);
            } else if (p.Kind != PlaceKind::LETTER || p.Letter == letter) {
                Add(next, place + 1);
            }
        }
        Close(next);
        return next;
    }

    bool Accepts(const Reached& set) const { return Has(set, Places.size()); }
};

/// Whether the second pattern matches every name that the first does. Names are read against both
/// patterns at once, a character at a time, until a name that only the first matches turns up or
/// every pair of reached sets has been seen. The characters that matter are the letters of either
/// pattern and one letter of neither. None when there are more pairs than a file name's patterns
/// sensibly give (some, such as "*a", many "?" and a letter, have exponentially many): neither
/// pattern is then taken to cover the other, which leaves the choice to the claim rules' later
/// steps.
std::optional<bool> PatternCoveredBy(FNStringView p, FNStringView q) {
    const PatternMachine first{PlacesOf(p)};
    const PatternMachine second{PlacesOf(q)};
    if (std::ranges::all_of(second.Places,
                            [](const Place& place) { return place.Kind == PlaceKind::ANY_RUN; })) {
        return true;  // a pattern that matches every name
    }
    std::vector<u32> letters;
    for (const PatternMachine* machine : {&first, &second}) {
        for (const Place& place : machine->Places) {
            if (place.Kind == PlaceKind::LETTER) {
                letters.push_back(place.Letter);
            }
        }
    }
    std::ranges::sort(letters);
    letters.erase(std::ranges::unique(letters).begin(), letters.end());
    constexpr u32 OtherLetter = 0x10000;  // beyond every FNCHAR
    letters.push_back(OtherLetter);

    using State = std::pair<Reached, Reached>;
    constexpr std::size_t MostStates = 4096;
    std::set<State> seen;
    std::vector<State> pending{{first.Start(), second.Start()}};
    seen.insert(pending.back());
    while (!pending.empty()) {
        const State state = std::move(pending.back());
        pending.pop_back();
        if (first.Accepts(state.first) && !second.Accepts(state.second)) {
            return false;
        }
        for (const u32 letter : letters) {
            State next{first.Step(state.first, letter), second.Step(state.second, letter)};
            if (std::ranges::none_of(next.first, [](u64 word) { return word != 0; })) {
                continue;  // no name of the first pattern goes on so
            }
            if (seen.insert(next).second) {
                if (seen.size() > MostStates) {
                    return std::nullopt;
                }
                pending.push_back(std::move(next));
            }
        }
    }
    return true;
}

/// The order of two wildcard patterns that share a name. The claim rules ask about the same two
/// patterns for every file that both match, so the last answer is kept.
SpecOrder OrderOfPatterns(FNStringView a, FNStringView b) {
    struct Answer {
        FNString A;
        FNString B;
        SpecOrder Order = SpecOrder::UNDECIDED;
    };
    static std::optional<Answer> last;
    if (last && last->A == a && last->B == b) {
        return last->Order;
    }
    // Patterns that match the same names are equally specific, however they are written.
    const std::optional<bool> aCovered = PatternCoveredBy(a, b);
    const std::optional<bool> bCovered = PatternCoveredBy(b, a);
    SpecOrder order = SpecOrder::UNDECIDED;
    if (aCovered && bCovered && *aCovered != *bCovered) {
        order = *aCovered ? SpecOrder::FIRST_NARROWER : SpecOrder::SECOND_NARROWER;
    }
    last = Answer{FNString(a), FNString(b), order};
    return order;
}

SpecOrder CompareLongFileSpecs(FNStringView a, FNStringView b) {
    if (!IsWild(a)) {
        return PatternsOverlap(b, a) ? SpecOrder::FIRST_NARROWER : SpecOrder::DISJOINT;
    }
    if (!IsWild(b)) {
        return PatternsOverlap(a, b) ? SpecOrder::SECOND_NARROWER : SpecOrder::DISJOINT;
    }
    if (!PatternsOverlap(a, b)) {
        return SpecOrder::DISJOINT;
    }
    return OrderOfPatterns(a, b);
}

void FillPatternPart(FNStringView part, std::span<FNCHAR> places) {
    for (std::size_t i = 0; i < part.size() && i < places.size(); ++i) {
        if (part[i] == u'*') {
            std::fill(places.begin() + static_cast<std::ptrdiff_t>(i), places.end(), u'?');
            return;
        }
        places[i] = static_cast<FNCHAR>(UpperLetter(part[i]) & 0xFF);
    }
}

SpecOrder CompareShortFileSpecs(FNStringView a, FNStringView b) {
    const FcbPattern left = MakeFcbPattern(a);
    const FcbPattern right = MakeFcbPattern(b);
    constexpr u32 FirstHasWildcard = 2;
    constexpr u32 SecondHasWildcard = 1;
    u32 order = 0;
    bool differed = false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] == right[i]) {
            continue;
        }
        differed = true;
        if (left[i] == u'?') {
            order |= FirstHasWildcard;
        } else if (right[i] == u'?') {
            order |= SecondHasWildcard;
        } else {
            return SpecOrder::DISJOINT;
        }
    }
    return differed ? static_cast<SpecOrder>(order) : SpecOrder::UNDECIDED;
}

}  // namespace

FcbPattern MakeFcbPattern(FNStringView name) {
    constexpr std::size_t BaseLength = 8;
    FcbPattern pattern;
    pattern.fill(u' ');
    const std::size_t dot = name.find(u'.');
    FillPatternPart(name.substr(0, dot), std::span(pattern).first(BaseLength));
    if (dot != FNStringView::npos) {
        FillPatternPart(name.substr(dot + 1), std::span(pattern).subspan(BaseLength));
    }
    return pattern;
}

SpecOrder CompareFileSpecs(FNStringView a, FNStringView b) {
    return LongNameMode ? CompareLongFileSpecs(a, b) : CompareShortFileSpecs(a, b);
}

}  // namespace kolvane::util

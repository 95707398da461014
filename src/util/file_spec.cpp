// Which of two names or patterns is the more specific. In 8.3 mode both become 11-character
// blank-padded patterns that are compared place by place. In long-name mode two recursive walks
// decide whether the patterns share a name and whether one covers the other.
//
// The walks try every place where a "*" may end, which takes exponential time on patterns such as
// "*a*a*a*a"; each walk therefore remembers the answer for every pair of places it has asked
// about. The answers are those of the plain recursion.
#include "util/file_spec.h"

#include <algorithm>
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

/// Whether the second pattern matches every name that the first does.
struct CoverWalk {
    FNStringView P;
    FNStringView Q;
    Memo Answers{P.size(), Q.size()};

    bool Covered(std::size_t i, std::size_t j) {
        return Answers.Ask(i, j, [&] { return Walk(i, j); });
    }

    bool Walk(std::size_t i, std::size_t j) {
        for (;; ++i, ++j) {
            if (IsStar(P, i) || IsStar(Q, j)) {
                break;
            }
            if (i == P.size()) {
                return j == Q.size();
            }
            if (j == Q.size()) {
                return false;
            }
            if (!SameLetter(P[i], Q[j]) && Q[j] != u'?') {
                return false;
            }
        }
        return IsStar(P, i) ? AfterStarInP(i, j) : AfterStarInQ(i, j);
    }

    static bool IsStar(FNStringView text, std::size_t at) {
        return at < text.size() && text[at] == u'*';
    }

    /// A "*" of p is covered only by a "*" of q: anything less matches fewer names.
    bool AfterStarInP(std::size_t i, std::size_t j) {
        if (!IsStar(Q, j)) {
            return false;
        }
        i = SkipWild(P, i);
        if (i == P.size()) {
            return OnlyWild(Q.substr(j));
        }
        for (std::size_t k = j; k < Q.size(); ++k) {
            if (CanResumeAt(Q[k], P[i]) && Covered(i, k)) {
                return true;
            }
        }
        return false;
    }

    bool AfterStarInQ(std::size_t i, std::size_t j) {
        j = SkipWild(Q, j);
        if (j == Q.size()) {
            return true;
        }
        for (std::size_t k = i; k < P.size(); ++k) {
            if (CanResumeAt(P[k], Q[j]) && Covered(k, j)) {
                return true;
            }
        }
        return false;
    }
};

bool PatternCoveredBy(FNStringView p, FNStringView q) {
    CoverWalk walk{p, q};
    return walk.Covered(0, 0);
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
    if (PatternCoveredBy(a, b)) {
        return SpecOrder::FIRST_NARROWER;
    }
    return PatternCoveredBy(b, a) ? SpecOrder::SECOND_NARROWER : SpecOrder::UNDECIDED;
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

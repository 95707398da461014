// Unique names from a template such as "kv??????": the first "?" takes a letter and the others the
// digits of a counter, the least significant first. Candidates step through the letters A to Z and
// then advance the counter. The last name taken is remembered for the process, so that later calls
// do not test again the names that earlier ones have used.
#include <vector>

#include "platform/platform.h"
#include "util/file_system.h"
#include "util/path_search.h"

namespace kolvane::util {
namespace {

inline constexpr std::size_t MinimumPlaces = 3;
/// How often the counter may advance in one call before the search gives up.
inline constexpr u32 MaxCounterSteps = 9999;

struct Candidate {
    FNCHAR Letter = u'A';
    u32 Counter = 0;
};

std::optional<Candidate> LastTaken;

FNString Filled(FNStringView nameTemplate, const std::vector<std::size_t>& places,
                const Candidate& candidate) {
    FNString name(nameTemplate);
    name[places[0]] = candidate.Letter;
    u32 counter = candidate.Counter;
    for (std::size_t i = 1; i < places.size(); ++i) {
        name[places[i]] = static_cast<FNCHAR>(u'0' + counter % 10);
        counter /= 10;
    }
    return name;
}

Candidate Successor(Candidate candidate, u32& counterSteps) {
    if (candidate.Letter == u'Z') {
        ++counterSteps;
        return {u'A', candidate.Counter + 1};
    }
    return {static_cast<FNCHAR>(candidate.Letter + 1), candidate.Counter};
}

}  // namespace

std::optional<FNString> MakeUniqueName(FNStringView nameTemplate) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < nameTemplate.size(); ++i) {
        if (nameTemplate[i] == u'?') {
            places.push_back(i);
        }
    }
    if (places.size() < MinimumPlaces) {
        return std::nullopt;
    }
    constexpr u32 ProcessIdBits = 0xFFFF;
    Candidate candidate{u'A', platform::ProcessId() & ProcessIdBits};
    FNString name = Filled(nameTemplate, places, candidate);
    u32 counterSteps = 0;
    if (FNaccess(name) && LastTaken) {
        // Go on after the name that was taken last; that step is remembered at once.
        u32 uncounted = 0;
        candidate = Successor(*LastTaken, uncounted);
        LastTaken = candidate;
        name = Filled(nameTemplate, places, candidate);
    }
    while (FNaccess(name)) {
        candidate = Successor(candidate, counterSteps);
        if (counterSteps > MaxCounterSteps) {
            return std::nullopt;
        }
        name = Filled(nameTemplate, places, candidate);
    }
    LastTaken = candidate;
    return name;
}

}  // namespace kolvane::util

#include "language/registry_script.h"

#include <limits>

#include "util/encoding.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::language {
namespace {

enum class ScriptRoot : u8 {
    INI = 0,
    HKCR,
    HKCC,
    HKCU,
    HKLM,
    HKPD,
    HKDD,
    MACRO,
    PMDDE,
    HKU,
    REGISTRY
};

enum class ScriptValueType : u8 {
    MACRO_VALUE = 0,
    DELETE,
    STR,
    STRM,
    STRX,
    BIN,
    DWORD,
    DWCALC,
    MULTSTR,
    RENAME
};

/// The script being compiled, whose line number a rejected line reports.
struct ScriptReader;
const ScriptReader* Reading = nullptr;

[[noreturn]] void Reject();

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

/// The physical lines of a script file, joined into logical lines.
struct ScriptReader {
    util::Stream& File;
    /// The number of the first physical line of the logical line in hand.
    u32 LineNumber = 1;
    /// Physical lines read for the logical line in hand, and for the values it took with it.
    u32 LinesRead = 0;
    bool AtEnd = false;

    std::optional<std::string> NextPhysicalLine() {
        std::optional<std::string> line = File.ReadLine();
        if (!line) {
            AtEnd = true;
            return std::nullopt;
        }
        ++LinesRead;
        if (!line->empty() && line->back() == '\n') {
            line->pop_back();
        }
        return line;
    }

    /// None at the end of the file. A line that a final backslash continues past the end of the
    /// file is an error: the script would lose it.
    std::optional<std::string> NextLogicalLine() {
        std::string logical;
        bool continued = false;
        while (true) {
            std::optional<std::string> line = NextPhysicalLine();
            if (!line) {
                if (continued) {
                    Reject();
                }
                return std::nullopt;
            }
            const std::size_t first = line->find_first_not_of(" \t");
            if (first != std::string::npos && (*line)[first] == '#') {
                continue;
            }
            if (first == std::string::npos) {
                if (continued) {
                    return logical;
                }
                continue;
            }
            logical += *line;
            if (logical.back() != '\\') {
                return logical;
            }
            logical.pop_back();
            if (!logical.empty() && logical.back() == '\\') {
                return logical;
            }
            continued = true;
        }
    }
};

/// A line that breaks the rules ends the call, naming the last physical line read.
void Reject() {
    util::PrintError(util::ERR_SCRIPT_SYNTAX, {Reading->LineNumber + Reading->LinesRead - 1});
}

/// A cursor over one logical line.
struct LineCursor {
    std::string_view Rest;

    bool AtEnd() const { return Rest.empty(); }
    char Peek() const { return Rest.empty() ? '\0' : Rest[0]; }
    void Skip(std::size_t count = 1) { Rest.remove_prefix(std::min(count, Rest.size())); }
    void SkipBlanks() {
        while (IsBlank(Peek()) && !AtEnd()) {
            Skip();
        }
    }
    void Require(char c) {
        if (Peek() != c || AtEnd()) {
            Reject();
        }
        Skip();
    }
    /// Skips everything up to and including `c`, which must come.
    void SkipPast(char c) {
        const std::size_t at = Rest.find(c);
        if (at == std::string_view::npos) {
            Reject();
        }
        Skip(at + 1);
    }
    bool TakeWord(std::string_view word) {
        if (Rest.size() < word.size() ||
            !util::EqualIgnoringCase(Rest.substr(0, word.size()), word)) {
            return false;
        }
        Skip(word.size());
        return true;
    }
};

void PackText(util::ByteBuffer& output, std::string_view text) {
    FNString wide = util::NarrowToFN(text);
    while (wide.size() > 1 && IsBlank(static_cast<char>(wide.back()))) {
        wide.pop_back();
    }
    if (!util::PackName(output, wide)) {
        Reject();
    }
}

/// A text of the script: outer quotes go, unless the text opens with a doubled quote.
void PackScriptString(util::ByteBuffer& output, std::string_view text) {
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
                        (text[1] != '"' || text.size() == 2);
    PackText(output, quoted ? text.substr(1, text.size() - 2) : text);
}

std::string ScanScriptArgument(LineCursor& line);

/// A "%name(arguments)%" call, copied in normal form: the arguments without the blanks around
/// them, joined by single commas.
void CopyCall(LineCursor& line, std::string& copy) {
    line.Skip();  // the "%"
    if (line.Peek() == '%') {
        line.Skip();
        copy += "%%";
        return;
    }
    line.SkipBlanks();
    std::string name;
    while (!line.AtEnd() && !IsBlank(line.Peek()) && line.Peek() != '(') {
        name += line.Peek();
        line.Skip();
    }
    line.SkipPast('(');
    copy += '%' + name + '(';
    for (bool first = true;; first = false) {
        line.SkipBlanks();
        if (line.Peek() == ')' && first) {
            break;
        }
        if (!first) {
            copy += ',';
        }
        copy += ScanScriptArgument(line);
        line.SkipBlanks();
        if (line.Peek() != ',') {
            break;
        }
        line.Skip();
    }
    line.Require(')');
    line.SkipPast('%');
    copy += ")%";
}

std::string ScanQuoted(LineCursor& line) {
    std::string copy = "\"";
    line.Skip();
    while (true) {
        if (line.AtEnd()) {
            Reject();
        }
        if (line.Peek() == '%') {
            CopyCall(line, copy);
            continue;
        }
        const char c = line.Peek();
        line.Skip();
        copy += c;
        if (c == '"') {
            if (line.Peek() == '"' && !line.AtEnd()) {
                line.Skip();
                copy += '"';
                continue;
            }
            return copy;
        }
    }
}

/// One argument of a root or a call, with the blanks around it skipped.
std::string ScanScriptArgument(LineCursor& line) {
    line.SkipBlanks();
    std::string copy;
    if (line.Peek() == '"' && !line.AtEnd()) {
        copy = ScanQuoted(line);
    } else {
        while (!line.AtEnd()) {
            const char c = line.Peek();
            if (c == '%') {
                CopyCall(line, copy);
                continue;
            }
            if (c == ',' || c == ')' || IsBlank(c)) {
                break;
            }
            copy += c;
            line.Skip();
        }
    }
    line.SkipBlanks();
    return copy;
}

struct RootForm {
    ScriptRoot Root;
    std::size_t Arguments;
};

RootForm ReadRoot(LineCursor& line) {
    constexpr std::pair<std::string_view, ScriptRoot> registry[] = {
        {"HKCR", ScriptRoot::HKCR}, {"HKCC", ScriptRoot::HKCC}, {"HKCU", ScriptRoot::HKCU},
        {"HKLM", ScriptRoot::HKLM}, {"HKPD", ScriptRoot::HKPD}, {"HKDD", ScriptRoot::HKDD},
        {"HKU", ScriptRoot::HKU}};
    line.SkipBlanks();
    if (line.TakeWord("PMDDE")) {
        return {ScriptRoot::PMDDE, 0};
    }
    if (line.TakeWord("REGISTRY")) {
        return {ScriptRoot::REGISTRY, 0};
    }
    std::optional<RootForm> form;
    if (line.TakeWord("INI")) {
        form = RootForm{ScriptRoot::INI, 3};
    } else if (line.TakeWord("MACRO")) {
        form = RootForm{ScriptRoot::MACRO, 1};
    } else {
        for (const auto& [word, root] : registry) {
            if (line.TakeWord(word)) {
                form = RootForm{root, 2};
                break;
            }
        }
    }
    if (!form) {
        Reject();
    }
    line.SkipPast('(');
    return *form;
}

void ReadArguments(LineCursor& line, std::size_t count, util::ByteBuffer& output) {
    for (std::size_t i = 0; i < count; ++i) {
        PackScriptString(output, ScanScriptArgument(line));
        line.SkipBlanks();
        line.Require(i + 1 < count ? ',' : ')');
    }
}

ScriptValueType ReadValueType(LineCursor& line, ScriptRoot root) {
    if (root == ScriptRoot::MACRO) {
        if (line.Peek() == ':' && !line.AtEnd()) {
            line.Skip();
        }
        return ScriptValueType::MACRO_VALUE;
    }
    ScriptValueType type;
    const std::string_view rest = line.Rest;
    const auto letter = [&](std::size_t i) {
        return i < rest.size() ? util::UpperLetter(rest[i]) : '\0';
    };
    if (line.TakeWord("BIN")) {
        type = ScriptValueType::BIN;
    } else if (letter(0) == 'D' && (letter(2) == 'C' || letter(2) == 'L' || letter(2) == 'O')) {
        type = letter(2) == 'C'   ? ScriptValueType::DWCALC
               : letter(2) == 'L' ? ScriptValueType::DELETE
                                  : ScriptValueType::DWORD;
    } else if (line.TakeWord("MULTSTR")) {
        type = ScriptValueType::MULTSTR;
    } else if (line.TakeWord("RENAME")) {
        type = ScriptValueType::RENAME;
    } else if (line.TakeWord("STR")) {
        const char fourth = line.Peek();
        if (IsBlank(fourth) || fourth == ':') {
            type = ScriptValueType::STR;
        } else if (util::UpperLetter(fourth) == 'M') {
            type = ScriptValueType::STRM;
        } else if (util::UpperLetter(fourth) == 'X') {
            type = ScriptValueType::STRX;
        } else {
            Reject();
        }
    } else {
        Reject();
    }
    if (type == ScriptValueType::DELETE) {
        const std::size_t colon = line.Rest.find(':');
        line.Skip(colon == std::string_view::npos ? line.Rest.size() : colon + 1);
    } else {
        line.SkipPast(':');
    }
    return type;
}

constexpr u32 OctalRadix = 8;
constexpr u32 DecimalRadix = 10;
constexpr u32 HexRadix = 16;
constexpr u32 BitsPerHexDigit = 4;

/// The value of a hexadecimal digit in either case; none for any other character.
std::optional<u32> HexDigitValue(char c) {
    const char upper = util::UpperLetter(c);
    if (upper >= '0' && upper <= '9') {
        return static_cast<u32>(upper - '0');
    }
    if (upper >= 'A' && upper <= 'F') {
        return static_cast<u32>(upper - 'A') + DecimalRadix;
    }
    return std::nullopt;
}

/// A number as C writes it: decimal, 0x hexadecimal or 0 octal, with a sign; clamped to 32 bits.
i32 ReadScriptNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at++] == '-';
    }
    constexpr std::string_view hexPrefix = "0x";
    u32 radix = DecimalRadix;
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        radix = HexRadix;
        at += hexPrefix.size();
    } else if (at < text.size() && text[at] == '0') {
        radix = OctalRadix;
    }
    i64 value = 0;
    constexpr i64 limit = i64{std::numeric_limits<i32>::max()} + 1;
    for (; at < text.size(); ++at) {
        const u32 digit = HexDigitValue(text[at]).value_or(radix);
        if (digit >= radix) {
            break;
        }
        value = std::min(value * radix + digit, limit);
    }
    value = negative ? -value : value;
    return static_cast<i32>(
        std::clamp<i64>(value, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

void AppendBinFromFile(LineCursor& line, util::ByteBuffer& output) {
    line.Skip();  // the "@"
    line.SkipBlanks();
    const FNString name = util::NarrowToFN(line.Rest);
    util::Stream file = util::FNfopen(name, platform::OpenMode::READ);
    const std::optional<u64> size = file.IsOpen() ? file.Size() : std::nullopt;
    if (!size || *size > util::MaxFileSize) {
        Reject();
    }
    const std::size_t start = output.size();
    output.resize(start + *size);
    if (file.Read({output.data() + start, *size}) != *size) {
        Reject();
    }
    util::ByteBuffer count;
    util::AppendNumber(count, static_cast<i32>(*size));
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(start), count.begin(), count.end());
}

void AppendBinFromHex(LineCursor& line, util::ByteBuffer& output) {
    util::ByteBuffer bytes;
    while (true) {
        line.SkipBlanks();
        if (line.AtEnd()) {
            break;
        }
        if (!HexDigitValue(line.Peek())) {
            Reject();
        }
        u32 value = 0;
        while (!line.AtEnd() && HexDigitValue(line.Peek())) {
            value = (value << BitsPerHexDigit) | *HexDigitValue(line.Peek());
            line.Skip();
        }
        bytes.push_back(static_cast<u8>(value));
    }
    util::AppendNumber(output, static_cast<i32>(bytes.size()));
    util::AppendBytes(output, bytes);
}

void AppendValue(LineCursor& line, ScriptValueType type, ScriptReader& reader,
                 util::ByteBuffer& output) {
    switch (type) {
        case ScriptValueType::DELETE:
            return;
        case ScriptValueType::BIN:
            if (line.Peek() == '@' && !line.AtEnd()) {
                AppendBinFromFile(line, output);
            } else {
                AppendBinFromHex(line, output);
            }
            return;
        case ScriptValueType::DWORD:
            util::AppendLittle(output, static_cast<u32>(ReadScriptNumber(line.Rest)));
            return;
        case ScriptValueType::MULTSTR: {
            const i32 count = ReadScriptNumber(line.Rest);
            // A negative count of lines is refused like a count beyond the script's end: no
            // applying program can read it.
            if (count < 0) {
                Reject();
            }
            util::AppendNumber(output, count);
            for (i32 i = 0; i < count; ++i) {
                const std::optional<std::string> text = reader.NextLogicalLine();
                if (!text) {
                    Reject();
                }
                PackScriptString(output, *text);
            }
            return;
        }
        default:
            PackScriptString(output, line.Rest);
            return;
    }
}

void CompileScriptLine(std::string_view text, ScriptReader& reader, util::ByteBuffer& output) {
    LineCursor line{text};
    const RootForm root = ReadRoot(line);
    output.push_back(static_cast<u8>(root.Root));
    ReadArguments(line, root.Arguments, output);
    line.SkipBlanks();
    line.Require('=');
    line.SkipBlanks();
    const ScriptValueType type = ReadValueType(line, root.Root);
    output.push_back(static_cast<u8>(type));
    line.SkipBlanks();
    AppendValue(line, type, reader, output);
}

}  // namespace

settings::CompiledScript LoadRegistryScript(const FNString& name) {
    util::Stream file = util::FNfopen(name, platform::OpenMode::READ, util::StreamKind::TEXT);
    if (!file.IsOpen()) {
        util::PrintError(util::ERR_SCRIPT_NOT_FOUND, {name});
    }
    settings::CompiledScript script;
    ScriptReader reader{file};
    Reading = &reader;
    const ScopeGuard done([] { Reading = nullptr; });
    while (true) {
        reader.LinesRead = 0;
        const std::optional<std::string> line = reader.NextLogicalLine();
        if (!line) {
            break;
        }
        util::ByteBuffer compiled;
        CompileScriptLine(*line, reader, compiled);
        util::AppendBytes(script.Code, compiled);
        ++script.ScriptLineCount;
        reader.LineNumber += reader.LinesRead;
    }
    file.Close();
    return script;
}

}  // namespace kolvane::language

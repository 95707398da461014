#include "language/registry_script.h"

#include <gtest/gtest.h>

#include "support/call_fixture.h"

namespace kolvane::language {
namespace {

/// A packed string of characters below 0x7F, as directory items and scripts store them.
std::vector<u8> Packed(std::string_view text) {
    std::vector<u8> bytes = {static_cast<u8>(text.size()), static_cast<u8>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

std::vector<u8> Join(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class RegistryScript : public test::CallFixture {
protected:
    settings::CompiledScript script;

    /// The error number of compiling `text`; 0 when it compiled into `script`.
    int Compile(const std::string& text) {
        test::WriteWholeFile("script.txt", text);
        return test::ErrorOf([&] { script = LoadRegistryScript(u"script.txt"); });
    }
};

TEST_F(RegistryScript, CompilesLinesOfEveryValueType) {
    struct Case {
        std::string Line;
        std::vector<u8> Code;
    };
    const Case cases[] = {
        {"HKLM(Keys\\App, Version) = str: 1.0",
         Join({{4}, Packed("Keys\\App"), Packed("Version"), {2}, Packed("1.0")})},
        {"hklm (a,b)=STR:x", Join({{4}, Packed("a"), Packed("b"), {2}, Packed("x")})},
        {"INI(f.ini, Sect, Key) = delete",
         Join({{0}, Packed("f.ini"), Packed("Sect"), Packed("Key"), {1}})},
        {"HKCU(a, b) = dword: 0x10", Join({{3}, Packed("a"), Packed("b"), {6, 16, 0, 0, 0}})},
        {"HKCU(a, b) = dword: 010", Join({{3}, Packed("a"), Packed("b"), {6, 8, 0, 0, 0}})},
        {"HKCU(a, b) = bin: 01 2 ff", Join({{3}, Packed("a"), Packed("b"), {5, 3, 1, 2, 255}})},
        {"HKCU(a, b) = bin: 0102", Join({{3}, Packed("a"), Packed("b"), {5, 1, 2}})},
        {"macro(Name) = text", Join({{7}, Packed("Name"), {0}, Packed("text")})},
        {"macro(Name) = : text", Join({{7}, Packed("Name"), {0}, Packed("text")})},
        {"HKLM(\"a, b\", c) = strx: y", Join({{4}, Packed("a, b"), Packed("c"), {4}, Packed("y")})},
        {"HKLM(%dir( x , y )%\\sub, c) = strm: y",
         Join({{4}, Packed("%dir(x,y)%\\sub"), Packed("c"), {3}, Packed("y")})},
        {"registry = rename: z", Join({{10}, {9}, Packed("z")})},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(Compile(test.Line + "\n"), 0) << test.Line;
        EXPECT_EQ(script.Code, test.Code) << test.Line;
        EXPECT_EQ(script.ScriptLineCount, 1U);
    }
}

TEST_F(RegistryScript, JoinsContinuedLinesAndSkipsComments) {
    ASSERT_EQ(Compile("# a comment\n\n  \nHKLM(a, b) = \\\nstr: x\n"), 0);
    EXPECT_EQ(script.Code, Join({{4}, Packed("a"), Packed("b"), {2}, Packed("x")}));
    ASSERT_EQ(Compile("# only comments\n\n"), 0);
    EXPECT_TRUE(script.Code.empty());
    EXPECT_EQ(script.ScriptLineCount, 0U);
    ASSERT_EQ(Compile("HKLM(a, b) = str: x\\\\\n"), 0);
    EXPECT_EQ(script.Code, Join({{4}, Packed("a"), Packed("b"), {2}, Packed("x\\")}));
}

TEST_F(RegistryScript, TakesTheLinesOfAMultstrValue) {
    ASSERT_EQ(Compile("HKCU(a, b) = multstr: 2\none\ntwo\nHKCU(c, d) = delete\n"), 0);
    EXPECT_EQ(script.ScriptLineCount, 2U);
    EXPECT_EQ(script.Code, Join({{3},
                                 Packed("a"),
                                 Packed("b"),
                                 {8, 2},
                                 Packed("one"),
                                 Packed("two"),
                                 {3},
                                 Packed("c"),
                                 Packed("d"),
                                 {1}}));
}

TEST_F(RegistryScript, RefusesBrokenLines) {
    const std::string broken[] = {
        "HKLM(a) = str: x\n",
        "HKLM(a b, c) = str: x\n",
        "HKLM(\"a, c) = str: x\n",
        "HKXX(a, b) = str: x\n",
        "HKLM(a, b) str: x\n",
        "HKLM(a, b) = float: x\n",
        "HKLM(a, b) = bin: zz\n",
        "HKLM(a, b) = multstr: 3\none\n",
        "HKLM(a, b) = multstr: -1\none\n",
        // A continued line that the end of the script cuts off would be lost.
        "HKLM(a, b) = str: x\\\n",
    };
    for (const std::string& text : broken) {
        EXPECT_EQ(Compile(text), 39) << text;
    }
    EXPECT_EQ(test::ErrorOf([&] { LoadRegistryScript(u"missing.txt"); }), 40);
}

std::string ErrorText;

util::Answer RecordErrorText(util::DispatcherCode code, const util::DispatcherDatum& datum) {
    if (code == util::DispatcherCode::ERROR_TEXT) {
        ErrorText += std::get<std::string_view>(datum);
    }
    return util::Answer::GO_ON;
}

TEST_F(RegistryScript, NamesThePhysicalLineOfTheError) {
    util::Messages.Dispatcher = RecordErrorText;
    ErrorText.clear();
    ASSERT_EQ(Compile("HKCU(a, b) = multstr: 1\none\n\n# note\nHKLM(a, \\\nb) = x: x\n"), 39);
    EXPECT_NE(ErrorText.find("(line 6)"), std::string::npos) << ErrorText;
}

}  // namespace
}  // namespace kolvane::language

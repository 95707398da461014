// The worked command file and the registry script of the language reference, taken from the
// reference itself and built: the build must succeed without a warning, and the tests' applier
// must turn an installation of the old release into the new one, with the customer's own bytes
// where the byte ranges say so.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/build_fixture.h"
#include "support/applier/apply.h"

namespace kolvane::test {
namespace {

namespace ap = applier;

std::string Reference() {
    std::ifstream file(KOLVANE_LANGUAGE_REFERENCE);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The first fenced block after `marker`, with CR LF line ends as the machine's text files have.
std::string BlockAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    const std::string fence = "```\n";
    const std::size_t open = text.find(fence, at == std::string::npos ? text.size() : at);
    if (open == std::string::npos) {
        ADD_FAILURE() << "no block after '" << marker << "'";
        return {};
    }
    const std::size_t start = open + fence.size();
    const std::size_t close = text.find(fence, start);
    std::string block;
    for (char c : text.substr(start, close - start)) {
        block += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return block;
}

std::string Patched(std::string bytes, std::size_t at, const std::string& piece) {
    return bytes.replace(at, piece.size(), piece);
}

struct Releases {
    Tree Old;
    Tree New;
};

/// Release 2.0 and 2.1 as the reference's story tells them.
Releases TwoReleases() {
    const std::string app = Patched(RandomBytes(9000, 71), 0x200, "SERIAL-0000-0000");
    std::string newApp = app.substr(0, 0x1000) + "code of 2.1" + app.substr(0x1000);
    newApp[0x1800] ^= 0x5A;
    std::string settings;
    for (int i = 0; i < 40; ++i) {
        settings += "option" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
    }
    settings = Patched(settings, 0x40, "MACHINE1");
    const std::string newSettings = settings + "reports=on\r\n";
    const std::string helper = RandomBytes(20000, 72);
    const std::string title = RandomBytes(5000, 73);
    const std::string licence = Patched(std::string(200, '.'), 0, "Licence of the product.\r\n");
    Releases r;
    r.Old = {{"bin/app.exe", app},
             {"bin/helper.dll", helper},
             {"data/settings.ini", settings},
             {"docs/old notes.txt", "Notes of release 2.0.\r\n"},
             {"fonts/title.fnt", title},
             {"logs/run.log", "run of the release build\r\n"}};
    r.New = {{"bin/app.exe", newApp},
             {"bin/helper.dll", helper.substr(0, 15000) + RandomBytes(3000, 74)},
             {"bin/reports.dll", RandomBytes(7000, 75)},
             {"data/settings.ini", newSettings},
             {"fonts/title.fnt", title.substr(0, 4000) + RandomBytes(500, 76)},
             {"help/licence.txt", licence},
             {"logs/run.log", "another run of the release build\r\n"}};
    return r;
}

class LanguageExample : public BuildFixture {
protected:
    int32_t Build(const std::string& commands) {
        WriteWholeFile("MAKE.TXT", commands);
        return KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, u"MAKE.TXT");
    }

    /// The warnings that the last build left, as "number: text"; it takes them off the queue.
    std::string Warnings() {
        std::string all;
        for (int32_t more = KOLVANE_WARNINGS; more == KOLVANE_WARNINGS;) {
            WarningRecord record{sizeof record, 0, nullptr};
            more = KolvaneBuildGetWarning(Handle, &record);
            if (record.Text == nullptr) {
                break;
            }
            all += "\n" + std::to_string(record.Number) + ":";
            for (const FNCHAR* c = record.Text; *c != 0; ++c) {
                all += static_cast<char>(*c < 0x80 ? *c : '?');
            }
        }
        return all;
    }
};

const ap::Entry* EntryNamed(const ap::Patch& patch, const std::u16string& name) {
    for (const ap::Entry& entry : patch.Entries) {
        if (entry.Name == name) {
            return &entry;
        }
    }
    return nullptr;
}

TEST_F(LanguageExample, WorkedCommandFileBuildsAndApplies) {
    const std::string reference = Reference();
    ASSERT_FALSE(reference.empty()) << KOLVANE_LANGUAGE_REFERENCE;
    const Releases releases = TwoReleases();
    WriteTree("release/2.0", releases.Old);
    WriteTree("release/2.1", releases.New);
    WriteWholeFile("update.reg", BlockAfter(reference, "A complete script:"));

    // The fonts' patch that the example imports, made earlier from the same releases.
    ASSERT_EQ(Build("OLDDIR release\\2.0 /F\r\nNEWDIR release\\2.1 /F\r\nOUTPUT fonts\r\n"
                    "UNICODE\r\nNOAUTOMATCH\r\nFILE fonts\\*\r\n"),
              KOLVANE_DONE)
        << Warnings();
    ASSERT_EQ(Build(BlockAfter(reference, "## A worked command file")), KOLVANE_DONE) << Warnings();

    const std::string bytes = ReadWholeFile("UPDATE.KVN");
    const ap::Patch patch = ap::ReadPatch(bytes);
    ASSERT_EQ(patch.Head.Systems.size(), 1u);
    const ap::System& system = patch.Head.Systems[0];
    EXPECT_EQ(system.Tag, u"PRODUCT");
    EXPECT_EQ(system.Name, u"Example Product");
    constexpr std::uint16_t Hklm = 4;
    EXPECT_EQ(system.KeyRoot, Hklm);
    EXPECT_EQ(system.KeyArgs,
              (std::vector<std::u16string>{u"Software\\Example\\Product", u"InstallDir"}));
    EXPECT_EQ(patch.Head.Comments, std::vector<std::u16string>{u"Release 2.0 to 2.1"});

    // REGSCRIPT's script: seven statements, the first worked out by hand. Root HKLM, the key
    // and the value name as packed strings (characters, bytes, text), type str, the text.
    EXPECT_FALSE(patch.Head.HasFirstScript);
    EXPECT_EQ(patch.Head.SecondScript.Lines, 7u);
    const std::string first = std::string("\x04\x18\x18Software\\Example\\Product\x07\x07Version") +
                              "\x02\x03\x03" + "2.1";
    EXPECT_TRUE(patch.Head.SecondScript.Code.starts_with(first));

    for (std::size_t i = 0; i < patch.Entries.size(); ++i) {
        const ap::Entry& entry = patch.Entries[i];
        EXPECT_TRUE(entry.HasSystem && entry.SystemIndex == 0) << "entry " << i << " of no system";
    }
    for (const std::u16string name :
         {u"program", u"data\\settings.ini", u"help\\licence.txt", u"fonts\\title.fnt",
          u"bin\\helper.dll", u"bin\\reports.dll", u"docs\\old notes.txt"}) {
        EXPECT_NE(EntryNamed(patch, name), nullptr);
    }
    EXPECT_EQ(patch.Entries.size(), 7u) << "no entry for the logs, nor a second one for a file";

    // An installation with the customer's serial number, machine name and logs.
    Tree installed = releases.Old;
    installed["bin/app.exe"] = Patched(installed["bin/app.exe"], 0x200, "SERIAL-1234-5678");
    installed["data/settings.ini"] = Patched(installed["data/settings.ini"], 0x40, "DESK0042");
    installed["logs/run.log"] = "the customer's own log\r\n";
    const std::string key = "KEY-OF-THIS-CUSTOMER-007 and more";
    Tree expected = releases.New;
    expected["bin/app.exe"] = Patched(expected["bin/app.exe"], 0x200, "SERIAL-1234-5678");
    expected["help/licence.txt"] = Patched(expected["help/licence.txt"], 0x10, key.substr(0, 24));
    expected["logs/run.log"] = installed["logs/run.log"];
    try {
        const Tree applied =
            ap::UpperCasePaths(ap::ApplyPatch(bytes, installed, {{"LICENCE.KEY", key}}));
        for (const auto& [path, contents] : ap::UpperCasePaths(expected)) {
            const auto found = applied.find(path);
            EXPECT_TRUE(found != applied.end() && found->second == contents) << path;
        }
        EXPECT_EQ(applied.size(), expected.size());
    } catch (const ap::FormatError& error) {
        ADD_FAILURE() << error.what();
    }
}

}  // namespace
}  // namespace kolvane::test

// A call with two scanned trees, a small driver of file statements, and the action list as text.
#pragma once

#include <filesystem>
#include <sstream>

#include "fileset/actions.h"
#include "fileset/data_sets.h"
#include "fileset/scan.h"
#include "fileset/statements.h"
#include "settings/directory_list.h"
#include "settings/systems.h"
#include "support/call_fixture.h"

namespace kolvane::test {

inline FNString Wide(std::string_view text) {
    return FNString(text.begin(), text.end());
}

inline std::string Narrow(FNStringView text) {
    std::string out;
    for (const FNCHAR c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

class FileSetFixture : public CallFixture {
protected:
    FileSetFixture() {
        fileset::CreateDataSets();
        settings::Block = {};
    }
    ~FileSetFixture() override { settings::Block = {}; }

    /// Writes the trees "old" and "new" and scans each as one recursive item.
    void Scan(const Tree& oldTree, const Tree& newTree,
              fileset::DirSpecMode mode = fileset::DirSpecMode::RECURSIVE) {
        std::filesystem::create_directories("old");
        std::filesystem::create_directories("new");
        WriteTree("old", oldTree);
        WriteTree("new", newTree);
        ScanItems(settings::OLD, {{.Name = u"old", .Mode = mode}});
        ScanItems(settings::NEW, {{.Name = u"new", .Mode = mode}});
    }

    static void ScanItems(settings::Side side, const std::vector<fileset::DirSpecItem>& items) {
        swapix::SXObject stream;
        swapix::SXObjectCreate(stream);
        for (const fileset::DirSpecItem& item : items) {
            fileset::AppendDirSpecItem(stream, item);
        }
        fileset::BuildExistingTree(side, stream);
        swapix::SXObjectClose(stream);
    }

    /// Runs statements, one a line: the file statements with their words, and a few options.
    static void Run(const std::string& commands) {
        std::istringstream in(commands);
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> words = Words(line);
            if (!words.empty()) {
                RunStatement(words);
            }
        }
    }

    static void RunStatement(const std::vector<std::string>& words) {
        const std::string& keyword = words[0];
        std::vector<FNString> specs;
        for (std::size_t i = 1; i < words.size(); ++i) {
            specs.push_back(Wide(words[i]));
        }
        using settings::NEW;
        using settings::OLD;
        static constexpr settings::Side both[] = {OLD, NEW};
        static constexpr settings::Side oldOnly[] = {OLD};
        static constexpr settings::Side newOnly[] = {NEW};
        if (keyword == "ADD") {
            fileset::ProcessAddList(specs, nullptr);
        } else if (keyword == "DELETE") {
            fileset::ProcessDeleteList(specs, nullptr);
        } else if (keyword == "FILE") {
            fileset::ProcessFileSpecs(specs, nullptr);
        } else if (keyword == "RFILE") {
            settings::Call.RecursiveMatch = true;
            fileset::ProcessFileSpecs(specs, nullptr);
            settings::Call.RecursiveMatch = false;
        } else if (keyword == "IGNORE") {
            fileset::IgnoreFiles(both, specs);
        } else if (keyword == "OLDIGNORE") {
            fileset::IgnoreFiles(oldOnly, specs);
        } else if (keyword == "NEWIGNORE") {
            fileset::IgnoreFiles(newOnly, specs);
        } else if (keyword == "RENAME") {
            fileset::ProcessRename(specs.at(0), specs.at(1), nullptr);
        } else if (keyword == "PARTIAL") {
            settings::Call.Partial = true;
        } else if (keyword == "NOAUTOMATCH") {
            settings::Process.AutoMatch = false;
        } else if (keyword == "ALLOWDUPLICATES") {
            SetBits(settings::Call.PatchFlags, settings::PatchFlag::ALLOW_DUPLICATES);
        } else {
            throw std::invalid_argument("unknown statement " + keyword);
        }
    }

    static std::string CodeName(fileset::ActionCode code) {
        switch (code) {
            case fileset::ActionCode::ACTION_COMPARE:
                return "COMPARE";
            case fileset::ActionCode::ACTION_IGNORE:
                return "IGNORE";
            case fileset::ActionCode::ACTION_IMPORT:
                return "IMPORT";
            case fileset::ActionCode::ACTION_HISTORY:
                return "HISTORY";
            case fileset::ActionCode::ACTION_TEMP:
                return "TEMP";
        }
        return "?";
    }

    static std::string SideText(const fileset::ActionEntry& action, settings::Side side) {
        std::string text;
        for (const fileset::FileEntry& file : fileset::FilesOf(action, side)) {
            text += (text.empty() ? "" : ",") +
                    Narrow(file.Existing == swapix::SXNone
                               ? FNString(file.SpecName)
                               : fileset::ExistingRelativePathLong(file.Existing));
        }
        return text;
    }

    /// Each action as "CODE name old-files > new-files", in list order.
    static std::vector<std::string> Actions() {
        std::vector<std::string> lines;
        for (fileset::ActionPos pos = fileset::ActionHead(); pos != swapix::SXNone;) {
            const fileset::ActionEntry action = fileset::LoadAction(pos);
            EXPECT_EQ(action.FileCount[settings::OLD],
                      fileset::FilesOf(action, settings::OLD).size());
            EXPECT_EQ(action.FileCount[settings::NEW],
                      fileset::FilesOf(action, settings::NEW).size());
            lines.push_back(CodeName(action.Code) + " " + Narrow(action.Name) + " " +
                            SideText(action, settings::OLD) + " > " +
                            SideText(action, settings::NEW));
            pos = action.Next;
        }
        return lines;
    }
};

}  // namespace kolvane::test

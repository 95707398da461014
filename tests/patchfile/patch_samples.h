// Sample headers and entries that use every field, and the ways to read them back.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "patchfile/entry_writer.h"
#include "patchfile/header_writer.h"
#include "patchfile/reader.h"
#include "support/applier/patch_reader.h"
#include "support/call_fixture.h"

namespace kolvane::patchfile::test {

using namespace kolvane::test;

inline std::string AsString(const util::ByteBuffer& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

/// The forms in which a file is written.
struct Case {
    u32 Level = settings::Level::LATEST;
    bool Wide = false;
    bool LongNames = false;
};
std::string Describe(const Case& c);
/// Every level at which a field appears or goes, in both string forms, with and without long
/// names.
std::vector<Case> AllCases();

/// A call that writes files of these forms.
void UseForms(const Case& c);

/// A header with every block, two directories, one system with a key, and texts that need the
/// wide form's runs when the case has it.
PatchFileHeader SampleHeader();

/// Entries of every type, with every optional field; each with its data. The history entry's
/// versions come apart, with their data.
struct SampleEntry {
    PatchEntryRecord Record;
    std::string Data;
    std::vector<PatchVersionRecord> Versions;
    std::vector<std::string> VersionData;
};
std::vector<SampleEntry> SampleEntries();

/// Header, entries with data, end marker, in the forms of the call.
std::string WriteSamplePatch(PatchFileHeader& header, std::vector<SampleEntry>& entries);

/// The sample as a reader of this level should find it.
PatchFileHeader ExpectedHeader(PatchFileHeader header, const Case& c);
SampleEntry ExpectedEntry(SampleEntry entry, const Case& c);

/// What the library's reader makes of a file, read to its end marker.
struct LibraryRead {
    std::optional<PatchFileHeader> Header;
    std::vector<PatchEntryRecord> Entries;
    std::vector<std::vector<PatchVersionRecord>> Versions;  ///< per entry
    bool ReachedEnd = false;
};
LibraryRead ReadWithLibrary(const std::string& file);

void ExpectSameHeader(const PatchFileHeader& a, const PatchFileHeader& b);
void ExpectSameEntry(const SampleEntry& expected, const PatchEntryRecord& b,
                     const std::vector<PatchVersionRecord>& versions);
void ExpectSameHeader(const PatchFileHeader& a, const applier::Header& b);
void ExpectSameEntry(const SampleEntry& expected, const applier::Entry& b);

}  // namespace kolvane::patchfile::test

// The exports that the end-to-end tests call, found by name as a host finds them.
#pragma once

#include "kolvane/build.h"
#include "support/library.h"

namespace kolvane::test {

struct Exports {
    LoadedLibrary Library{KOLVANE_LIBRARY};
    decltype(&KolvaneBuildOpen) Open = Library.Get<decltype(Open)>("KolvaneBuildOpen");
    decltype(&KolvaneBuildClose) Close = Library.Get<decltype(Close)>("KolvaneBuildClose");
    decltype(&KolvaneBuildParseFile) ParseFile =
        Library.Get<decltype(ParseFile)>("KolvaneBuildParseFile");
    decltype(&KolvaneBuildWriteHeader) WriteHeader =
        Library.Get<decltype(WriteHeader)>("KolvaneBuildWriteHeader");
    decltype(&KolvaneBuildCompareFiles) CompareFiles =
        Library.Get<decltype(CompareFiles)>("KolvaneBuildCompareFiles");
    decltype(&KolvaneBuildImportPatch) ImportPatch =
        Library.Get<decltype(ImportPatch)>("KolvaneBuildImportPatch");
    decltype(&KolvaneBuildTempFile) TempFile =
        Library.Get<decltype(TempFile)>("KolvaneBuildTempFile");
    decltype(&KolvaneBuildGetErrorString) ErrorString =
        Library.Get<decltype(ErrorString)>("KolvaneBuildGetErrorString");
    decltype(&KolvaneBuildGetWarning) Warning =
        Library.Get<decltype(Warning)>("KolvaneBuildGetWarning");
    decltype(&KolvaneBuildSetOpen) SetOpen = Library.Get<decltype(SetOpen)>("KolvaneBuildSetOpen");
    decltype(&KolvaneBuildSetDirWalk) SetDirWalk =
        Library.Get<decltype(SetDirWalk)>("KolvaneBuildSetDirWalk");
    decltype(&KolvaneBuildSetAttribGet) SetAttribGet =
        Library.Get<decltype(SetAttribGet)>("KolvaneBuildSetAttribGet");
    decltype(&KolvaneBuildSetPatchVersion) SetPatchVersion =
        Library.Get<decltype(SetPatchVersion)>("KolvaneBuildSetPatchVersion");
};

}  // namespace kolvane::test

#pragma once

namespace kolvane::fileset {

/// Creates this layer's data sets, empty, in the store of the call that has just begun.
void CreateDataSets();

}  // namespace kolvane::fileset

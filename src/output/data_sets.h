#pragma once

namespace kolvane::output {

/// Creates this layer's data sets, empty, in the store of the call that has just begun.
void CreateDataSets();

}  // namespace kolvane::output

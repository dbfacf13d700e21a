// The program asks once a run whether the maker's keys exist (see
// UserMakerKeyExists, MachineMakerKeyExists); a test that makes or removes
// them makes the next call ask again.
#pragma once

namespace win::detail {

void ForgetMakerKeys();

}  // namespace win::detail

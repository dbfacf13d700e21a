// Tells the runner of a test entry (zr_suite_run) which cases this process
// was given and how each ended, as they end: a process that ends early,
// crashes or hangs then still shows which cases ran and which never did.
#pragma once

namespace tst {

// Where ZR_CASE_REPORT names a file, adds the listener that writes it and
// takes the variable away, so that programs this one starts run no case
// of the entry; those that are test programs tell how their cases ended
// (child roles among them) in lines of their own. Called once, after
// GoogleTest has read its flags.
void ReportCases();

}  // namespace tst

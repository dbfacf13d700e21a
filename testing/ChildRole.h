// A case that only another case runs, in a process of its own it starts
// (on other screens, as the program a test ends), is named "ChildRole..."
// and declared with that parent:
//
//   ZR_CHILD_ROLE(SetupPagesAtATextSize, ChildRoleTheStatusLineShowsItsWholeText,
//                 SetupPagesAtTextSizes, TheStatusLineShowsItsWholeTextInTheHeaderBand);
//
// Its own entry runs it too, where it must skip; the parent's entry fails
// where the parent passed without a process of its own having run the
// role (passed or failed, not skipped). A real check named so by mistake,
// or a role its parent no longer runs, fails the suite instead of being
// run by no one.
#pragma once

namespace tst {

// Registers a declaration for the case report (testing/CaseReport.cpp).
struct ChildRoleOf_t {
  ChildRoleOf_t(const char* role, const char* parent);
};

}  // namespace tst

#define ZR_CHILD_ROLE(suite, role, parentSuite, parentCase)                                   \
  static const ::tst::ChildRoleOf_t zr_child_role_##suite##_##role(#suite "." #role, \
                                                                   #parentSuite "." #parentCase)

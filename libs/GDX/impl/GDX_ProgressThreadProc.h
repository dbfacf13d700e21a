// The thread procedure shared by the transfers' progress threads.
#pragma once

#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "GLO_Exception.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_StructuredException.h"

#include <memory>

namespace gdx::impl {

// Takes over the start block (the shared progress and the direction, freed
// here), reaches the progress dialog through the UI access point and runs
// the thread until the transfer is done or cancelled.
template <class Thread>
unsigned RunProgressThread(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  using Start_t = typename Thread::Start_t;
  const std::unique_ptr<Start_t> start(static_cast<Start_t*>(context->GetArgument()));
  const Start_t block = *start;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  Thread thread(accessPoint, *block.progress, progressDialog, block.direction);
  thread.Run();
  return 0;
}

}  // namespace gdx::impl

// The Palm transfer dialog and its worker's start.
#include "GDX_PalmXferDialog.h"

#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "GDX_PalmXferThread.h"
#include "GLO_Exception.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_ResString.h"
#include "WIN_StructuredException.h"

namespace gdx {

// Runs a Palm transfer behind a progress dialog. Opening the window starts a worker thread with
// its own argument block, and the worker reaches the window through proxies that
// PalmXferThreadProc builds over remote references. StopJob asks for a stop, and the destructor
// ends the worker.
PalmXferDialog_t::PalmXferDialog_t(const std::wstring& tempPath, std::shared_ptr<gdb::Database_t> database,
                                   const DataKindSet_t& kinds, const std::wstring& userName,
                                   const std::wstring& installLocation)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate, new err::FatalDialog_t),
      m_tempPath(tempPath),
      m_database(std::move(database)),
      m_kinds(kinds),
      m_userName(userName),
      m_installLocation(installLocation) {}

PalmXferDialog_t::~PalmXferDialog_t() { dio::EndWorker(m_worker); }

bool PalmXferDialog_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(win::ResString_t(m_direction == 0 ? 5731 : 5732, GLO_HERE).Get());
  // The block holds copies, apart from the shared database, so the worker does not read the
  // dialog's fields from its own thread.
  auto args = std::make_unique<PalmXferThreadArgs_t>(
      PalmXferThreadArgs_t{m_kinds, m_database, m_direction, m_tempPath, m_userName, m_installLocation});
  // Runs once the user's install queue is free of any earlier worker.
  m_worker = std::make_unique<dio::Thread_t>(&PalmXferThreadProc, GetWindow(), tui::kServeCallMessage,
                                             std::move(args), L"palm:" + m_userName);
  return result;
}

void PalmXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

unsigned PalmXferThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // Takes the block over before anything else can throw, so it is freed however the procedure
  // ends.
  const std::unique_ptr<PalmXferThreadArgs_t> owned(static_cast<PalmXferThreadArgs_t*>(context->GetArgument()));
  const PalmXferThreadArgs_t args = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyMessageBox_t messageBox(boxRef);
  PalmXferThread_t worker(accessPoint, progressDialog, messageBox, args.kinds, args.database, args.direction,
                          args.tempPath, args.userName, args.installLocation);
  // Run is noexcept and handles failures itself, so the exit code is 0 after a failed transfer
  // too.
  worker.Run();
  return 0;
}

}  // namespace gdx

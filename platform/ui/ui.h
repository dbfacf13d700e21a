// The desktop framework the dialogs are written against: windows named by
// handles, dialogs built from templates by id, controls found by id with
// their notifications, data exchange with its failure rule, modal runs,
// messages posted from any thread to the UI thread and served by every
// modal loop (message boxes included), timers, the wait cursor, window
// geometry, the system menu, child dialogs, a wizard-mode property sheet,
// painting, images, and the desktop's message box, folder picker and
// clipboard. Built on Qt Widgets; no Qt type appears here.
//
// Rules the system code relies on:
// - Everything but PostMessage runs on the UI thread (the thread that made
//   the Application_t).
// - An exception thrown by a handler that the framework called from its
//   event loop ends the innermost modal loop and leaves its DoModal (or
//   message box, or PumpMessages) as if thrown there.
// - Notifications follow the desktop's rules: EN_CHANGE also for text set by
//   the program, BN_CLICKED only for clicks (Click() included), never for
//   SetCheck; CBN_SELCHANGE only for the user's choice.
#pragma once

#include "ui_template.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// ---- messages, notifications and ids ----
enum : unsigned {
  WM_SIZE = 0x0005,
  WM_SETFOCUS = 0x0007,
  WM_CLOSE = 0x0010,
  WM_KEYDOWN = 0x0100,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
  DM_GETDEFID = WM_USER + 0,
  PSM_SETCURSEL = WM_USER + 101,
  PSM_SETWIZBUTTONS = WM_USER + 112,
  PSM_PRESSBUTTON = WM_USER + 113,
  WM_APP = 0x8000,
};
enum : unsigned { DC_HASDEFID = 0x534B };
enum : unsigned { BN_CLICKED = 0, CBN_SELCHANGE = 1, EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300 };
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDHELP = 9,
  ID_WIZBACK = 0x3023,
  ID_WIZNEXT = 0x3024,
  ID_WIZFINISH = 0x3025,
  ID_HELP = 0xE146,
};
enum : unsigned { PSWIZB_BACK = 1, PSWIZB_NEXT = 2, PSWIZB_FINISH = 4, PSWIZB_DISABLEDFINISH = 8 };
enum : unsigned { PSBTN_BACK = 0, PSBTN_NEXT = 1, PSBTN_FINISH = 2, PSBTN_CANCEL = 5, PSBTN_HELP = 6 };
enum : unsigned { SC_CLOSE = 0xF060 };
// Answers to the dialog-code query.
enum : unsigned {
  DLGC_WANTARROWS = 0x0001,
  DLGC_HASSETSEL = 0x0008,
  DLGC_DEFPUSHBUTTON = 0x0010,
  DLGC_UNDEFPUSHBUTTON = 0x0020,
  DLGC_RADIOBUTTON = 0x0040,
  DLGC_WANTCHARS = 0x0080,
  DLGC_STATIC = 0x0100,
  DLGC_BUTTON = 0x2000,
};
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2, BST_PUSHED = 4, BST_FOCUS = 8 };
enum : unsigned { VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_APPS = 0x5D, VK_F10 = 0x79 };
// Window styles that the system code reads or changes.
enum : std::uint32_t {
  WS_THICKFRAME = 0x00040000,
  WS_SYSMENU = 0x00080000,
  WS_DISABLED = 0x08000000,
  WS_VISIBLE = 0x10000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_CHILD = 0x40000000,
};
// SetWindowPos flags.
enum : unsigned {
  SWP_NOSIZE = 0x0001,
  SWP_NOMOVE = 0x0002,
  SWP_NOZORDER = 0x0004,
  SWP_NOREDRAW = 0x0008,
  SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040,
  SWP_HIDEWINDOW = 0x0080,
  SWP_NOOWNERZORDER = 0x0200,
  SWP_NOSENDCHANGING = 0x0400,
};
// Message-box types and icons (the results are the ids above).
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_TASKMODAL = 0x2000,  // no owner window: the whole program waits
  MB_TOPMOST = 0x40000,   // kept above other windows
};
// System colours.
enum : int { COLOR_SCROLLBAR = 0, COLOR_WINDOW = 5, COLOR_WINDOWTEXT = 8, COLOR_HIGHLIGHT = 13, COLOR_BTNFACE = 15 };
// System metrics.
enum : int { SM_CXVSCROLL = 2, SM_CXEDGE = 45 };

inline std::uintptr_t MakeWParam(unsigned low, unsigned high) { return (low & 0xFFFFu) | ((high & 0xFFFFu) << 16); }

// ---- geometry ----
struct Point_t {
  int x = 0;
  int y = 0;
  bool operator==(const Point_t&) const = default;
};
struct Size_t {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size_t&) const = default;
};
struct Rect_t {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect_t&) const = default;
};

// COLORREF layout: 0x00BBGGRR.
using Color_t = std::uint32_t;
inline Color_t Rgb(unsigned r, unsigned g, unsigned b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }
Color_t GetSysColor(int index);
int GetSystemMetric(int index);

// ---- the application ----
using Handle_t = std::uint64_t;  // 0 names no window

// The one framework instance of the process; made on the thread that
// becomes the UI thread. The name titles message boxes.
class Application_t {
 public:
  Application_t(int& argc, char** argv, const std::wstring& name);
  ~Application_t();
  Application_t(const Application_t&) = delete;
  Application_t& operator=(const Application_t&) = delete;

  // For tests: makes a process-wide instance on first use.
  static void Ensure(const std::wstring& name);
};

const std::wstring& GetApplicationName();

// Resources the framework needs (kind "DIALOG" by template id, "ICON" by
// image id): the system side supplies them. False when there is none.
using ResourceLoader_t = std::function<bool(std::string_view kind, std::uint32_t id, std::string& data)>;
void SetResourceLoader(ResourceLoader_t loader);

// Serves the posted messages and other pending events once; rethrows what
// a handler threw. Tests use it where the program would sit in a loop.
void PumpMessages();


class Image_t;

// ---- windows ----
class Dialog_t;

// A window named by its handle; cheap to copy, owns nothing. Operations on
// a window that no longer exists (or on an empty one) throw
// ProgramError_t, like calls with a bad handle.
class Window_t {
 public:
  Window_t() = default;
  explicit Window_t(Handle_t handle) : m_handle(handle) {}

  Handle_t GetHandle() const { return m_handle; }
  bool IsWindow() const;
  explicit operator bool() const { return IsWindow(); }
  bool operator==(const Window_t& o) const { return m_handle == o.m_handle; }

  ControlKind_t GetKind() const;
  int GetDlgCtrlID() const;
  void SetDlgCtrlID(int id) const;
  // The nearest window that contains this one; empty for a top-level window.
  Window_t GetParent() const;
  Window_t GetTopLevelParent() const;
  // The child with the id (searched in this window's own controls and child
  // dialogs, not inside those dialogs); empty when there is none.
  Window_t GetDlgItem(int id) const;
  // The object that handles this window's messages (dialogs only).
  Dialog_t* GetDialog() const;

  std::wstring GetWindowText() const;
  void SetWindowText(const std::wstring& text) const;
  void EnableWindow(bool enable) const;
  bool IsWindowEnabled() const;
  void ShowWindow(bool show) const;
  bool IsWindowVisible() const;
  void SetFocus() const;
  bool HasFocus() const;
  std::uint32_t GetStyle() const;
  // Only WS_SYSMENU and WS_THICKFRAME change anything; WS_CLIPCHILDREN is
  // how every window paints already.
  void ModifyStyle(std::uint32_t remove, std::uint32_t add) const;
  unsigned GetDlgCode() const;

  // Window rectangle in screen coordinates (frame included for top-level
  // windows); client rectangle from (0, 0).
  Rect_t GetWindowRect() const;
  Rect_t GetClientRect() const;
  Point_t ScreenToClient(Point_t p) const;
  Rect_t ScreenToClient(Rect_t r) const;
  Point_t ClientToScreen(Point_t p) const;
  // In the parent's client coordinates for child windows, in screen
  // coordinates for top-level ones.
  void MoveWindow(const Rect_t& r, bool repaint = true) const;
  // insertAfter: the window to come right after in the z order, or empty.
  void SetWindowPos(Window_t insertAfter, int x, int y, int cx, int cy, unsigned flags) const;
  void Invalidate() const;
  void UpdateWindow() const;
  void SetIcon(const Image_t& image) const;
  Image_t GetIcon() const;
  // A picture of the window as it is drawn now.
  Image_t Grab() const;
  // The height in pixels the window's text needs at the window's width
  // (word-wrapped static texts grow with it).
  int GetTextHeight() const;

  // Sends a message to the window's handler and returns its result.
  std::intptr_t SendMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
  // Queues a message to the UI thread; callable from any thread. False
  // (with nothing queued) when the window does not exist.
  bool PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;

  // Timers of this window: WM_TIMER with the id, every ms milliseconds.
  unsigned SetTimer(unsigned id, unsigned ms) const;
  void KillTimer(unsigned id) const;

  // ---- buttons, check boxes, radio buttons ----
  // Presses the button as a click would (BN_CLICKED to its dialog).
  void Click() const;
  int GetCheck() const;
  void SetCheck(int state) const;
  // The check state plus BST_FOCUS when focused.
  int GetState() const;

  // ---- edits ----
  void SetLimitText(int chars) const;
  void SetSel(int start, int end) const;
  void SetReadOnly(bool readOnly) const;

  // ---- drop-down lists ----
  int AddString(const std::wstring& text) const;
  void ResetContent() const;
  int GetCount() const;
  int GetCurSel() const;
  // -1 clears the selection; false when the index is out of range.
  bool SetCurSel(int index) const;
  std::wstring GetLBText(int index) const;
  void SetDroppedWidth(int pixels) const;
  int GetDroppedWidth() const;
  // Width of a text in the control's font, and the font's average
  // character width.
  int MeasureText(const std::wstring& text) const;
  int GetAverageCharWidth() const;

  // ---- progress bars ----
  void SetRange(int lower, int upper) const;
  void SetPos(int pos) const;
  int GetPos() const;

 private:
  Handle_t m_handle = 0;
};

// A call on a window that is gone, of the wrong kind, or from the wrong
// thread: a programming error.
class ProgramError_t : public std::logic_error {
 public:
  explicit ProgramError_t(const std::string& message) : std::logic_error(message) {}
};

// ---- images and painting ----
class Image_t {
 public:
  Image_t();
  ~Image_t();
  Image_t(const Image_t&);
  Image_t& operator=(const Image_t&);

  // Decodes BMP or PNG bytes; false when they are neither.
  static bool Decode(std::string_view bytes, Image_t& out);
  bool IsNull() const;
  int Width() const;
  int Height() const;
  // Bits per pixel of the decoded picture.
  int Depth() const;
  Color_t PixelAt(int x, int y) const;
  bool SavePng(const std::string& path) const;

  struct Impl_t;
  Impl_t& GetImpl() const { return *m_impl; }

 private:
  std::shared_ptr<Impl_t> m_impl;
};

// A pen or a brush, as a painter holds one of each at a time.
struct DrawObject_t {
  enum Kind_t { kPen, kBrush };
  Kind_t kind = kPen;
  Color_t color = 0;
  int width = 1;      // of a pen
  bool none = false;  // no pen (or brush) at all: nothing is drawn with it
};

class Painter_t {
 public:
  // Puts the pen or brush in use, as a device context selects an object, and
  // returns the one of its kind it replaced. A pen of negative width is a
  // programming error.
  DrawObject_t SelectObject(const DrawObject_t& object);
  void FillRect(const Rect_t& r, Color_t color);
  void SetPen(Color_t color, int width);
  void SetBrush(Color_t color);
  void DrawPolygon(const std::vector<Point_t>& points);
  void DrawLine(Point_t from, Point_t to);
  void DrawImage(const Image_t& image, int x, int y);
  Rect_t GetClipBox() const;

  struct Impl_t;
  explicit Painter_t(Impl_t& impl) : m_impl(impl) {}

 private:
  Impl_t& m_impl;
};

// Custom drawing and timers for a control that the framework does not
// draw itself; an empty function restores the default.
void SetPaintHandler(Window_t window, std::function<void(Painter_t&)> handler);
void SetTimerHandler(Window_t window, std::function<void(unsigned id)> handler);

// ---- data exchange ----
// Thrown by DataExchange_t::Fail; UpdateData turns it into false.
class DataExchangeFailure_t {};

class DataExchange_t {
 public:
  DataExchange_t(Dialog_t& dialog, bool saving) : m_dialog(dialog), m_saving(saving) {}
  bool IsSaving() const { return m_saving; }
  Dialog_t& GetDialog() const { return m_dialog; }
  // The control an exchange works on; throws ProgramError_t when missing.
  Window_t PrepareCtrl(int id);
  Window_t PrepareEditCtrl(int id);
  // Focus to the last prepared control (an edit's text selected), then
  // throws DataExchangeFailure_t. The caller has shown its message.
  [[noreturn]] void Fail();

 private:
  Dialog_t& m_dialog;
  bool m_saving;
  Window_t m_last;
  bool m_lastIsEdit = false;
};

// ---- keyboard messages seen before the controls get them ----
struct Message_t {
  Window_t window;  // the focused window
  unsigned message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  bool shift = false;
  bool control = false;
};

struct MinMaxInfo_t {
  std::optional<Size_t> minTrackSize;  // window size
};

// ---- dialogs ----
class Dialog_t {
 public:
  // From the template resource with that id.
  explicit Dialog_t(std::uint32_t templateId, Window_t parent = {});
  // From a template held by the caller.
  explicit Dialog_t(Template_t tmpl, Window_t parent = {});
  virtual ~Dialog_t();
  Dialog_t(const Dialog_t&) = delete;
  Dialog_t& operator=(const Dialog_t&) = delete;

  // Runs the dialog modally: builds it, OnInitDialog, then serves messages
  // until EndDialog. Returns the EndDialog value, or -1 when the template
  // cannot be found. Handler exceptions leave here after the window is gone.
  virtual int DoModal();
  // Builds the dialog as a child (template style "child") or a modeless
  // window of the parent and runs OnInitDialog. False when the template
  // cannot be found.
  bool Create(Window_t parent);
  bool Create(std::uint32_t templateId, Window_t parent);
  void DestroyWindow();
  void EndDialog(int result);
  bool IsModalRunning() const { return m_loop != nullptr; }
  // Whether EndDialog was called, and with which result.
  bool HasEnded() const { return m_ended; }
  int GetEndResult() const { return m_result; }
  // EndDialog was called and the modal loop is on its way out; messages
  // still queued for the dialog are dropped, as they would be once it is gone.
  bool IsEnding() const { return m_loop != nullptr && m_ended; }

  Window_t GetWindow() const { return Window_t(m_handle); }
  operator Window_t() const { return GetWindow(); }
  bool HasWindow() const;
  Window_t GetDlgItem(int id) const { return GetWindow().GetDlgItem(id); }
  std::uint32_t GetTemplateId() const { return m_templateId; }
  // The template as loaded (after Create or DoModal began).
  const Template_t& GetTemplate() const { return m_template; }
  Window_t GetParentWindow() const { return m_parent; }
  // Ids of the exclusive radio group that starts with firstId.
  std::vector<int> GetRadioGroup(int firstId) const;
  // Dialog units of this dialog's font to pixels.
  Rect_t MapDialogRect(const Rect_t& dialogUnits) const;

  // Saves (true) or loads (false) the dialog data; false when an exchange failed.
  bool UpdateData(bool save = true);

  // The system menu: items after the window's own, offered by the program
  // itself, since the desktop's own window menu does not hold them: a right
  // click anywhere in the window, the context-menu key, Shift+F10 or
  // Alt+Space. Inside a text field the first three open the field's own
  // menu (Undo ... Select All) with these items after it. A choice arrives
  // as WM_SYSCOMMAND with the id.
  bool HasSystemMenu() const;
  void AppendSystemMenuItem(unsigned id, const std::wstring& text, bool enabled = true);
  void AppendSystemMenuSeparator();
  struct MenuItem_t {
    unsigned id = 0;  // 0 for a separator
    std::wstring text;
    bool enabled = true;
  };
  const std::vector<MenuItem_t>& GetSystemMenu() const { return m_systemMenu; }

  // The default push button's id (DM_GETDEFID); 0 when there is none.
  virtual int GetDefID() const;

  // Handlers added in a constructor: a command (control id, notification
  // code) or a message; they are asked before the virtual handlers.
  void OnCommandDo(int id, unsigned code, std::function<void()> handler);
  void OnMessageDo(unsigned message, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)> handler);

  // The framework's way in; also what SendMessage and posted messages call.
  std::intptr_t HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
  virtual bool PreTranslateMessage(const Message_t& message);
  void HandlePaint(Painter_t& painter) { OnPaint(painter); }
  MinMaxInfo_t QueryMinMaxInfo();

 protected:
  // Default: loads the data; true lets the framework focus the first tab stop.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange_t& dx);
  // Default: saves the data and ends with IDOK.
  virtual void OnOK();
  // Default: ends with IDCANCEL.
  virtual void OnCancel();
  // Default: the handlers added with OnCommandDo, then IDOK and IDCANCEL.
  virtual bool OnCommand(int id, unsigned code);
  // Default: the handlers added with OnMessageDo, then the message's own
  // virtual handler. True when handled; result is the answer.
  virtual bool OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result);
  virtual void OnTimer(unsigned id);
  // Default: SC_CLOSE closes the dialog (WM_CLOSE).
  virtual void OnSysCommand(unsigned id, std::intptr_t lParam);
  // Default: IDCANCEL unless the dialog's Cancel button is disabled.
  virtual void OnClose();
  virtual void OnSize(int cx, int cy);
  virtual void OnGetMinMaxInfo(MinMaxInfo_t& info);
  virtual void OnPaint(Painter_t& painter);
  virtual void OnDestroy();
  // Where the template comes from; the sheet builds its own.
  virtual bool LoadTemplate(Template_t& out);
  // Whether the window being built is to be a child (Create) or a modal
  // or modeless window of its own (DoModal).
  bool IsCreatingChild() const { return m_createAsChild; }
  // After the controls exist and before OnInitDialog.
  virtual void OnCreated();

 private:
  friend class Window_t;
  friend class PropertySheet_t;
  bool Build(Window_t parent, bool asChild, void* container);
  void Cleanup();
  void ApplyMinMax();

  std::uint32_t m_templateId = 0;
  bool m_haveTemplate = false;
  Template_t m_template;
  Window_t m_parent;
  Handle_t m_handle = 0;
  void* m_loop = nullptr;
  bool m_ended = false;
  int m_result = 0;
  bool m_createAsChild = false;
  std::vector<MenuItem_t> m_systemMenu;
  struct CommandHandler_t {
    int id;
    unsigned code;
    std::function<void()> fn;
  };
  std::vector<CommandHandler_t> m_commands;
  std::vector<std::pair<unsigned, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)>>> m_messages;
};

// ---- the wizard ----
class PropertySheet_t;

// A page of a wizard: a child dialog from its template id, made when it is
// first shown.
class PropertyPage_t : public Dialog_t {
 public:
  explicit PropertyPage_t(std::uint32_t templateId);
  PropertySheet_t* GetSheet() const { return m_sheet; }
  void SetHasHelp(bool hasHelp) { m_hasHelp = hasHelp; }
  bool HasHelp() const { return m_hasHelp; }
  // Own default push button, else the sheet's Next or Finish.
  int GetDefID() const override;

  // Default: loads the data on every activation but the first; true.
  virtual bool OnSetActive();
  // Default: saves the data; false keeps the page.
  virtual bool OnKillActive();
  // -1 stays, 0 moves to the neighbour, another value to the page with
  // that template id.
  virtual int OnWizardNext();
  virtual int OnWizardBack();
  // Default: saves the data; true ends the sheet.
  virtual bool OnWizardFinish();
  virtual bool OnQueryCancel();

 protected:
  // Cancel on a page does nothing of its own; the sheet ends.
  void OnCancel() override;
  void OnOK() override;

 private:
  friend class PropertySheet_t;
  PropertySheet_t* m_sheet = nullptr;
  bool m_hasHelp = false;
  bool m_firstActivation = true;
};

// A property sheet in wizard mode: the pages in order over a stack, and the
// Back, Next, Finish, Cancel and Help buttons. Buttons are set with the
// PSWIZB_ flags (normally posted with PSM_SETWIZBUTTONS).
class PropertySheet_t : public Dialog_t {
 public:
  explicit PropertySheet_t(const std::wstring& caption);
  void AddPage(PropertyPage_t& page);
  void SetHasHelp(bool hasHelp) { m_hasHelp = hasHelp; }

  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  PropertyPage_t* GetPage(int index) const;
  PropertyPage_t* GetActivePage() const;
  int GetActiveIndex() const { return m_active; }
  int GetPageIndex(const PropertyPage_t& page) const;
  // Activates a page (PSM_SETCURSEL); the page gets OnSetActive.
  bool SetActivePage(int index);
  // Posts PSM_SETWIZBUTTONS to the sheet.
  void SetWizardButtons(unsigned flags);
  unsigned GetWizardButtons() const { return m_buttons; }
  // As if the user pressed the button (PSBTN_ value).
  void PressButton(unsigned button);
  int GetDefID() const override;

 protected:
  bool OnCommand(int id, unsigned code) override;
  bool OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result) override;
  bool LoadTemplate(Template_t& out) override;
  void OnCreated() override;
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void ApplyButtons(unsigned flags);
  void FocusDefaultButton();
  void Move(int direction, int target);
  bool Activate(int index, int direction);
  void EndSheet(int result);

  std::wstring m_caption;
  std::vector<PropertyPage_t*> m_pages;
  int m_active = -1;
  unsigned m_buttons = 0;
  bool m_hasHelp = false;
  Rect_t m_pageArea;
  void* m_stack = nullptr;
};

// ---- cursors, windows of the process ----
// Shows the wait cursor for its lifetime; nests. The cursor is the UI
// thread's: made on another thread (work beside the window) it does
// nothing, the window showing its own.
class WaitCursor_t {
 public:
  WaitCursor_t();
  ~WaitCursor_t();
  WaitCursor_t(const WaitCursor_t&) = delete;
  WaitCursor_t& operator=(const WaitCursor_t&) = delete;

 private:
  bool m_shown;
};
int GetWaitCursorDepth();

// The program's main window (the wizard frame); empty when none.
Window_t GetMainWindow();
void SetMainWindow(Window_t window);
// The innermost modal dialog, else the main window: the owner of boxes.
Window_t GetActiveOwner();
// All monitors together.
Rect_t GetVirtualScreenRect();
// Whether a window of that outer rectangle has its title bar (its top
// strip, a title bar high) on the monitors, where the user can take it:
// the bar's whole height over some 40 pixels of its width shown, by one
// monitor or by monitors that meet (a bar across two stacked ones). A
// monitor whose edge it only touches shows none of it, and the box round
// monitors of different sizes holds gaps that none shows.
bool TitleBarOnAMonitor(const Rect_t& window);
// The desktop window: the primary monitor.
Rect_t GetDesktopWindowRect();

// ---- the UI thread and work beside it ----
// Whether the caller is the UI thread: any thread before the framework
// starts; once it has ended, still only the thread it ran on.
bool IsUiThread();
// Runs fn on the UI thread and waits for it; what it throws is rethrown
// here. On the UI thread it runs at once. From another thread it is served
// by whichever loop the UI thread is in, so the UI thread must be in one
// (RunInBackground, a modal run) or fn waits. A call the framework's end
// leaves unserved, or made from another thread after it, is not run and
// throws ProgramError_t.
void CallOnUiThread(const std::function<void()>& fn);
// Whether the framework runs (from Application_t's start to its end) and
// the caller is its UI thread: the thread that serves the windows, which
// must never wait on slow work.
bool IsRunningUiThread();
// Queues fn for the UI thread and returns at once, from any thread: it runs
// in whichever loop the UI thread is in next. False, and fn dropped, when the
// framework does not run; a call its end leaves unserved is dropped too, and
// so is what fn throws.
bool PostToUiThread(std::function<void()> fn);
// Runs work on a thread of its own and returns when it has ended,
// rethrowing what it threw. Meanwhile the UI thread keeps painting and
// serves timers, posted messages and CallOnUiThread in a modal loop; the
// windows that exist when it starts take no keys or clicks, except `live`
// (a Cancel button, say), while windows opened meanwhile (message boxes) do.
void RunInBackground(const std::function<void()>& work, Window_t live = {});
// Called first on every thread the framework starts (RunInBackground's),
// before the work: the program installs its fault handling there. Null: none.
using ThreadStartHook_t = void (*)();
void SetThreadStartHook(ThreadStartHook_t hook);
ThreadStartHook_t GetThreadStartHook();

// ---- input as the user gives it, for walks through the program ----
// A key (VK_ value, or a letter) to the window, which gets the focus first
// (an empty window: to the focused one); it passes through the same rules as
// a real key.
void SendKey(Window_t window, unsigned key, bool shift = false, bool control = false, bool alt = false);
// A click of the left mouse button in the middle of the window.
void SendClick(Window_t window);
// The context-menu key (or, with mouse true, a right click) on a window at a
// point of its client area.
void SendContextMenu(Window_t window, Point_t at, bool mouse = true);
// Chooses the item with that text (without a shortcut shown after it) in
// the menu that is open; false when no menu is open or it has no such
// enabled item.
bool ChooseMenuItem(const std::wstring& text);
bool IsMenuOpen();
// Closes the open menu without a choice.
void CloseMenu();

// ---- desktop services ----
// A modal message box titled with the caption, or the application name
// when it is empty; answers IDOK, IDCANCEL, IDYES, IDNO ... Posted messages
// are served while it is open.
int ShowMessageBox(Window_t owner, const std::wstring& text, unsigned type, const std::wstring& caption = {});
// The folder picker at the start folder, selected; without one, in the
// user's home folder. The status line shows the selected folder shortened
// to fit. Empty when cancelled.
std::wstring BrowseForFolder(Window_t owner, const std::wstring& title, const std::wstring& startFolder);
// Replaces the clipboard's content with text.
void SetClipboardText(const std::wstring& text);
// Replaces it with bytes offered as plain text (UTF-8 on this desktop).
void SetClipboardBytes(const std::string& bytes);
std::wstring GetClipboardText();

}  // namespace ui

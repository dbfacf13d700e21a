// The desktop's message box, folder picker and clipboard, run in the
// framework's modal loops so posted messages keep being served.
#include "internal.h"
#include "ui_place.h"
#include "ui_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QLayout>
#include <QMimeData>
#include <QPainter>
#include <QStyle>

#include <pwd.h>
#include <unistd.h>

#include <string>

namespace ui {

using namespace detail;

namespace {

// Where a user keeps files: the home folder of the environment, else the
// account's; empty when neither is a folder.
QString HomeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (home.startsWith(QLatin1Char('/')) && QFileInfo(home).isDir()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr || entry.pw_dir[0] != '/' || !QFileInfo(QString::fromLocal8Bit(entry.pw_dir)).isDir()) {
    return {};
  }
  return QString::fromLocal8Bit(entry.pw_dir);
}

QWidget* OwnerWidget(Window_t owner) {
  if (!owner) owner = GetActiveOwner();
  Node_t* n = owner ? Find(owner.GetHandle()) : nullptr;
  return n ? n->widget->window() : nullptr;
}

// Shows a dialog of Qt's own until it finishes, as a modal loop of ours.
void RunQtDialog(QDialog& dlg) {
  // A message box takes its flags anew with a change of modality.
  if (dlg.windowModality() != Qt::ApplicationModal) dlg.setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  QObject::connect(&dlg, &QDialog::finished, &loop, [&loop] { loop.exit(0); });
  dlg.show();
  dlg.raise();
  dlg.activateWindow();
  try {
    while (dlg.isVisible()) RunLoop(loop);
  } catch (...) {
    dlg.hide();
    throw;
  }
}

// The box's icon where the desktop's icon theme has none: the usual shapes
// and colours, drawn at the size of the style's message-box icons.
QPixmap DrawIcon(unsigned kind) {
  const int size = std::max(32, QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize));
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(1, 1, size - 2, size - 2);
  QString mark;
  QColor fill;
  if (kind == MB_ICONWARNING) {
    const QPolygonF triangle({QPointF(size / 2.0, 1), QPointF(size - 1, size - 2), QPointF(1, size - 2)});
    p.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.5));
    p.setBrush(QColor(0xF5, 0xC2, 0x11));
    p.drawPolygon(triangle);
    mark = QStringLiteral("!");
  } else {
    fill = kind == MB_ICONERROR ? QColor(0xD0, 0x20, 0x20) : QColor(0x20, 0x60, 0xC0);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    mark = kind == MB_ICONERROR ? QStringLiteral("\u00D7") : kind == MB_ICONQUESTION ? QStringLiteral("?") : QStringLiteral("i");
  }
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPixelSize(size * 2 / 3);
  p.setFont(font);
  p.setPen(kind == MB_ICONWARNING ? Qt::black : Qt::white);
  p.drawText(kind == MB_ICONWARNING ? box.adjusted(0, size / 6.0, 0, 0) : box, Qt::AlignCenter, mark);
  return pixmap;
}

}  // namespace

int ShowMessageBox(Window_t owner, const std::wstring& text, unsigned type, const std::wstring& caption) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  struct Choice_t {
    QMessageBox::StandardButton button;
    int id;
  };
  std::vector<Choice_t> choices;
  switch (type & 0xF) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
  }
  QWidget* const ownerWidget = (type & MB_TASKMODAL) ? nullptr : OwnerWidget(owner);
  QMessageBox box(icon, ToQ(caption.empty() ? GetApplicationName() : caption), ToQ(text), QMessageBox::NoButton,
                  ownerWidget);
  // A box of fixed size: a title and a close box, nothing to maximise. The
  // modality comes first: setting it gives a box its default flags again.
  box.setWindowModality(Qt::ApplicationModal);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint;
  if (type & MB_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  box.setWindowFlags(flags);
  if (icon != QMessageBox::NoIcon && box.iconPixmap().isNull()) box.setIconPixmap(DrawIcon(type & 0xF0));
  for (const Choice_t& c : choices) box.addButton(c.button);
  box.setDefaultButton(choices.front().button);
  if (QLayout* layout = box.layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
  CenterWhenFramed(&box, ownerWidget);
  RunQtDialog(box);
  QAbstractButton* clicked = box.clickedButton();
  for (const Choice_t& c : choices) {
    if (clicked && box.standardButton(clicked) == c.button) return c.id;
  }
  // Closed without a button: Escape, which answers like Cancel (or OK alone).
  for (const Choice_t& c : choices) {
    if (c.id == IDCANCEL) return IDCANCEL;
  }
  return choices.size() == 1 ? IDOK : 0;
}

std::wstring BrowseForFolder(Window_t owner, const std::wstring& title, const std::wstring& startFolder) {
  QFileDialog dlg(OwnerWidget(owner), ToQ(title));
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setFileMode(QFileDialog::Directory);
  if (!startFolder.empty()) {
    dlg.setDirectory(ToQ(startFolder));
    dlg.selectFile(ToQ(startFolder));
  } else if (const QString home = HomeFolder(); !home.isEmpty()) {
    // Not the program's working folder, which the user never chose.
    dlg.setDirectory(home);
  }
  // A status line with the chosen folder, shortened to the dialog's width.
  auto* status = new QLabel(&dlg);
  if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) grid->addWidget(status, grid->rowCount(), 0, 1, -1);
  QObject::connect(&dlg, &QFileDialog::currentChanged, status, [status, &dlg](const QString& path) {
    const QFontMetrics fm = status->fontMetrics();
    const int width = dlg.width() - 2 * status->x();
    status->setText(ToQ(CompactPath(FromQ(path), width > 0 ? width : dlg.width(),
                                    [&fm](const std::wstring& s) { return fm.horizontalAdvance(ToQ(s)); })));
  });
  RunQtDialog(dlg);
  if (dlg.result() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return FromQ(dlg.selectedFiles().front());
}

void SetClipboardText(const std::wstring& text) { QGuiApplication::clipboard()->setText(ToQ(text)); }

void SetClipboardBytes(const std::string& bytes) {
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/plain;charset=utf-8"), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  data->setData(QStringLiteral("text/plain"), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  QGuiApplication::clipboard()->setMimeData(data);
}

std::wstring GetClipboardText() { return FromQ(QGuiApplication::clipboard()->text()); }

}  // namespace ui

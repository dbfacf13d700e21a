/*
 * Holds a background picture with its own size and its size scaled for the display, and paints it
 * by style. The SetBitmap overloads all end in the one taking a pixmap, which drops the old
 * picture before it stores the new sizes. SetStyle and SetTransparentColor read that state, so the
 * picture has to be set before them. Opacity and mask are applied to the window itself, apart from
 * painting.
 */
#include "SkinDialog.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWindow>

#include "Resources.h"
#include "System.h"

namespace setup {

namespace {
// Shared by all dialogs. A change reaches a dialog's scaled size only at its next SetBitmap.
int g_dpiOverride = 0;
}

void CDialogSK::SetDpiOverride(int dpi) { g_dpiOverride = dpi; }

QPixmap LoadPicture(const char* kind, std::uint32_t id) {
  std::string_view data;
  QPixmap pixmap;
  // A missing resource and data that cannot be decoded both end as a null pixmap, so callers need
  // one test only.
  if (LoadResource(kind, id, data)) {
    pixmap.loadFromData(reinterpret_cast<const uchar*>(data.data()), static_cast<uint>(data.size()));
  }
  return pixmap;
}

// The "|" binds tighter than "?:", so only a dialog without a parent becomes a frameless window.
CDialogSK::CDialogSK(QWidget* parent) : QWidget(parent, parent ? Qt::Widget : Qt::Window | Qt::FramelessWindowHint) {
  setWindowTitle(QString::fromStdWString(ApplicationTitle()));
}

CDialogSK::~CDialogSK() = default;

int CDialogSK::LogicalDpiX() const { return g_dpiOverride > 0 ? g_dpiOverride : logicalDpiX(); }

bool CDialogSK::SetBitmap(std::uint32_t resourceId) { return SetBitmap(LoadPicture("BITMAP", resourceId)); }

bool CDialogSK::SetBitmap(const std::wstring& path) {
  QPixmap pixmap;
  pixmap.load(QString::fromStdWString(path), "BMP");
  return SetBitmap(pixmap);
}

bool CDialogSK::SetBitmap(const QPixmap& bitmap) {
  // Clearing first means a null picture leaves no background and all sizes at 0.
  FreeResources();
  if (!bitmap.isNull()) {
    m_background = bitmap;
    m_width = bitmap.width();
    m_height = bitmap.height();
    const SkinSize_t scaled = ScaleForDpi(m_width, m_height, LogicalDpiX());
    m_scaledWidth = scaled.cx;
    m_scaledHeight = scaled.cy;
  }
  update();
  return true;
}

void CDialogSK::SetStyle(int style) {
  m_style = style;
  // The window takes the bitmap's size only if a background is already set; a later SetBitmap does
  // not resize it.
  if (style == 4 && HasBackground()) {
    resize(m_scaledWidth, m_scaledHeight);
    raise();
  }
}

bool CDialogSK::SetTransparent(std::uint8_t alpha) {
  if (alpha < 255) {
    m_layered = true;
    // Maps the byte to Qt's range of 0 to 1: 51 gives 0.2.
    setWindowOpacity(alpha / 255.0);
  } else {
    m_layered = false;
    setWindowOpacity(1.0);
    // Full opacity also removes a mask set by SetTransparentColor.
    clearMask();
    update();
  }
  return true;
}

bool CDialogSK::SetTransparentColor(Colour_t key, bool enable) {
  if (enable && HasBackground()) {
    m_layered = true;
    const QColor colour(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF);
    // The mask is cut from the picture stretched to the window's present size, so set the size
    // first; a later resize does not rebuild it.
    const QPixmap shown = m_background.scaled(size());
    setMask(shown.createMaskFromColor(colour, Qt::MaskInColor));
  } else {
    m_layered = false;
    clearMask();
    update();
  }
  return true;
}

void CDialogSK::FreeResources() {
  m_background = QPixmap();
  m_width = m_height = m_scaledWidth = m_scaledHeight = 0;
}

void CDialogSK::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!HasBackground()) return;
  QPainter painter(this);
  const int w = width(), h = height();
  const QRect block(0, 0, w, h);
  switch (m_style) {
    case 1:
      // The steps are the scaled size: a width of 100 in a window of 250 draws at 0, 100 and 200.
      // The tests for a size above 0 keep a zero step from looping forever.
      for (int y = 0; m_scaledHeight > 0 && y < h; y += m_scaledHeight) {
        for (int x = 0; m_scaledWidth > 0 && x < w; x += m_scaledWidth) painter.drawPixmap(QPoint(x, y), m_background, block);
      }
      break;
    case 2:
      painter.drawPixmap(QPoint((w - m_scaledWidth) / 2, (h - m_scaledHeight) / 2), m_background, block);
      break;
    default:
      painter.drawPixmap(rect(), m_background, m_background.rect());
      break;
  }
}

void CDialogSK::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (HasBackground()) update();
}

void CDialogSK::mousePressEvent(QMouseEvent* event) {
  if (m_easyMove && event->button() == Qt::LeftButton) {
    ++m_movesStarted;
    // Only the top-level window is moved, and it has no handle until it has been created; the
    // request is counted either way.
    if (QWindow* w = window()->windowHandle()) w->startSystemMove();
  }
  QWidget::mousePressEvent(event);
}

void CBrowserPage::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // Accepting the key stops it here, where an ignored one would travel on to the parent
      // widget.
      event->accept();
      return;
    default:
      CDialogSK::keyPressEvent(event);
  }
}

}  // namespace setup

// The skinned window every wizard page is drawn on: a frameless window
// painted from a background bitmap in one of five styles, sized to the
// bitmap at the display's resolution, movable by a click in its client area,
// optionally translucent or colour-keyed. CBrowserPage adds the page
// controller and the hook it calls each time it shows the page.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <string>

#include "Skin.h"

namespace setup {

class CBrowserController;

class CDialogSK : public QWidget {
 public:
  explicit CDialogSK(QWidget* parent = nullptr);
  ~CDialogSK() override;

  // From the built-in bitmaps by id, or a .bmp file; one that yields no
  // picture leaves the dialog without a background and still succeeds.
  bool SetBitmap(std::uint32_t resourceId);
  bool SetBitmap(const std::wstring& path);
  // Takes the picture as the background; a null one removes it.
  bool SetBitmap(const QPixmap& bitmap);
  void SetStyle(int style);
  void EnableEasyMove(bool enable) { m_easyMove = enable; }
  bool SetTransparent(std::uint8_t alpha);
  bool SetTransparentColor(Colour_t key, bool enable);
  void FreeResources();

  bool HasBackground() const { return !m_background.isNull(); }
  SkinSize_t BitmapSize() const { return {m_width, m_height}; }
  SkinSize_t ScaledSize() const { return {m_scaledWidth, m_scaledHeight}; }
  int Style() const { return m_style; }
  bool EasyMove() const { return m_easyMove; }
  bool IsLayered() const { return m_layered; }
  // Moves asked for by clicks (a window manager does the moving).
  int MovesStarted() const { return m_movesStarted; }

  // The horizontal resolution the skin is scaled for; 0 takes the screen's.
  static void SetDpiOverride(int dpi);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  int LogicalDpiX() const;

 private:
  QPixmap m_background;
  int m_width = 0, m_height = 0;
  int m_scaledWidth = 0, m_scaledHeight = 0;
  int m_style = 0;
  bool m_easyMove = true;
  bool m_layered = false;
  int m_movesStarted = 0;
};

class CBrowserPage : public CDialogSK {
 public:
  explicit CBrowserPage(QWidget* parent = nullptr) : CDialogSK(parent) {}
  void SetController(CBrowserController* controller) { m_controller = controller; }
  CBrowserController* Controller() const { return m_controller; }
  // Called by the controller each time it has shown the page.
  virtual int OnPageShown() { return 0; }

 protected:
  // Enter and Esc never end a page.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CBrowserController* m_controller = nullptr;
};

// Decodes a built-in picture ("BITMAP" or "ICON") by id; null when missing.
QPixmap LoadPicture(const char* kind, std::uint32_t id);

}  // namespace setup

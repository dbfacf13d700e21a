// The self-drawn label and check box of the wizard pages: bold text of a
// chosen point size and colour pair drawn over the page's skin, a hand
// cursor while the pointer is over the text, and a status line that another
// label shows while the pointer is there. A label may show an icon or a
// bitmap instead of text. Clicks reach the page as commands with the id.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Skin.h"

namespace setup {

class CBrowserMenuItem;

// What the two controls share: text, font, colours, hover and status target.
class CSkinTextControl : public QWidget {
 public:
  CSkinTextControl(QWidget* parent, int id, const std::wstring& text, int colourScheme);

  int Id() const { return m_id; }
  const std::wstring& Text() const { return m_text; }
  void SetFontSize(int points);
  int FontSize() const { return m_fontSize; }
  void SetColorScheme(int scheme) { m_colourScheme = scheme; }
  int ColorScheme() const { return m_colourScheme; }
  void SetStatusTarget(const std::wstring& statusText, CBrowserMenuItem* target);
  void SetStatusTarget(std::uint32_t id, CBrowserMenuItem* target, int statusMode);
  void DisableHover(bool disable) { m_hoverDisabled = disable; }
  bool IsHovering() const { return m_hovering; }
  const QFont& TextFont();
  // The colour the text is drawn in now.
  Colour_t TextColour() const;
  // Repaint requests made (a new text, font, image).
  int Refreshes() const { return m_refreshes; }

  std::function<void(int id)> onClick;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  virtual bool HitTest(int x, int y) = 0;
  virtual Colour_t ColourFor(int scheme, bool enabled) const = 0;
  void MakeFont();

  int m_id;
  std::wstring m_text;
  std::wstring m_statusText;
  int m_fontSize = 12;
  int m_colourScheme;
  CBrowserMenuItem* m_statusTarget = nullptr;
  int m_statusMode = 0;
  int m_statusId = -1;
  QFont m_font;
  bool m_fontMade = false, m_hovering = false, m_measured = false, m_hoverDisabled = false;
  unsigned m_format = DT_WORDBREAK;
  int m_refreshes = 0;
};

class CBrowserMenuItem : public CSkinTextControl {
 public:
  CBrowserMenuItem(QWidget* parent, int id, const std::wstring& text = {});

  void SetText(const std::wstring& text);
  void SetText(std::uint32_t stringId);
  void SetTextFormat(unsigned format);
  unsigned TextFormat() const { return m_format; }
  void ShowBitmap(int id);
  void ShowIcon(int id);
  bool LoadBitmapFile(const std::wstring& path);
  // Repaints the page's area under the label, 5 pixels wider each side.
  void Refresh();
  bool IsCursorOverText();

  int ContentKind() const { return m_contentKind; }
  int ImageId() const { return m_imageId; }
  TextBox_t Box() const { return m_box; }
  // The text's lines as the label draws them at its width.
  std::vector<std::wstring> DrawnLines();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool HitTest(int x, int y) override;
  Colour_t ColourFor(int scheme, bool enabled) const override { return LabelColour(scheme, enabled); }

 private:
  void Measure();
  int m_contentKind = 0;
  int m_imageId = -1;
  QPixmap m_fileBitmap;
  TextBox_t m_box;
};

class CBrowserCheckbox : public CSkinTextControl {
 public:
  CBrowserCheckbox(QWidget* parent, int id, const std::wstring& text = {});

  void SetText(const std::wstring& text);
  void SetText(std::uint32_t stringId);
  void SetTextFormat(unsigned format) { m_format = format; }
  void Refresh();
  // BST_UNCHECKED 0, BST_CHECKED 1, BST_INDETERMINATE 2.
  int GetCheck() const { return m_check; }
  void SetCheck(int state);
  // Paints the top-level window's pixels under the box, copied once.
  void CopyParentBackground(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool HitTest(int x, int y) override;
  Colour_t ColourFor(int scheme, bool enabled) const override { return CheckboxColour(scheme, enabled); }

 private:
  int m_check = 0;
  int m_textWidth = 0, m_textHeight = 0;
  QPixmap m_parentCopy;
};

}  // namespace setup

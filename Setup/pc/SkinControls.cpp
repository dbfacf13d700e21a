/*
 * Measures, paints and hit-tests two text controls whose font and text size are worked out late
 * and then cached. Setters clear m_fontMade or m_measured, the next paint rebuilds the font, and
 * the next hit test measures with it; until a font exists a hit test fails. Mouse moves go through
 * the virtual HitTest, whose answer picks the cursor and what the status label shows. A left
 * release ends in onClick, which for the check box comes after its state has changed.
 */
#include "SkinControls.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTextLayout>

#include <cwctype>

#include "Resources.h"
#include "SkinDialog.h"

namespace setup {

namespace {

// Red sits in the low byte, then green, then blue: 0x0000FF gives pure red, 0xFF0000 pure blue.
QColor ToQColor(Colour_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

int QtFlags(unsigned format) {
  int flags = Qt::AlignTop;
  if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  // The alignment is compared as a two-bit field because left has no bit of its own; a value that
  // is neither centre nor right falls to left.
  if ((format & 0x3) == DT_CENTER) {
    flags |= Qt::AlignHCenter;
  } else if ((format & 0x3) == DT_RIGHT) {
    flags |= Qt::AlignRight;
  } else {
    flags |= Qt::AlignLeft;
  }
  return flags;
}

// The text as drawn: a word that holds a "/" (a path, a command's
// argument) is never broken across lines, where the line breaking would
// break after each "/" and "-" and a user copying the command would get a
// broken path. Word joiners, which draw nothing, hold it together.
QString Drawn(const std::wstring& text) {
  constexpr wchar_t kWordJoiner = 0x2060;
  std::wstring out;
  std::size_t word = 0;
  // Runs one step past the end so that the last word is flushed without a space after it. In "cp
  // /a b" the pieces are "cp", "/a" and "b", and only "/a" gets a joiner.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !std::iswspace(static_cast<wint_t>(text[i]))) continue;
    const std::wstring piece = text.substr(word, i - word);
    if (piece.find(L'/') == std::wstring::npos) {
      out += piece;
    } else {
      for (std::size_t k = 0; k < piece.size(); ++k) {
        // Joiners go between characters only, so "a/b" becomes five characters and a line can
        // still break at the spaces around the word.
        if (k > 0) out += kWordJoiner;
        out += piece[k];
      }
    }
    if (i < text.size()) out += text[i];
    word = i + 1;
  }
  return QString::fromStdWString(out);
}

}  // namespace

CSkinTextControl::CSkinTextControl(QWidget* parent, int id, const std::wstring& text, int colourScheme)
    : QWidget(parent), m_id(id), m_text(text), m_colourScheme(colourScheme) {
  // Without tracking, Qt reports moves only while a button is held, and the hover handling would
  // not run.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

// Starts from the parent's font and changes size and weight. The copy is kept, so a later change
// of the parent's font shows only after SetFontSize has dropped it.
void CSkinTextControl::MakeFont() {
  QWidget* owner = parentWidget() ? parentWidget() : this;
  m_font = owner->font();
  m_font.setPixelSize(FontPixelHeight(m_fontSize, logicalDpiY()));
  m_font.setWeight(QFont::Bold);
  m_fontMade = true;
}

const QFont& CSkinTextControl::TextFont() {
  if (!m_fontMade) MakeFont();
  return m_font;
}

Colour_t CSkinTextControl::TextColour() const { return ColourFor(m_colourScheme, isEnabled()); }

// Both flags fall together because the measured size depends on the font. Hit tests fail from here
// until the font is made again, normally by the next paint.
void CSkinTextControl::SetFontSize(int points) {
  m_fontSize = points;
  m_fontMade = false;
  m_measured = false;
  ++m_refreshes;
  update();
}

// The target is kept as a plain pointer and used on later mouse events, so it must outlive this
// control or be replaced by null.
void CSkinTextControl::SetStatusTarget(const std::wstring& statusText, CBrowserMenuItem* target) {
  m_statusText = statusText;
  m_statusTarget = target;
  m_statusMode = 0;
}

// Mode 0 loads the string now; modes 1 and 2 keep the id, and the target loads the icon or bitmap
// when it paints. With another mode, hovering over the text leaves the target as it is.
void CSkinTextControl::SetStatusTarget(std::uint32_t id, CBrowserMenuItem* target, int statusMode) {
  m_statusTarget = target;
  m_statusMode = statusMode;
  if (statusMode == 0) {
    m_statusText = LoadText(id);
  } else if (statusMode == 1 || statusMode == 2) {
    m_statusId = static_cast<int>(id);
  }
}

void CSkinTextControl::mouseMoveEvent(QMouseEvent* event) {
  if (m_hoverDisabled) return;
  if (!m_hovering) {
    // The first move only arms the leave notice.
    m_hovering = true;
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint p = event->position().toPoint();
  const bool over = HitTest(p.x(), p.y());
  setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Runs on each move, which is cheap: the target's setters return early when the content is
  // unchanged.
  if (m_statusTarget != nullptr) {
    if (!over) {
      m_statusTarget->SetText(std::wstring());
    } else if (m_statusMode == 0) {
      m_statusTarget->SetText(m_statusText);
    } else if (m_statusMode == 1) {
      m_statusTarget->ShowIcon(m_statusId);
    } else if (m_statusMode == 2) {
      m_statusTarget->ShowBitmap(m_statusId);
    }
  }
  QWidget::mouseMoveEvent(event);
}

// Clearing m_hovering makes the next entry arm again. The explicit Refresh repaints the target
// even when SetText returned early because it was already blank.
void CSkinTextControl::leaveEvent(QEvent* event) {
  m_hovering = false;
  setCursor(Qt::ArrowCursor);
  if (m_statusTarget != nullptr) {
    m_statusTarget->SetText(std::wstring());
    m_statusTarget->Refresh();
  }
  QWidget::leaveEvent(event);
}

void CSkinTextControl::mouseReleaseEvent(QMouseEvent* event) {
  // The whole rectangle takes clicks, not just the text. The base handler still runs after the
  // callback, so the callback must not destroy this control.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick(m_id);
  QWidget::mouseReleaseEvent(event);
}

// ---- the label ----

CBrowserMenuItem::CBrowserMenuItem(QWidget* parent, int id, const std::wstring& text)
    : CSkinTextControl(parent, id, text, 1) {}

void CBrowserMenuItem::SetText(const std::wstring& text) {
  // The kind is compared too: the text stays stored while an image is shown, and setting that same
  // text must still bring it back.
  if (text == m_text && m_contentKind == 0) return;
  m_text = text;
  m_measured = false;
  m_contentKind = 0;
  Refresh();
}

void CBrowserMenuItem::SetText(std::uint32_t stringId) { SetText(LoadText(stringId)); }

void CBrowserMenuItem::SetTextFormat(unsigned format) {
  if (format == m_format) return;
  m_format = format;
  m_measured = false;
}

void CBrowserMenuItem::ShowBitmap(int id) {
  if (m_imageId == id && m_contentKind == 2) return;
  m_imageId = id;
  m_contentKind = 2;
  Refresh();
}

void CBrowserMenuItem::ShowIcon(int id) {
  if (m_imageId == id && m_contentKind == 1) return;
  m_imageId = id;
  m_contentKind = 1;
  Refresh();
}

bool CBrowserMenuItem::LoadBitmapFile(const std::wstring& path) {
  // An id of -1 tells paintEvent to use m_fileBitmap. A missing file leaves the earlier file
  // bitmap in place; one that cannot be decoded replaces it with a null one, which draws nothing.
  m_imageId = -1;
  m_contentKind = 2;
  const QString file = QString::fromStdWString(path);
  if (!QFileInfo::exists(file)) return false;
  QPixmap pixmap;
  pixmap.load(file);
  m_fileBitmap = pixmap;
  return !pixmap.isNull();
}

void CBrowserMenuItem::Refresh() {
  ++m_refreshes;
  QWidget* parent = parentWidget();
  if (parent == nullptr) {
    update();
    return;
  }
  // The geometry is in the parent's coordinates, and updating the parent reaches the margin
  // outside the label: at x 10 and width 100, the area starts at 5 and is 110 wide.
  const QRect area = geometry().adjusted(-5, 0, 5, 0);
  parent->update(area);
}

void CBrowserMenuItem::Measure() {
  // Does nothing before the font exists, leaving m_measured false so that a later call tries
  // again.
  if (m_measured || !m_fontMade) return;
  const QFontMetrics metrics(m_font);
  // The width is that of the text on one line, joiners included, to match what paintEvent draws.
  const int w = metrics.horizontalAdvance(Drawn(m_text));
  const int h = m_text.empty() ? 0 : metrics.height();
  m_box = MeasureLabelBox(m_format, width(), 0, w, h);
  if (m_text.empty()) m_box = TextBox_t{};
  m_measured = true;
}

std::vector<std::wstring> CBrowserMenuItem::DrawnLines() {
  if (!m_fontMade) MakeFont();
  QTextLayout layout(Drawn(m_text), m_font);
  QTextOption option;
  option.setWrapMode((m_format & DT_WORDBREAK) != 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  std::vector<std::wstring> lines;
  const QString drawn = layout.text();
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the next createLine, since it decides where this line ends and
    // the next begins.
    line.setLineWidth(width());
    std::wstring text = drawn.mid(line.textStart(), line.textLength()).toStdWString();
    // Takes the joiners out again, so callers can compare the lines with the text they set.
    std::erase(text, wchar_t{0x2060});
    lines.push_back(text);
  }
  layout.endLayout();
  return lines;
}

bool CBrowserMenuItem::HitTest(int x, int y) {
  Measure();
  return m_measured && LabelHit(m_box, x, y);
}

bool CBrowserMenuItem::IsCursorOverText() {
  const QPoint p = mapFromGlobal(QCursor::pos());
  return HitTest(p.x(), p.y());
}

void CBrowserMenuItem::paintEvent(QPaintEvent*) {
  if (!m_fontMade) MakeFont();
  QPainter painter(this);
  const QRect rc = rect();
  if (m_contentKind == 0) {
    painter.setFont(m_font);
    painter.setPen(ToQColor(TextColour()));
    painter.drawText(rc, QtFlags(m_format), Drawn(m_text));
  } else if (m_contentKind == 1) {
    const QPixmap icon = LoadPicture("ICON", static_cast<std::uint32_t>(m_imageId));
    // Centres an 11 by 12 area whatever the icon's real size: a label 31 wide puts it at x 10.
    if (!icon.isNull()) painter.drawPixmap(rc.left() + (rc.width() - 11) / 2, rc.top() + (rc.height() - 12) / 2, icon);
  } else {
    const QPixmap bitmap =
        m_imageId < 0 ? m_fileBitmap : LoadPicture("BITMAP", static_cast<std::uint32_t>(m_imageId));
    if (!bitmap.isNull()) {
      // A bitmap larger than the label gets a negative offset and is cut evenly: 140 in 100 starts
      // at -20.
      painter.drawPixmap(rc.left() + (rc.width() - bitmap.width()) / 2, rc.top() + (rc.height() - bitmap.height()) / 2,
                         bitmap);
    }
  }
}

// ---- the check box ----

CBrowserCheckbox::CBrowserCheckbox(QWidget* parent, int id, const std::wstring& text)
    : CSkinTextControl(parent, id, text, 4) {}

void CBrowserCheckbox::SetText(const std::wstring& text) {
  if (text == m_text) return;
  m_text = text;
  m_measured = false;
  Refresh();
}

void CBrowserCheckbox::SetText(std::uint32_t stringId) { SetText(LoadText(stringId)); }

void CBrowserCheckbox::Refresh() {
  ++m_refreshes;
  update();
  if (QWidget* parent = parentWidget()) parent->update(geometry());
}

void CBrowserCheckbox::SetCheck(int state) {
  m_check = state;
  update();
}

bool CBrowserCheckbox::HitTest(int x, int y) {
  if (!m_measured && m_fontMade) {
    const QFontMetrics metrics(m_font);
    // Measured without joiners, because this control paints its text without them.
    m_textWidth = metrics.horizontalAdvance(QString::fromStdWString(m_text));
    m_textHeight = m_text.empty() ? 0 : metrics.height();
    m_measured = true;
  }
  return m_measured && CheckboxHit(m_textWidth, m_textHeight, x, y);
}

void CBrowserCheckbox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    // Toggles before the base handler calls onClick, so the callback reads the new state. Only 1
    // turns to 0; an indeterminate 2 becomes 1.
    SetCheck(m_check == 1 ? 0 : 1);
  }
  CSkinTextControl::mouseReleaseEvent(event);
}

void CBrowserCheckbox::paintEvent(QPaintEvent*) {
  if (!m_fontMade) MakeFont();
  QPainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  // The box shrinks with a low control: at height 10 it is 13 by 10. The text starts at 20, which
  // leaves a gap of 7.
  option.rect = QRect(0, 0, 13, qMin(13, height()));
  option.state |= m_check != 0 ? QStyle::State_On : QStyle::State_Off;
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
  painter.setFont(m_font);
  painter.setPen(ToQColor(TextColour()));
  painter.drawText(rect().adjusted(20, 0, 0, 0), QtFlags(m_format), QString::fromStdWString(m_text));
}

void CBrowserCheckbox::CopyParentBackground(QPainter& painter) {
  if (m_parentCopy.isNull()) {
    // The window's own drawing only, without the controls on it.
    QWidget* top = window();
    // The area is in the top-level window's coordinates, while render places its corner at the
    // pixmap's origin: a control at (40, 60) gets the pixels from there at (0, 0).
    const QRect area(mapTo(top, QPoint(0, 0)), size());
    m_parentCopy = QPixmap(size());
    m_parentCopy.fill(Qt::transparent);
    top->render(&m_parentCopy, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
  }
  painter.drawPixmap(0, 0, m_parentCopy);
}

}  // namespace setup

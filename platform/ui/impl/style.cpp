// The desktop's own widget style, with one addition: a push button that has
// the keyboard focus draws a focus frame inside. The default button already
// wears the highlighted outline that other buttons get only with the focus,
// so without the frame Tab onto it shows nothing.
#include "internal.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

namespace ui::detail {

namespace {

class FocusFrameStyle_t : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus)) return;
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button == nullptr || (button->features & QStyleOptionButton::Flat)) return;
    QStyleOptionFocusRect frame;
    frame.QStyleOption::operator=(*button);
    // Inside the bevel, around the label: as wide as the button allows.
    const int margin = pixelMetric(PM_DefaultFrameWidth, option, widget) + 2;
    frame.rect = option->rect.adjusted(margin, margin, -margin, -margin);
    frame.backgroundColor = option->palette.button().color();
    // The base style decides when a focus frame shows (in most, once the
    // keyboard has moved the focus).
    drawPrimitive(PE_FrameFocusRect, &frame, painter, widget);
  }
};

}  // namespace

void InstallFocusFrames() {
  QStyle* current = QApplication::style();
  if (current == nullptr || qobject_cast<QProxyStyle*>(current) != nullptr) return;
  QStyle* base = QStyleFactory::create(current->name());
  if (base == nullptr) return;  // a style only the platform knows: left as it is
  QApplication::setStyle(new FocusFrameStyle_t(base));
}

}  // namespace ui::detail

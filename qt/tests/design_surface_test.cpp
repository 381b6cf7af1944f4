// The design surface as Designer shows it, grabbed to an image, and the size the control
// allows.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPalette>

#include "qt/tests/widget_fixture.h"

namespace plx {
namespace {

struct Surface : ::testing::Test, test::OnAForm {
  Surface() {
    widget->setDesignMode(true);
    form.resize(1000, 1000);
    form.show();
  }

  // Pixels of `twips`, across and down, at the widget's DPI.
  int x(double twips) const {
    return static_cast<int>(std::floor(twips * widget->logicalDpiX() / 1440 + 1e-6));
  }
  int y(double twips) const {
    return static_cast<int>(std::floor(twips * widget->logicalDpiY() / 1440 + 1e-6));
  }
  QSize pixels(double width, double height) const { return QSize(x(width), y(height)); }

  QColor colour(QPalette::ColorRole role) const { return widget->palette().color(role); }
  // How many pixels of `image` in `area` have the colour `c`.
  static int count(const QImage& image, const QRect& area, const QColor& c) {
    int n = 0;
    const QRect inside = area.intersected(image.rect());
    for (int row = inside.top(); row <= inside.bottom(); ++row) {
      for (int col = inside.left(); col <= inside.right(); ++col) {
        if (image.pixelColor(col, row) == c) ++n;
      }
    }
    return n;
  }
  static int size(const QRect& area, const QImage& image) {
    const QRect inside = area.intersected(image.rect());
    return inside.width() * inside.height();
  }
  // The box of a label, in pixels, from its twips.
  QRect box(double left, double top, double width, double height) const {
    return QRect(QPoint(x(left), y(top)), QPoint(x(left + width) - 1, y(top + height) - 1));
  }
};

TEST_F(Surface, ANewPlacementGetsTheDesignSizeCutToTheLimit) {
  EXPECT_EQ(widget->size(), pixels(4215, 6120));
  EXPECT_EQ(widget->sizeHint(), pixels(4215, 6120));
}

TEST_F(Surface, EveryResizeKeepsTheLimitEachDimensionOnItsOwn) {
  const struct Case {
    double width, height, want_width, want_height;
  } kCases[] = {
      {5000, 7000, 4215, 6315}, {4215, 6315, 4215, 6315}, {4000, 8000, 4000, 6315},
      {6000, 3000, 4215, 3000}, {100, 100, 100, 100},     {0, 0, 0, 0},
      {4800, 6120, 4215, 6120},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    widget->resize(pixels(c.width, c.height));
    EXPECT_EQ(widget->size(), pixels(c.want_width, c.want_height));
  }
}

TEST_F(Surface, TheTitleBarHasTheHighlightAndYellowAndTheLabelsStandWhereTheDesignPutsThem) {
  const QImage image = widget->grab().toImage();
  ASSERT_EQ(image.size(), pixels(4215, 6120));
  const QColor surface = colour(QPalette::Window);
  const QColor text = colour(QPalette::ButtonText);
  // Label1: 360, 0, 4215 x 615, on the highlight in yellow; to its left only the surface.
  const QRect title = box(360, 0, 4215, 615);
  EXPECT_GT(count(image, title, colour(QPalette::Highlight)), size(title, image) / 2);
  EXPECT_GT(count(image, title, QColor(255, 255, 0)), 20);
  const QRect left_of_title = box(0, 0, 360, 600);
  EXPECT_EQ(count(image, left_of_title, surface), size(left_of_title, image));
  // Label2 to Label4 in the host label's colours, each with its text from its top left.
  const QRect labels[] = {box(240, 600, 4455, 1695), box(240, 2280, 4335, 2295),
                          box(240, 4680, 4215, 1335)};
  for (const QRect& label : labels) {
    SCOPED_TRACE(label.top());
    const int line = QFontMetrics(widget->font()).height();
    const QRect first_line(label.left(), label.top(), 4 * line, line);
    EXPECT_GT(count(image, first_line, text), 0) << "the caption starts at the top left";
    EXPECT_EQ(count(image, label, text) + count(image, label, surface) > size(label, image) / 2,
              true);
  }
  // Between and beside the boxes nothing but the surface: the captions stay inside them.
  const QRect gaps[] = {box(0, 615, 240, 6120 - 615), box(240, 4575, 4215, 4680 - 4575)};
  for (const QRect& gap : gaps) {
    EXPECT_EQ(count(image, gap, surface), size(gap, image)) << gap.top();
  }
}

TEST_F(Surface, ASystemColourShowsAsThePalettesColour) {
  QPalette green = widget->palette();
  green.setColor(QPalette::Highlight, QColor(0, 160, 0));
  widget->setPalette(green);
  const QImage image = widget->grab().toImage();
  const QRect title = box(360, 0, 4215, 615);
  EXPECT_GT(count(image, title, QColor(0, 160, 0)), size(title, image) / 2);
}

TEST_F(Surface, NothingIsDrawnPastTheLimitAfterAResizeBeyondIt) {
  QPalette magenta = form.palette();
  magenta.setColor(QPalette::Window, Qt::magenta);
  form.setPalette(magenta);
  form.setAutoFillBackground(true);
  widget->setPalette(QApplication::palette());
  widget->resize(pixels(9000, 9000));
  ASSERT_EQ(widget->size(), pixels(4215, 6315));
  const QImage whole = form.grab().toImage();
  // Label2 and Label3 reach past the right edge, every label past 4215 twips: the form shows
  // there, and below the bottom edge too.
  const QRect right_of(x(4215), 0, 40, y(6315));
  const QRect below(0, y(6315), x(4215), 40);
  EXPECT_EQ(count(whole, right_of, Qt::magenta), size(right_of, whole));
  EXPECT_EQ(count(whole, below, Qt::magenta), size(below, whole));
  EXPECT_EQ(widget->grab().size(), pixels(4215, 6315));
}

TEST_F(Surface, TheStandardPropertiesChangeNothingOnTheSurface) {
  const QImage before = widget->grab().toImage();
  widget->set_BackColor(0x000000FF);
  widget->set_ForeColor(0x00FF0000);
  widget->set_Font(QFont("DejaVu Serif", 30));
  widget->set_BackStyle(1);
  widget->set_BorderStyle(1);
  widget->set_Enabled(true);
  EXPECT_EQ(widget->grab().toImage(), before);
}

}  // namespace
}  // namespace plx

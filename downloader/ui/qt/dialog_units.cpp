/*
 * Implements the dialog-unit arithmetic declared in the header, with no Qt in it. MulDiv carries
 * the rounding for every conversion from units to pixels; RowRoom and WidenToFit together let a
 * static label grow past its template width without overlapping controls in its row; DropDownItems
 * splits a combo's template height into the closed control and its list.
 */
#include "downloader/ui/qt/dialog_units.h"

#include <algorithm>

namespace dravik {

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return 0;
  const int64_t product = static_cast<int64_t>(number) * numerator;
  // Adding half the divisor's magnitude before the division rounds halves away from zero: 3 * 7 /
  // 4 is 21 + 2 = 23, divided by 4 gives 5, and -3 * 7 / 4 gives -5.
  const int64_t half = (denominator < 0 ? -denominator : denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const int64_t magnitude = (product < 0 ? -product : product) + half;
  const int64_t quotient = magnitude / (denominator < 0 ? -denominator : denominator);
  return static_cast<int>(negative ? -quotient : quotient);
}

int AverageCharWidth(int advanceOfAllLetters) {
  // For letters totalling 338 pixels, 338 / 26 is 13 (twice the average 6.5), plus 1 is 14, halved
  // is 7.
  return (advanceOfAllLetters / 26 + 1) / 2;
}

int HorizontalPixels(int units, DialogBaseUnits base) {
  // With base.x 7, 10 units give 70 / 4 = 17.5, rounded to 18 pixels.
  return MulDiv(units, base.x, 4);
}

int VerticalPixels(int units, DialogBaseUnits base) {
  return MulDiv(units, base.y, 8);
}

PixelRect ToPixels(const DialogRect& rect, DialogBaseUnits base) {
  return {HorizontalPixels(rect.x, base), VerticalPixels(rect.y, base),
          HorizontalPixels(rect.w, base), VerticalPixels(rect.h, base)};
}

PixelSpan RowRoom(const PixelRect& rect, const std::vector<PixelRect>& others, int gap,
                  int clientWidth) {
  PixelSpan room{0, clientWidth};
  for (const PixelRect& other : others) {
    // The rows overlap when their vertical half-open ranges intersect; controls that overlap the
    // static horizontally narrow neither side.
    const bool sameRow = other.y < rect.y + rect.h && rect.y < other.y + other.h;
    if (!sameRow || other.w <= 0 || other.h <= 0) continue;
    if (other.x + other.w <= rect.x) room.left = std::max(room.left, other.x + other.w + gap);
    if (other.x >= rect.x + rect.w) room.right = std::min(room.right, other.x - gap);
  }
  room.left = std::clamp(room.left, 0, clientWidth);
  // Clamping keeps 0 <= left <= right <= clientWidth even when neighbours crowd the span shut.
  room.right = std::clamp(room.right, room.left, clientWidth);
  return room;
}

PixelRect WidenToFit(PixelRect rect, int textWidth, TextAlignment alignment, PixelSpan room,
                     int clientWidth) {
  if (textWidth <= rect.w) return rect;
  int x = rect.x;
  // A right-aligned rectangle at x 100, width 20, with a 30-pixel text starts at 90, growing left;
  // a centred one starts at 95.
  if (alignment == TextAlignment::Right) x = rect.x + rect.w - textWidth;
  if (alignment == TextAlignment::Centre) x = rect.x - (textWidth - rect.w) / 2;
  // A text wider than its row's room falls back to the whole client area, so it is never cut to
  // fit the neighbours.
  if (textWidth > room.right - room.left) room = {0, clientWidth};
  const int width = std::min(textWidth, room.right - room.left);
  // width never exceeds the span, so the clamp's upper bound is never below room.left.
  x = std::clamp(x, room.left, room.right - width);
  return {x, rect.y, width, rect.h};
}

int DropDownItems(int templatePixels, int controlPixels, int itemPixels) {
  if (itemPixels <= 0) return 1;
  // A 100-pixel template, a 24-pixel closed combo and 16-pixel items give 76 / 16 = 4 items.
  const int items = (templatePixels - controlPixels) / itemPixels;
  return items < 1 ? 1 : items;
}

}  // namespace dravik

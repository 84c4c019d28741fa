// The cell tip's line breaks, size and placement.
#include "ui/logic/tip_layout.h"

#include <cstring>

#include "text/text.h"

namespace {

// The full-width space of the code page.
const char* fullWidthSpace(CodePage cp) { return cp == CODEPAGE_SJIS ? "\x81\x40" : "\xE3\x80\x80"; }

}  // namespace

TipText layoutTipText(const char* text, int maxLineWidth, CharExtent extent, void* context, CodePage cp) {
  TipText tip{std::string(), 0, 0};
  int atWidth = 0, atHeight = 0;
  extent(context, "@", 1, &atWidth, &atHeight);
  int lineWidth = 0, lineHeight = 0, widest = 0;
  size_t lineChars = 0;
  auto endLine = [&]() {
    tip.height += lineChars ? lineHeight : atHeight;
    if (lineWidth > widest) widest = lineWidth;
    lineWidth = lineHeight = 0;
    lineChars = 0;
  };
  for (const char* p = text; *p;) {
    if (p[0] == '\r' && p[1] == '\n') {
      tip.lines += "\r\n";
      endLine();
      p += 2;
      continue;
    }
    const size_t length = charLength(p, cp);
    int w = 0, h = 0;
    extent(context, p, length, &w, &h);
    if (lineChars > 0 && lineWidth + w > maxLineWidth) {
      tip.lines += "\r\n";
      endLine();
    }
    tip.lines.append(p, length);
    lineWidth += w;
    if (h > lineHeight) lineHeight = h;
    ++lineChars;
    p += length;
  }
  endLine();
  tip.width = widest + atWidth;
  return tip;
}

TipPlace placeTip(int left, int top, int width, int height, int desktopRight, int desktopBottom, int px, int py) {
  const int outerWidth = width + 4, outerHeight = height + 4;
  if (left + outerWidth > desktopRight) left = desktopRight - outerWidth;
  if (top + outerHeight > desktopBottom) top = desktopBottom - outerHeight;
  if (px < left || px > left + outerWidth || py < top || py > top + outerHeight) return TipPlace{left, top};
  // Sideways: to the right of the pointer when there is no room on its left, or when that
  // fits and the pointer is in the tip's left half; else to its left.
  int sideLeft;
  if (px - outerWidth - 1 < 0 || (px + outerWidth <= desktopRight && outerWidth / 2 > px - left))
    sideLeft = px + 1;
  else
    sideLeft = px - width - 5;
  const int sideMove = sideLeft > left ? sideLeft - left : left - sideLeft;
  const int upTop = py - height - 5;
  const int upMove = top - upTop;
  if (upTop >= 0 && upMove <= sideMove) return TipPlace{left, upTop};
  return TipPlace{sideLeft, top};
}

std::string trimFullWidthSpaces(const char* text, CodePage cp) {
  const char* space = fullWidthSpace(cp);
  const size_t spaceLength = std::strlen(space);
  std::string out;
  size_t pendingSpaces = 0;  // full-width spaces seen but not yet written
  auto flush = [&]() {
    for (; pendingSpaces; --pendingSpaces) out += space;
  };
  for (const char* p = text; *p;) {
    const size_t length = charLength(p, cp);
    if (length == spaceLength && std::memcmp(p, space, length) == 0) {
      ++pendingSpaces;
    } else {
      if (*p == '\r') pendingSpaces = 0;
      flush();
      out.append(p, length);
    }
    p += length;
  }
  return out;
}

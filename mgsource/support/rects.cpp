/*
 * Moves, scales, combines and tests 16-bit points and rectangles, keeping no state between calls:
 * results go into the caller's records. Coordinates widen to 32 bits for the arithmetic, and
 * computed sides mostly come back through SetRect, which narrows them. Scaling runs from MapRect
 * through MapPt for two opposite corners. Fitting centres with CenterPt and SetRectCentered, while
 * pinning and nudging work out one signed move per axis and hand both to OffsetRect.
 */
#include "support/rects.h"

#include <cmath>
#include <cstring>

namespace {

int16_t W16(int32_t v) { return static_cast<int16_t>(v); }

// Division rounding toward minus infinity.
int32_t FloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of operands with unlike signs is
  // one too high: -1 / 10 gives 0 and becomes -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The offset a - lo scaled from size 'from' to size 'to', truncating; 0 for an empty
// source axis.
int32_t MapOffset(int32_t off, int32_t from, int32_t to) {
  if (from == 0) return 0;
  // The product needs 64 bits: an offset and a size can each reach 65535, and their product
  // exceeds the int32 range.
  return static_cast<int32_t>(static_cast<int64_t>(off) * to / from);
}

// A side computed by FitRect, cut toward zero into the int32 range, at least 2.
int32_t FitSide(long double v) {
  if (!(v > 2.0L)) return 2;  // NaN too
  // Converting a floating value beyond the int32 range is undefined, so the cap has to come before
  // the cast.
  if (v > 2147483647.0L) return 2147483647;
  return static_cast<int32_t>(v);
}

}  // namespace

Point PointFromWord(uint32_t w) {
  Point pt;
  // Copying the bytes avoids aliasing trouble; the word 0x00020001 gives v = 1 and h = 2.
  std::memcpy(&pt, &w, sizeof pt);
  return pt;
}

uint32_t PointToWord(Point pt) {
  uint32_t w;
  std::memcpy(&w, &pt, sizeof w);
  return w;
}

void PtAdd(Point pt, Point* dst) {
  dst->v = W16(dst->v + pt.v);
  dst->h = W16(dst->h + pt.h);
}

void PtSub(Point pt, Point* dst) {
  dst->v = W16(dst->v - pt.v);
  dst->h = W16(dst->h - pt.h);
}

int32_t RoundToMultiple(int32_t a, int32_t step) {
  if (step == 0) return a;
  // Half a step is added away from zero before the truncating division. With step 4, 6 becomes 8 /
  // 4 = 2 and answers 8, and -6 answers -8. The 64-bit sum cannot overflow near the int32 limits.
  int64_t s = a >= 0 ? step / 2 : -(step / 2);
  return static_cast<int32_t>(step * ((a + s) / step));
}

Point PtToCell(Point pt, const Rect* r, Point* out) {
  int32_t width = RectWidth(r);
  int32_t height = RectHeight(r);
  Point cell;
  // Flooring keeps cells equally wide across the anchor: with width 10, the point just left of r
  // falls in cell -1, not 0.
  cell.h = W16(width == 0 ? 0 : FloorDiv(pt.h - r->left, width));
  cell.v = W16(height == 0 ? 0 : FloorDiv(pt.v - r->top, height));
  *out = cell;
  return cell;
}

void SetRect(Rect* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  r->top = W16(top);
  r->left = W16(left);
  r->bottom = W16(bottom);
  r->right = W16(right);
}

void SetRectCentered(Rect* r, int32_t h, int32_t v, int32_t width, int32_t height) {
  // The far sides are derived from left and top, so an odd size survives the halving: width 5
  // around h = 0 gives -2 to 3.
  int32_t left = h - (width >> 1);
  int32_t top = v - (height >> 1);
  SetRect(r, left, top, left + width, top + height);
}

int32_t RectHeight(const Rect* r) { return r->bottom - r->top; }
int32_t RectWidth(const Rect* r) { return r->right - r->left; }

void MapPt(Point* pt, const Rect* from, const Rect* to) {
  // MapRect relies on this check: with either rectangle null, both its corners come back
  // unchanged.
  if (from == nullptr || to == nullptr) return;
  pt->v = W16(to->top + MapOffset(pt->v - from->top, RectHeight(from), RectHeight(to)));
  pt->h = W16(to->left + MapOffset(pt->h - from->left, RectWidth(from), RectWidth(to)));
}

int32_t CommonCorner(const Rect* a, const Rect* b) {
  if (a == nullptr || b == nullptr) return 0;
  // The order decides when several corners match: equal rectangles or a shared top or left edge
  // answer 1, a shared bottom edge 4, a shared right edge 3.
  if (a->top == b->top && a->left == b->left) return 1;
  if (a->bottom == b->bottom && a->left == b->left) return 4;
  if (a->bottom == b->bottom && a->right == b->right) return 3;
  if (a->top == b->top && a->right == b->right) return 2;
  return 0;
}

void MapRect(Rect* r, const Rect* from, const Rect* to) {
  // The old size must be taken before the corners are overwritten, as the checks at the end depend
  // on it. Scaling 100 high to 10 high sends top 55 and bottom 56 both to 5, and bottom then
  // becomes 6.
  int32_t oldHeight = RectHeight(r);
  int32_t oldWidth = RectWidth(r);
  Point topLeft = {r->top, r->left};
  Point botRight = {r->bottom, r->right};
  MapPt(&topLeft, from, to);
  MapPt(&botRight, from, to);
  r->top = topLeft.v;
  r->left = topLeft.h;
  r->bottom = botRight.v;
  r->right = botRight.h;
  // A side keeps being zero or nonzero as it was, so a thin line stays visible.
  if (oldHeight != 0 && RectHeight(r) == 0) r->bottom = W16(r->bottom + 1);
  if (oldHeight == 0 && RectHeight(r) != 0) r->bottom = r->top;
  if (oldWidth != 0 && RectWidth(r) == 0) r->right = W16(r->right + 1);
  if (oldWidth == 0 && RectWidth(r) != 0) r->right = r->left;
}

void InsetRect(Rect* r, int32_t dh, int32_t dv) {
  // The arguments are evaluated before SetRect writes anything, so r can be both source and
  // target. Negative amounts grow the rectangle.
  SetRect(r, r->left + dh, r->top + dv, r->right - dh, r->bottom - dv);
}

void OffsetRect(Rect* r, int32_t dh, int32_t dv) {
  SetRect(r, r->left + dh, r->top + dv, r->right + dh, r->bottom + dv);
}

int32_t SectRect(const Rect* a, const Rect* b, Rect* dst) {
  // Built in a local record because dst may be a or b. Rectangles that merely share an edge give
  // an empty result.
  Rect s;
  s.top = a->top > b->top ? a->top : b->top;
  s.left = a->left > b->left ? a->left : b->left;
  s.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
  s.right = a->right < b->right ? a->right : b->right;
  int32_t nonEmpty = EmptyRect(&s) ? 0 : 1;
  if (!nonEmpty) s = Rect{0, 0, 0, 0};
  if (dst != nullptr) *dst = s;
  return nonEmpty;
}

int32_t ClearRect(Rect* r) {
  *r = Rect{0, 0, 0, 0};
  return 0;
}

int32_t EqualRect(const Rect* a, const Rect* b) {
  // Compares coordinates only, so two empty rectangles at different places are unequal.
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}

int32_t EmptyRect(const Rect* r) { return r->bottom <= r->top || r->right <= r->left; }

void CenterPt(const Rect* r, Point* out) {
  // The shift rounds toward minus infinity: sides -3 and 0 give -2.
  out->v = W16((r->top + r->bottom) >> 1);
  out->h = W16((r->left + r->right) >> 1);
}

void MoveRectLike(const Rect* a, const Rect* b, Rect* r) {
  SetRect(r, r->left + (b->left - a->left), r->top + (b->top - a->top),
          r->right + (b->right - a->right), r->bottom + (b->bottom - a->bottom));
}

void FitRect(const Rect* src, const Rect* dst, Rect* out) {
  int32_t w = RectWidth(src);
  int32_t h = RectHeight(src);
  Point c;
  CenterPt(dst, &c);
  // This writes out before dst is measured, so out must not be the same record as dst. When src is
  // no larger on either axis, this is already the result.
  SetRectCentered(out, c.h, c.v, w, h);
  int32_t dw = w - RectWidth(dst);
  int32_t dh = h - RectHeight(dst);
  if (dw <= 0 && dh <= 0) return;
  // A zero src width makes x infinite or NaN; FitSide turns what follows into a usable side.
  long double x = static_cast<long double>(h) / w;
  // The axis with the larger excess takes dst's size and the other shrinks in proportion. For 200
  // x 100 into 50 x 50, dw = 150, dh = 50 and x = 0.5, giving w = 50 and h = 100 - 75 = 25.
  if (dw > dh) {
    w = RectWidth(dst);
    h = FitSide(h - dw * x);
  } else {
    h = RectHeight(dst);
    w = FitSide(w - dh / x);
  }
  // FitSide bounds just the computed side; the one copied from dst may still be below 2.
  if (w < 2) w = 2;
  if (h < 2) h = 2;
  SetRectCentered(out, c.h, c.v, w, h);
}

int32_t PtInRect(Point pt, const Rect* r) {
  return pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}

int32_t RectInRect(const Rect* a, const Rect* b) {
  return a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom;
}

Point PinPt(Point pt, const Rect* r, Point* out) {
  if (pt.h < r->left) {
    pt.h = r->left;
  } else if (pt.h >= r->right) {
    // The right side is exclusive, so the last column inside is right - 1.
    pt.h = W16(r->right - 1);
  }
  if (pt.v < r->top) {
    pt.v = r->top;
  } else if (pt.v >= r->bottom) {
    pt.v = W16(r->bottom - 1);
  }
  *out = pt;
  return pt;
}

void PtsToRect(Point pt1, Point pt2, Rect* r) {
  // The larger coordinates become the exclusive sides, so points sharing a coordinate give an
  // empty rectangle.
  r->left = pt1.h < pt2.h ? pt1.h : pt2.h;
  r->right = pt1.h < pt2.h ? pt2.h : pt1.h;
  r->top = pt1.v < pt2.v ? pt1.v : pt2.v;
  r->bottom = pt1.v < pt2.v ? pt2.v : pt1.v;
}

void ExtendRectToPt(Point pt, Rect* r) {
  if (pt.h < r->left) {
    r->left = pt.h;
  } else if (pt.h > r->right) {
    r->right = pt.h;
  }
  if (pt.v < r->top) {
    r->top = pt.v;
  } else if (pt.v > r->bottom) {
    r->bottom = pt.v;
  }
}

void UnionRect(const Rect* a, Rect* dst) {
  if (EmptyRect(dst)) {
    *dst = *a;
  } else if (!EmptyRect(a)) {
    // Empty rectangles are left out because their coordinates would still stretch dst; an all-zero
    // one would pull it to the origin.
    if (a->top < dst->top) dst->top = a->top;
    if (a->left < dst->left) dst->left = a->left;
    if (a->bottom > dst->bottom) dst->bottom = a->bottom;
    if (a->right > dst->right) dst->right = a->right;
  }
}

namespace {

// The move that keeps [lo, hi) inside [blo, bhi): toward the low edge first.
int32_t PinMove(int32_t lo, int32_t hi, int32_t blo, int32_t bhi) {
  // When the range is longer than the bounds, one call aligns a single edge: -5 to 25 in 0 to 10
  // moves by 5 and still ends at 30.
  if (lo < blo) return blo - lo;
  if (hi > bhi) return bhi - hi;
  return 0;
}

// The signed move that makes [lo, hi) touch the nearer edge of [blo, bhi).
int32_t NudgeMove(int32_t lo, int32_t hi, int32_t blo, int32_t bhi) {
  int32_t gapLow = lo - blo;
  int32_t gapHigh = bhi - hi;
  // NudgeRect calls this once PinMove has answered 0 on both axes, so neither gap is negative.
  // Equal gaps choose the high edge. In 0 to 100, the range 10 to 30 has gaps 10 and 70 and moves
  // by -10.
  return gapLow < gapHigh ? -gapLow : gapHigh;
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

void PinRect(const Rect* bounds, Rect* r) {
  OffsetRect(r, PinMove(r->left, r->right, bounds->left, bounds->right),
             PinMove(r->top, r->bottom, bounds->top, bounds->bottom));
}

void NudgeRect(const Rect* bounds, Rect* r) {
  int32_t dh = PinMove(r->left, r->right, bounds->left, bounds->right);
  int32_t dv = PinMove(r->top, r->bottom, bounds->top, bounds->bottom);
  if (dh != 0 || dv != 0) return OffsetRect(r, dh, dv);
  dh = NudgeMove(r->left, r->right, bounds->left, bounds->right);
  dv = NudgeMove(r->top, r->bottom, bounds->top, bounds->bottom);
  // A rectangle already touching an edge has a move of 0 on that axis, which wins here and leaves
  // it in place.
  if (Abs(dh) <= Abs(dv)) {
    OffsetRect(r, dh, 0);
  } else {
    OffsetRect(r, 0, dv);
  }
}

void CenterRectAtOrigin(Rect* r) {
  // Differs from CenterPt only for inverted sides: top 0 and bottom -3 give -1 here but -2 there.
  int32_t cv = r->top + (r->bottom - r->top) / 2;
  int32_t ch = r->left + (r->right - r->left) / 2;
  OffsetRect(r, -ch, -cv);
}

int32_t PtRectDistance(Point pt, const Rect* r) {
  // The added 1 measures to the last column inside, right - 1: with right = 10, h = 12 is 3 away.
  int32_t dh = pt.h >= r->right ? pt.h - r->right + 1 : pt.h < r->left ? r->left - pt.h : 0;
  int32_t dv = pt.v >= r->bottom ? pt.v - r->bottom + 1 : pt.v < r->top ? r->top - pt.v : 0;
  return dh + dv;
}

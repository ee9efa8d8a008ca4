// Tests of points and rectangles.
#include "support/rects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the edges as top, left, bottom, right, while SetRect takes left, top, right, bottom. The
// casts are needed because brace initialization rejects narrowing from int.
Rect R(int t, int l, int b, int r) {
  return Rect{static_cast<int16_t>(t), static_cast<int16_t>(l), static_cast<int16_t>(b),
              static_cast<int16_t>(r)};
}
Point P(int v, int h) { return Point{static_cast<int16_t>(v), static_cast<int16_t>(h)}; }

std::string S(const Rect& r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) +
         "," + std::to_string(r.right);
}
std::string S(const Point& p) { return std::to_string(p.v) + "," + std::to_string(p.h); }

TEST(PointTest, WordAndArithmetic) {
  Point p = PointFromWord(0x00050007u);  // h 5 in the high half, v 7 in the low
  EXPECT_EQ(S(p), "7,5");
  EXPECT_EQ(PointToWord(p), 0x00050007u);
  Point q = P(32767, -1);
  PtAdd(P(1, 2), &q);
  EXPECT_EQ(S(q), "-32768,1");  // wraps in 16 bits
  // -32768 - 1 wraps back to 32767, so subtracting undoes the addition even across the overflow.
  PtSub(P(1, 2), &q);
  EXPECT_EQ(S(q), "32767,-1");
}

TEST(RectTest, Operations) {
  // Halves round away from zero, and a step of 0 hands the value back. INT32_MIN with step -1 is
  // included because that plain division overflows.
  struct {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"RoundToMultiple 15", std::to_string(RoundToMultiple(15, 10)), "20"},
      {"RoundToMultiple -15", std::to_string(RoundToMultiple(-15, 10)), "-20"},
      {"RoundToMultiple 14", std::to_string(RoundToMultiple(14, 10)), "10"},
      {"RoundToMultiple -14", std::to_string(RoundToMultiple(-14, 10)), "-10"},
      {"RoundToMultiple step 0", std::to_string(RoundToMultiple(14, 0)), "14"},
      {"RoundToMultiple extreme", std::to_string(RoundToMultiple(INT32_MIN, -1)), "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  const Rect r10 = R(0, 0, 10, 10);
  Point out;
  // Cells are found by rounding down; truncating -1 / 10 would give cell 0 instead of -1.
  EXPECT_EQ(S(PtToCell(P(-1, -1), &r10, &out)), "-1,-1");
  EXPECT_EQ(S(out), "-1,-1");
  EXPECT_EQ(S(PtToCell(P(10, 25), &r10, &out)), "1,2");
  const Rect flat = R(5, 5, 5, 15);
  EXPECT_EQ(S(PtToCell(P(100, 30), &flat, &out)), "0,2");  // no height: cell 0

  Rect r;
  SetRect(&r, 1, 2, 3, 4);  // left, top, right, bottom
  EXPECT_EQ(S(r), "2,1,4,3");
  // The centre comes as h, v and the size as width, height. Halves are rounded down: left is 10 -
  // 2 = 8 and top is 20 - 3 = 17.
  SetRectCentered(&r, 10, 20, 5, 7);
  EXPECT_EQ(S(r), "17,8,24,13");
  SetRectCentered(&r, 0, 0, -3, 0);  // arithmetic shift of a negative width
  EXPECT_EQ(S(r), "0,2,0,-1");
  EXPECT_EQ(RectHeight(&r10), 10);
  EXPECT_EQ(RectWidth(&flat), 10);

  Point m = P(5, 5);
  const Rect to = R(100, 200, 120, 300);
  // Offsets scale with the sides: v is 100 + 5 * 20 / 10 = 110 and h is 200 + 5 * 100 / 10 = 250.
  // A null rectangle leaves the point as it is.
  MapPt(&m, &r10, &to);
  EXPECT_EQ(S(m), "110,250");
  MapPt(&m, &r10, nullptr);
  EXPECT_EQ(S(m), "110,250");
  m = P(3, 3);
  MapPt(&m, &flat, &to);  // from has no height: v maps to the top edge
  EXPECT_EQ(S(m), "100,180");

  // The answers number the corners clockwise from 1 at top left, and 0 means no shared corner.
  // Identical rectangles share all four, and the top left one is reported.
  EXPECT_EQ(CommonCorner(&r10, &r10), 1);
  Rect bl = R(5, 0, 10, 3), br = R(5, 7, 10, 10), tr = R(0, 7, 3, 10), none = R(1, 1, 2, 2);
  EXPECT_EQ(CommonCorner(&r10, &bl), 4);
  EXPECT_EQ(CommonCorner(&r10, &br), 3);
  EXPECT_EQ(CommonCorner(&r10, &tr), 2);
  EXPECT_EQ(CommonCorner(&r10, &none), 0);
  EXPECT_EQ(CommonCorner(&r10, nullptr), 0);

  r = R(0, 0, 1, 1);
  const Rect big = R(0, 0, 100, 100);
  MapRect(&r, &big, &r10);  // collapses to 0 x 0: kept 1 long
  EXPECT_EQ(S(r), "0,0,1,1");
  r = R(0, 0, 0, 50);
  MapRect(&r, &r10, &big);  // zero height stays zero
  EXPECT_EQ(S(r), "0,0,0,500");

  r = r10;
  InsetRect(&r, 2, 3);
  EXPECT_EQ(S(r), "3,2,7,8");
  OffsetRect(&r, -2, 5);
  EXPECT_EQ(S(r), "8,0,12,6");

  Rect a = r10, b = R(5, 5, 20, 20), d;
  EXPECT_EQ(SectRect(&a, &b, &d), 1);
  EXPECT_EQ(S(d), "5,5,10,10");
  // b starts on the row where a ends. The bottom edge lies outside, so nothing is shared and the
  // result is cleared.
  b = R(10, 0, 20, 10);
  EXPECT_EQ(SectRect(&a, &b, &d), 0);
  EXPECT_EQ(S(d), "0,0,0,0");
  b = R(5, 5, 20, 20);
  EXPECT_EQ(SectRect(&a, &b, &a), 1);  // the result may be one of the inputs
  EXPECT_EQ(S(a), "5,5,10,10");
  EXPECT_EQ(SectRect(&a, &b, nullptr), 1);

  r = r10;
  EXPECT_EQ(ClearRect(&r), 0);
  EXPECT_EQ(S(r), "0,0,0,0");
  EXPECT_EQ(EqualRect(&r10, &r10), 1);
  EXPECT_EQ(EqualRect(&r10, &flat), 0);
  EXPECT_EQ(EmptyRect(&flat), 1);
  EXPECT_EQ(EmptyRect(&r10), 0);
  Rect neg = R(-10, -11, -4, -4);
  CenterPt(&neg, &out);
  EXPECT_EQ(S(out), "-7,-8");  // arithmetic shift: rounds down

  r = R(1, 1, 2, 2);
  const Rect from = R(0, 0, 10, 10), moved = R(5, -5, 12, 20);
  // Each edge of r moves as far as the same edge moved between the two rectangles: bottom by 12 -
  // 10 = 2, right by 20 - 10 = 10. The result is not put in order, so top 6 ends up past bottom 4.
  MoveRectLike(&from, &moved, &r);
  EXPECT_EQ(S(r), "6,-4,4,12");

  EXPECT_EQ(PtInRect(P(10, 5), &r10), 0);  // the bottom edge is outside
  EXPECT_EQ(PtInRect(P(9, 0), &r10), 1);
  EXPECT_EQ(RectInRect(&b, &r10), 0);
  Rect inner = R(1, 1, 10, 10);
  EXPECT_EQ(RectInRect(&inner, &r10), 1);
  // Pinning stops at 9, not 10, so that the point passes PtInRect.
  EXPECT_EQ(S(PinPt(P(20, -3), &r10, &out)), "9,0");
  EXPECT_EQ(S(PinPt(P(4, 10), &r10, &out)), "4,9");

  PtsToRect(P(7, 2), P(3, 9), &r);
  EXPECT_EQ(S(r), "3,2,7,9");
  ExtendRectToPt(P(0, 12), &r);
  EXPECT_EQ(S(r), "0,2,7,12");

  const Rect empty = R(5, 5, 5, 5), small = R(1, 1, 2, 2);
  r = small;
  // An empty rectangle adds nothing on either side; otherwise the union would stretch to its
  // position at 5,5.
  UnionRect(&empty, &r);
  EXPECT_EQ(S(r), "1,1,2,2");
  r = empty;
  UnionRect(&small, &r);
  EXPECT_EQ(S(r), "1,1,2,2");
  const Rect far = R(-3, 4, 0, 9);
  UnionRect(&far, &r);
  EXPECT_EQ(S(r), "-3,1,2,9");

  r = R(-5, 95, 5, 105);
  // The rectangle is shifted, not clipped: 5 down and 5 left, keeping its 10 x 10 size.
  PinRect(&big, &r);
  EXPECT_EQ(S(r), "0,90,10,100");
  r = R(-5, 95, 5, 105);
  NudgeRect(&big, &r);  // sticking out: pinned as PinRect
  EXPECT_EQ(S(r), "0,90,10,100");
  r = R(40, 10, 50, 20);
  NudgeRect(&big, &r);  // inside: the nearer edge is left (10) rather than top (40)
  EXPECT_EQ(S(r), "40,0,50,10");
  r = R(3, 40, 13, 50);
  NudgeRect(&big, &r);  // top is nearer
  EXPECT_EQ(S(r), "0,40,10,50");
  r = R(45, 45, 55, 55);
  NudgeRect(&big, &r);  // equal gaps everywhere: horizontal, toward the right
  EXPECT_EQ(S(r), "45,90,55,100");

  r = R(10, 20, 15, 31);
  CenterRectAtOrigin(&r);
  EXPECT_EQ(S(r), "-2,-5,3,6");

  // The distances along both axes are added, each measured to the last coordinate inside: (12 - 9)
  // + 2 = 5.
  EXPECT_EQ(PtRectDistance(P(12, -2), &r10), 5);
  EXPECT_EQ(PtRectDistance(P(5, 5), &r10), 0);
  EXPECT_EQ(PtRectDistance(P(-1, 10), &r10), 2);
}

TEST(FitRectTest, Cases) {
  struct {
    Rect src, dst;
    const char* out;
  } cases[] = {
      {R(0, 0, 100, 200), R(0, 0, 100, 100), "25,0,75,100"},     // 200 x 100 into 100 x 100
      {R(0, 0, 1, 3), R(0, 0, 1, 1), "-1,-1,1,1"},               // 2 x 2, the minimum
      {R(0, 0, 40, 20), R(0, 0, 100, 100), "30,40,70,60"},       // fits: only centred
      {R(0, 0, 300, 100), R(10, 10, 110, 110), "10,44,110,77"},  // taller: height fits
      {R(0, 0, 50, 0), R(0, 0, 10, 10), "0,4,10,6"},             // no width at all
  };
  // The expected strings read top, left, bottom, right. In the first case the scale is one half,
  // so 200 x 100 becomes 100 x 50 and is centred between rows 25 and 75.
  for (const auto& c : cases) {
    Rect out;
    FitRect(&c.src, &c.dst, &out);
    EXPECT_EQ(S(out), c.out) << S(c.src) << " into " << S(c.dst);
  }
}

}  // namespace

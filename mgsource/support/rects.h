// Points and rectangles on a 16-bit integer grid.
//
// Point: v (vertical) then h (horizontal), signed 16-bit. Passed by value it is one
// 32-bit word with v in the low half and h in the high half: the word's memory image is
// the record. Rect: top, left, bottom, right; it covers top <= v < bottom and
// left <= h < right and is empty when bottom <= top or right <= left. Arithmetic is done
// in 32 bits and stored back into the 16-bit fields, wrapping.
#pragma once

#include <cstdint>

struct Point {
  int16_t v;
  int16_t h;
};
static_assert(sizeof(Point) == 4);

struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(Rect) == 8);

// The point of a 32-bit word (v in the low half) and back.
Point PointFromWord(uint32_t w);
uint32_t PointToWord(Point pt);

void PtAdd(Point pt, Point* dst);  // dst += pt
void PtSub(Point pt, Point* dst);  // dst -= pt

// The multiple of step nearest to a, ties away from zero. A step of 0 answers a.
int32_t RoundToMultiple(int32_t a, int32_t step);

// The cell of pt in a grid of cells of r's size anchored at r's top-left corner, with
// division rounding toward minus infinity; stored in out and answered. An axis on which
// r has size 0 gives cell 0.
Point PtToCell(Point pt, const Rect* r, Point* out);

void SetRect(Rect* r, int32_t left, int32_t top, int32_t right, int32_t bottom);
// A width x height rectangle whose top-left is (v - height/2, h - width/2), halves by
// arithmetic shift.
void SetRectCentered(Rect* r, int32_t h, int32_t v, int32_t width, int32_t height);
int32_t RectHeight(const Rect* r);
int32_t RectWidth(const Rect* r);

// Maps pt from the rectangle from to the rectangle to, scaling its offsets (integer
// division truncating). Nothing happens when either rectangle is absent; an axis on
// which from has size 0 maps to to's top (or left) edge.
void MapPt(Point* pt, const Rect* from, const Rect* to);

// 1 when a and b share their top-left corner, else 4 bottom-left, 3 bottom-right,
// 2 top-right, else 0 (also when either is absent).
int32_t CommonCorner(const Rect* a, const Rect* b);

// Maps r's corners with MapPt; a side that collapsed to 0 is kept 1 long, and a side of
// length 0 stays 0.
void MapRect(Rect* r, const Rect* from, const Rect* to);

void InsetRect(Rect* r, int32_t dh, int32_t dv);
void OffsetRect(Rect* r, int32_t dh, int32_t dv);

// dst (which may be absent or the same record as a or b) = the intersection of a and b.
// Answers 1 when it is not empty; else dst is set to all zeros and 0 is answered.
int32_t SectRect(const Rect* a, const Rect* b, Rect* dst);
int32_t ClearRect(Rect* r);  // all sides 0; answers 0
int32_t EqualRect(const Rect* a, const Rect* b);
int32_t EmptyRect(const Rect* r);
// v = (top + bottom) >> 1, h = (left + right) >> 1, stored in out.
void CenterPt(const Rect* r, Point* out);
// Moves each side of r by the amount the same side moved from a to b.
void MoveRectLike(const Rect* a, const Rect* b, Rect* r);

// out = src's size centred in dst, scaled down (keeping src's proportions, in extended
// precision) to fit dst when it is larger on either axis; each side at least 2.
void FitRect(const Rect* src, const Rect* dst, Rect* out);

int32_t PtInRect(Point pt, const Rect* r);
int32_t RectInRect(const Rect* a, const Rect* b);  // 1 when a lies within b
// pt with h clamped to left .. right - 1 and v to top .. bottom - 1 (each only when
// outside); stored in out and answered.
Point PinPt(Point pt, const Rect* r, Point* out);
void PtsToRect(Point pt1, Point pt2, Rect* r);
// Moves the nearer edge of r out to pt on each axis where pt lies outside.
void ExtendRectToPt(Point pt, Rect* r);
// An empty dst becomes a; otherwise dst grows to hold a non-empty a.
void UnionRect(const Rect* a, Rect* dst);
// Moves r so that it does not stick out of bounds on the left (or else the right) and
// the top (or else the bottom).
void PinRect(const Rect* bounds, Rect* r);
// As PinRect; when r was already inside, moves it along the axis with the smaller move
// (horizontal on a tie) to touch the nearer edge of bounds.
void NudgeRect(const Rect* bounds, Rect* r);
// Moves r so that its centre (truncating halves) is (0, 0).
void CenterRectAtOrigin(Rect* r);
// The city-block distance from pt to the nearest cell of r.
int32_t PtRectDistance(Point pt, const Rect* r);

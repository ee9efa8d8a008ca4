/*
 * Hands out the packed argument slots in order, checking that a slot exists and has the wanted
 * kind before its union member is read.
 */
#include "support/fmtargs.h"

#include "support/report.h"

const FmtArg& FmtArgCursor::Next(FmtArg::Kind kind) {
  if (pos_ >= count_) MG_ASSERT("format argument missing");
  const FmtArg& a = args_[pos_];
  if (a.kind != kind) MG_ASSERT("format argument of the wrong kind");
  ++pos_;
  return a;
}

int32_t FmtArgCursor::NextInt() { return Next(FmtArg::Kind::kInt).i; }
const void* FmtArgCursor::NextPtr() { return Next(FmtArg::Kind::kPtr).p; }
double FmtArgCursor::NextDouble() { return Next(FmtArg::Kind::kDouble).d; }

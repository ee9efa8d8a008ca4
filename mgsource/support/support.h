// The support library, the base layer of the managers: what lives where. Including this
// header gives every base-layer unit; the units that take a Handle sit above the memory
// manager and are included by name.
//
// Base layer (needs only platform/):
//   support/strutil.h    AscStr, SStr and LStr text, ASCII classes, escapes, byte moves
//   support/errtext.h    the result codes in words, for messages to users
//   support/fmtargs.h    the typed argument slots of the printf-style front ends
//   support/textfmt.h    the formatted text engine and its buffer front ends
//   support/report.h     the message printer and the fatal reports (MG_ASSERT, MG_ERR)
//   support/numtext.h    number to text: integer texts, NumToText, engineering exponents
//   support/decrec.h     the decimal record and extended values to decimal text
//   support/textnum.h    text to number: integers, floating and complex values
//   support/numtype.h    numeric type codes and ConvertNum
//   support/sortlist.h   sorting and binary search of arrays
//   support/rects.h      points and rectangles
//   support/datetime.h   dates and times, the random generator, floating classes
//
// Above memory (they take a Handle):
//   support/lstrhandle.h LStr text held in a handle
//   support/strlist.h    StrList, short strings back to back in a handle
//   support/strhconv.h   line-end conversion of text in a handle
//   support/hprintf.h    HPrintf, LStrPrintf and TPrintf
#pragma once

#include "datetime.h"
#include "decrec.h"
#include "errtext.h"
#include "fmtargs.h"
#include "numtext.h"
#include "numtype.h"
#include "rects.h"
#include "report.h"
#include "sortlist.h"
#include "strutil.h"
#include "textfmt.h"
#include "textnum.h"

// The support library: strings and bytes, formatted text, number and text conversion,
// numeric type codes, sorting and lists, rectangles, dates and times.
#pragma once

#include "support/datetime.h"
#include "support/decrec.h"
#include "support/errtext.h"
#include "support/numtext.h"
#include "support/numtype.h"
#include "support/rects.h"
#include "support/sortlist.h"
#include "support/strhconv.h"
#include "support/strutil.h"
#include "support/textfmt.h"
#include "support/textnum.h"

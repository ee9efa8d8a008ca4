// Line-end conversion of text held in a handle (plain bytes, no count: the text is the
// handle's whole logical size). A line end is CR or LF alone, or two adjacent line-end
// bytes that differ (CR LF or LF CR), read forward from the start offset.
#pragma once

#include <cstdint>

#include "../mgtypes.h"

// Rewrites every line end from byte start on as CR LF, growing the handle. inAppZone
// nonzero: h lives in the application zone, else in DSMemZone. Answers 0 or the resize's
// error code (the text then unchanged); kBadArgErr for a negative start. No handle, or an
// empty one, ends the program with "NULL handle in StrHConvertToNative".
int32_t StrHConvertToNative(Handle h, int32_t start, int32_t inAppZone);

// Rewrites every line end from byte start on as a single LF, then shrinks the handle.
// Answers the result of that resize; kBadArgErr for a negative start. No handle, or an
// empty one, ends the program with "NULL handle in StrHConvertFromNative".
int32_t StrHConvertFromNative(Handle h, int32_t start, int32_t inAppZone);

// The support library: strings and bytes, formatted text, number and text conversion.
#pragma once

#include "support/strutil.h"
#include "support/textfmt.h"

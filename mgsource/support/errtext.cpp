/*
 * Looks a result code up in one constant table, and for an input/output error prefers the host's
 * own words when an unmapped host error is noted.
 */
#include "support/errtext.h"

#include "mgtypes.h"
#include "platform/hosterr.h"

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Every code of the list in mgtypes.h, in its order.
constexpr CodeText kCodeTexts[] = {
    {kNoErr, "no error"},
    {kBadArgErr, "bad argument or missing directory"},
    {kMemFullErr, "memory full"},
    {kBadHandleErr, "not a valid handle"},
    {kEofErr, "end of file"},
    {kIoErr, "input/output error"},
    {kNotFoundErr, "not found"},
    {kAccessErr, "access denied"},
    {kDiskFullErr, "disk full"},
    {kExistsErr, "already exists"},
    {kTooManyFilesErr, "too many files open"},
    {kNotRsrcFileErr, "not a resource file"},
    {kRsrcNotAddedErr, "resource not added"},
    {kRsrcNotFoundErr, "resource not found"},
    {kNoPrefErr, "no such preference"},
    {kHeapCheckErr, "heap check failed"},
};

}  // namespace

const char* ResultCodeText(int32_t code) {
  // Codes are compared, not used as an index, so neither the entries' order nor gaps between
  // values matter.
  for (const CodeText& c : kCodeTexts) {
    if (c.code == code) return c.text;
  }
  // An unlisted code gives a null pointer, which callers must test for before printing.
  return nullptr;
}

const char* ResultMeaningText(int32_t code) {
  // Only kIoErr consults the noted host error; kNotFoundErr stays "not found" even while one is
  // noted.
  if (code == kIoErr && HostLastUnmappedError() != 0) {
    return HostErrorText(HostLastUnmappedError());
  }
  return ResultCodeText(code);
}

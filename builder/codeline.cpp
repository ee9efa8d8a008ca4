/*
 * Makes the file part of error messages as plain text from the gBuilder options, so naming a file
 * needs no Path.
 */
#include "codeline.h"

#include "codepack.h"
#include "platform/hostpath.h"
#include "support/errtext.h"
#include "support/report.h"

void CPPrintCodeMeaning(int32_t code, const std::string& file) {
  const char* text = ResultMeaningText(code);
  MsgPrintf("  (%ld: %s: %s)", code, text ? text : "unknown result code", file.c_str());
}

std::string CPCodeDirFileText(const char* ext) {
  std::string dir = gBuilder.codeDirText ? gBuilder.codeDirText : "";
  char sep = HPIsDosText(dir) ? '\\' : '/';
  // An empty directory gets no separator, since that would turn demo.map into /demo.map.
  if (!dir.empty() && dir.back() != sep) dir += sep;
  const uint8_t* name = gBuilder.resName;
  // The count byte name[0] bounds the copy.
  return dir + std::string(reinterpret_cast<const char*>(name + 1), name[0]) + ext;
}

std::string CPOutputFileText() {
  return gBuilder.viText ? std::string(gBuilder.viText) : CPCodeDirFileText(".ksb");
}

// libcups, loaded at run time. kelm and kelm-command are not linked with it:
// it brings some thirty shared libraries with it, and only the ipp://,
// ipps:// and lp forms of LPT1 use it, so every other start would pay for
// loading and relocating them. The first such opening loads libcups.so.2 and
// takes the functions printer_cups.cc calls into one table; the header
// cups/cups.h still gives their types, so a table entry has exactly the type
// of the function it holds.
#pragma once

#include <cups/cups.h>

#include <string>

namespace kelm::host {

// The file name the library is loaded by: its soname, stable across the
// versions of libcups 2.
inline constexpr const char* kCupsLibraryName = "libcups.so.2";

// The libcups functions used, each once. X(name) is applied to each.
#define KELM_CUPS_FUNCTIONS(X) \
  X(cupsCancelDestJob)         \
  X(cupsCheckDestSupported)    \
  X(cupsConnectDest)           \
  X(cupsCopyDestInfo)          \
  X(cupsCreateDestJob)         \
  X(cupsEncryption)            \
  X(cupsFindDestSupported)     \
  X(cupsFinishDestDocument)    \
  X(cupsFreeDestInfo)          \
  X(cupsFreeDests)             \
  X(cupsGetDestWithURI)        \
  X(cupsGetNamedDest)          \
  X(cupsLastError)             \
  X(cupsLastErrorString)       \
  X(cupsServer)                \
  X(cupsSetServer)             \
  X(cupsStartDestDocument)     \
  X(cupsWriteRequestData)      \
  X(httpClose)                 \
  X(httpConnect2)              \
  X(httpError)                 \
  X(httpGetFd)                 \
  X(httpSetTimeout)            \
  X(ippErrorString)            \
  X(ippGetCount)               \
  X(ippGetString)              \
  X(ippPort)

// The loaded functions. Each member is named as the function it holds, so
// that a call reads as the libcups call it is: cups.httpClose(http).
struct CupsLibrary {
// A declaration, where the name cannot stand in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KELM_CUPS_MEMBER(name) decltype(&::name) name = nullptr;
  KELM_CUPS_FUNCTIONS(KELM_CUPS_MEMBER)
#undef KELM_CUPS_MEMBER
};

// libcups.so.2, loaded on the first call and kept for the life of the
// process; later calls give the same table, or the same failure. Null when
// the library or one of its functions is missing, with `*error` set to a
// sentence that names what is missing and the loader's reason.
const CupsLibrary* LoadCups(std::string* error);

// Loads the library `file` into a new table: the work of LoadCups, not
// kept, for a caller that names another file. The table is filled
// completely or not at all (the library is then unloaded again).
bool LoadCupsFrom(const char* file, CupsLibrary* table, std::string* error);

}  // namespace kelm::host

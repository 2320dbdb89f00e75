// Loads libcups at run time; see cups_library.h. RTLD_NOW resolves all of
// the library's own references at once, so a library that cannot work on
// this system fails here, with the loader's reason, rather than at the first
// call in the middle of a job; RTLD_LOCAL keeps its symbols out of the
// process's global scope.
#include "platform/host/printer/cups_library.h"

#include <dlfcn.h>

namespace kelm::host {
namespace {

std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "no reason given";
}

}  // namespace

bool LoadCupsFrom(const char* file, CupsLibrary* table, std::string* error) {
  const std::string library = std::string("the print system library ") + file;
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = library + " could not be loaded: " + LoaderError();
    return false;
  }
  CupsLibrary loaded;
  const char* missing = nullptr;
  std::string reason;
  // A function is looked up only while none is missing, so that the error
  // names the first one and the loader's reason for it.
#define KELM_CUPS_RESOLVE(name)                                                  \
  if (missing == nullptr) {                                                      \
    dlerror();                                                                   \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(handle, #name)); \
    if (loaded.name == nullptr) {                                                \
      missing = #name;                                                           \
      reason = LoaderError();                                                    \
    }                                                                            \
  }
  KELM_CUPS_FUNCTIONS(KELM_CUPS_RESOLVE)
#undef KELM_CUPS_RESOLVE
  if (missing != nullptr) {
    dlclose(handle);
    *error = library + " has no function " + missing + ": " + reason;
    return false;
  }
  *table = loaded;
  return true;  // the handle stays open: the table points into the library
}

const CupsLibrary* LoadCups(std::string* error) {
  struct Loaded {
    CupsLibrary table;
    std::string error;
    bool ok = false;
  };
  static const Loaded loaded = [] {
    Loaded result;
    result.ok = LoadCupsFrom(kCupsLibraryName, &result.table, &result.error);
    return result;
  }();
  if (!loaded.ok) {
    *error = loaded.error;
    return nullptr;
  }
  return &loaded.table;
}

}  // namespace kelm::host

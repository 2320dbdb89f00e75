// libcups loaded at run time: kelm and kelm-command do not need it to start,
// a missing library or function is an error that names it (in the loader
// itself and in the interpreter's report for an lp or ipp LPT1), and the
// real library fills the whole table. The jobs that go through the loaded
// library are in lpt1_cups_test.cc.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/lpt1_peers.h"

#if KELM_HAVE_CUPS
#include "platform/host/printer/cups_library.h"
#endif

namespace kelm::host {
namespace {

namespace fs = std::filesystem;

// The DT_NEEDED entries of the 64-bit ELF file `path`: the shared libraries
// the loader maps before the program starts.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> needed;
  if (image.size() < sizeof(Elf64_Ehdr)) return needed;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  if (image.compare(0, SELFMAG, ELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
    return needed;
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNAMIC) continue;
    const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* entry = reinterpret_cast<const Elf64_Dyn*>(image.data() + sections[i].sh_offset);
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_NEEDED) needed.push_back(strings + entry->d_un.d_val);
    }
  }
  return needed;
}

// kelm-command-net, the interpreter's build that sends the network
// destinations, needs the C library, which a libcups loaded into it needs
// too; kelm and kelm-command are linked statically and need no shared
// library at all (except in a build with the sanitizers).
TEST(CupsLibrary, TheProgramsStartWithoutIt) {
  const std::string binaries = KELM_BINARY_DIR;
  const std::vector<std::string> network = NeededLibraries(binaries + "/kelm-command-net");
  ASSERT_FALSE(network.empty()) << "kelm-command-net: no dynamic section read";
  for (const std::string& library : network) {
    EXPECT_EQ(library.find("libcups"), std::string::npos) << "kelm-command-net needs " << library;
  }
  for (const char* program : {"kelm", "kelm-command"}) {
    const std::vector<std::string> needed = NeededLibraries(binaries + "/" + program);
#if KELM_STATIC_PROGRAMS
    EXPECT_EQ(needed, std::vector<std::string>{}) << program;
#else
    for (const std::string& library : needed) {
      EXPECT_EQ(library.find("libcups"), std::string::npos) << program << " needs " << library;
    }
#endif
  }
}

#if KELM_HAVE_CUPS

TEST(CupsLibrary, AMissingLibraryOrFunctionIsNamed) {
  // A library present but without libcups' functions: the C library.
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"libkelm-no-such-library.so.2",
       "the print system library libkelm-no-such-library.so.2 could not be loaded: "
       "libkelm-no-such-library.so.2"},
      {"libc.so.6", "the print system library libc.so.6 has no function cupsCancelDestJob: "},
  };
  for (const auto& c : cases) {
    CupsLibrary table;
    std::string error;
    EXPECT_FALSE(LoadCupsFrom(c.file, &table, &error)) << c.file;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(table.cupsServer, nullptr)
        << c.file << ": a table is filled completely or not at all";
  }
}

TEST(CupsLibrary, TheRealLibraryFillsTheTableOnce) {
  std::string error;
  const CupsLibrary* cups = LoadCups(&error);
  ASSERT_NE(cups, nullptr) << error;
#define KELM_CUPS_CHECK(name) EXPECT_NE(cups->name, nullptr) << #name;
  KELM_CUPS_FUNCTIONS(KELM_CUPS_CHECK)
#undef KELM_CUPS_CHECK
  EXPECT_EQ(LoadCups(&error), cups);
  EXPECT_GT(cups->ippPort(), 0);
}

// The file of the C library this process runs with.
std::string CLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&std::strlen), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  return info.dli_fname;
}

// The interpreter's report when the library on this system is not one that
// works: an unreadable file, or another library under its name, found first
// through LD_LIBRARY_PATH.
TEST(CupsLibrary, TheInterpreterNamesWhatIsMissing) {
  lpt1_test::TempDir dir;
  const fs::path libraries = fs::path(dir.path()) / "lib";
  const fs::path drive_c = fs::path(dir.path()) / "drive_c";
  fs::create_directories(libraries);
  fs::create_directories(drive_c);
  lpt1_test::WriteFile(drive_c / "FORMAT.RPT", "\x1b&l2a1O\r\n");
  ASSERT_FALSE(CLibraryPath().empty());
  const struct {
    std::string contents;  // of the libcups.so.2 found first; "" for the C library
    const char* lpt1;
    const char* error;
  } cases[] = {
      {"not a library", "lp", "the print system library libcups.so.2 could not be loaded: "},
      {"", "ipp://127.0.0.1:9/ipp/print",
       "the print system library libcups.so.2 has no function cupsCancelDestJob"},
  };
  for (const auto& c : cases) {
    fs::remove(libraries / "libcups.so.2");
    if (c.contents.empty()) {
      fs::create_symlink(CLibraryPath(), libraries / "libcups.so.2");
    } else {
      lpt1_test::WriteFile(libraries / "libcups.so.2", c.contents);
    }
    const lpt1_test::CommandRun run =
        lpt1_test::RunCopyToLpt1(drive_c, c.lpt1, {"LD_LIBRARY_PATH=" + libraries.string()});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(std::string("LPT1: ") + c.lpt1), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
  }
}

#endif

}  // namespace
}  // namespace kelm::host

// Where this build keeps the simulator, the tests' ARM programs and helper
// programs, and where the sources are.
//
// The paths live in one small file the build generates (build_paths.cpp in
// the build's tests folder), not in the test files that use them: those
// then compile alike in every clone, so a second clone on the same machine
// takes them from the compiler cache. Every test file sees this header
// (cmake/Ostrix.cmake). Each name is a std::string: join it with `+`.
#pragma once

#include <string>

namespace ostrix_test {

extern const char *const kOstrixExe;
extern const char *const kArmPrograms;
extern const char *const kSourceDir;
extern const char *const kKitCommand;
extern const char *const kStackusePrograms;
extern const char *const kMakeSymfiles;
extern const char *const kServiceLibs;
extern const char *const kTraceHostExe;
extern const char *const kPeakRssExe;

}  // namespace ostrix_test

#define OSTRIX_EXE std::string(::ostrix_test::kOstrixExe)
#define OSTRIX_ARM_PROGRAMS std::string(::ostrix_test::kArmPrograms)
#define OSTRIX_SOURCE_DIR std::string(::ostrix_test::kSourceDir)
// st_mkdla, the symbol-table kit's command.
#define OSTRIX_KIT_COMMAND std::string(::ostrix_test::kKitCommand)
// The stack-usage programs are built only by a cross compiler that writes
// call-graph files.
#ifdef OSTRIX_HAVE_STACKUSE_PROGRAMS
#define OSTRIX_STACKUSE_PROGRAMS std::string(::ostrix_test::kStackusePrograms)
#define OSTRIX_MAKE_SYMFILES std::string(::ostrix_test::kMakeSymfiles)
#endif
// The service libraries of the shared-object service tests.
#define SRTEST_SOLIBS std::string(::ostrix_test::kServiceLibs)
// The host of the trace collector's interface.
#define TS_HOST_EXE std::string(::ostrix_test::kTraceHostExe)
// Runs a command and writes its peak resident memory (testmain/peak_rss.c).
#define PEAK_RSS_EXE std::string(::ostrix_test::kPeakRssExe)

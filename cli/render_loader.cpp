// Runs the render in the render module, found from the binary's
// own location: in the installed tree it sits in the package's library folder
// (CORVANA_RENDER_MODULE_DIR, relative to the binary's folder, e.g.
// ../lib/x86_64-linux-gnu/corvana-clip), in the build tree beside the binary.
// Only these fixed places are looked at: no environment variable or search
// path can make the tool load other code.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "cli/render_loader.h"
#include "platform/base/memory_room.h"

#ifndef CORVANA_RENDER_MODULE_DIR
#define CORVANA_RENDER_MODULE_DIR "."
#endif

namespace corvana::cli {
namespace {

constexpr const char* kModuleName = "corvana-render.so";
// About what the module and the libraries it brings map beyond those the
// binary has loaded (Pango, Cairo, fontconfig and their fonts' libraries).
constexpr std::size_t kModuleRoom = std::size_t{128} << 20;

std::string binaryDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  const std::string self(buffer, static_cast<std::size_t>(n));
  const auto slash = self.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : self.substr(0, slash);
}

// The installed place when it holds the module, else the build tree's.
std::string modulePath() {
  const std::string bin = binaryDirectory();
  const std::string installed = bin + "/" + CORVANA_RENDER_MODULE_DIR + "/" + kModuleName;
  const std::string besideBinary = bin + "/" + kModuleName;
  if (access(installed.c_str(), F_OK) == 0 || access(besideBinary.c_str(), F_OK) != 0) {
    return installed;
  }
  return besideBinary;
}

}  // namespace

Result<std::string> renderInModule(const std::string& projectPath, bool reportProgress,
                                   const render::RenderJob& job) {
  const std::string module = modulePath();
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // A library that finds no room in the address space is reported only
    // as "failed to map segment" (dlopen keeps no errno), as one on a
    // filesystem that forbids running code would be: where the address
    // space cannot hold what the module needs, memory was the cause.
    const std::string why = dlerror();
    if (why.find("failed to map segment") != std::string::npos &&
        !base::addressSpaceHolds(kModuleRoom)) {
      return Error{ErrorKind::outOfMemory,
                   "render failed: out of memory (cannot load " + why + ")"};
    }
    return Error{ErrorKind::cannotOpen, "render failed: cannot load " + why};
  }
  using Entry = void (*)(const char*, int, const render::RenderJob*, Result<std::string>*);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "corvana_render_project"));
  if (entry == nullptr) {
    return Error{ErrorKind::cannotOpen, "render failed: " + module + " has no render entry point"};
  }
  Result<std::string> outcome = Error{ErrorKind::writeFailed, "render failed: unknown"};
  entry(projectPath.c_str(), reportProgress ? 1 : 0, &job, &outcome);
  return outcome;
}

}  // namespace corvana::cli

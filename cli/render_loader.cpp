// Runs the render in the render module, found from the binary's
// own location: in the installed tree it sits in the package's library folder
// (CORVANA_RENDER_MODULE_DIR, relative to the binary's folder, e.g.
// ../lib/x86_64-linux-gnu/corvana-clip), in the build tree beside the binary.
// Only these fixed places are looked at: no environment variable or search
// path can make the tool load other code.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "cli/render_loader.h"

#ifndef CORVANA_RENDER_MODULE_DIR
#define CORVANA_RENDER_MODULE_DIR "."
#endif

namespace corvana::cli {
namespace {

constexpr const char* kModuleName = "corvana-render.so";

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
    return Error{ErrorKind::cannotOpen, std::string("render failed: cannot load ") + dlerror()};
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

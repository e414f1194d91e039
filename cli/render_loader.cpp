// Binds render::renderProject to the render module beside the binary.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "cli/fail.h"
#include "render/render_project.h"

namespace corvana::render {
namespace {

std::string moduleDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  const std::string self(buffer, static_cast<std::size_t>(n));
  const auto slash = self.find_last_of('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace

void renderProject(const std::string& projectPath, bool reportProgress) {
  const std::string module = moduleDirectory() + "/corvana-render.so";
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) cli::fail(std::string("render failed: cannot load ") + dlerror());
  using Entry = void (*)(const char*, int);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "corvana_render_project"));
  if (entry == nullptr) cli::fail("render failed: " + module + " has no render entry point");
  entry(projectPath.c_str(), reportProgress ? 1 : 0);
}

}  // namespace corvana::render

#pragma once

#include <string>

namespace corvana::files {

// Ignores SIGPIPE and SIGXFSZ and installs handlers for SIGINT, SIGTERM and SIGHUP that
// remove the temporary output file (if one is registered), write the
// command's failure line and end the process with status 1.
void installInterruptHandling();

// The line written on interruption is `prefix` followed by "interrupted".
void setInterruptPrefix(const std::string& prefix);

// The handler's view of the current temporary file; used by TemporaryOutput.
void registerTemporaryFile(const std::string& path);
void unregisterTemporaryFile();

}  // namespace corvana::files

#pragma once
// Where the tool's own lines to standard error go: the one failure message
// and the render's progress. Libraries write to standard error by
// themselves (libx264's "malloc of size ... failed", fontconfig's
// complaints about its configuration, GLib's warnings), which would add
// lines the user must not see; so the process keeps a private copy of the
// descriptor for its lines and points descriptor 2 at /dev/null for
// everything else.

namespace corvana::files {

// Takes standard error for the tool's lines alone; called once, first thing
// in the program. Leaves everything as it was when standard error is closed
// (nothing to keep) or /dev/null cannot be opened.
void reserveStandardError();

// The descriptor the tool's lines are written to: the private copy once
// standard error is reserved, standard error itself before (the tests that
// call the commands in their own process).
int messageDescriptor();

}  // namespace corvana::files

// Built into the programs of the ThreadSanitizer build. Each entry names
// code inside a library, which is not built with the sanitizer, and says
// why its report is not ours; races in our own code are always reported.
extern "C" const char* __tsan_default_suppressions() {
  return
      // (none yet: every library race seen so far went through pthread
      // primitives, which the sanitizer sees)
      "";
}

// Built into every program of the sanitizer build. fontconfig keeps its
// configuration and the font patterns it has matched for the life of the
// process and never frees them; LeakSanitizer would report them at every
// exit of a program that drew a caption. Leaks from our own code are still
// reported. The list of what was left unreported is not printed, so that a
// command's standard error stays its own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

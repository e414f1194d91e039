// Built into the programs of the ThreadSanitizer build. Each entry names
// code inside a library, which is not built with the sanitizer, and says
// why its report is not ours; races in our own code are always reported.
extern "C" const char* __tsan_default_suppressions() {
  return
      // libavutil's frame buffers are reference-counted with atomics inside
      // the (uninstrumented) library: a frame-threaded decoder allocates a
      // picture's buffer on its own thread and our thread releases the
      // last reference with av_buffer_unref. The atomic hand-over orders the
      // two, but the sanitizer cannot see atomics it did not instrument, so
      // it reports the allocation against the release.
      "race:av_buffer_unref\n";
}

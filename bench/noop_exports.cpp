// Exported functions that do nothing, one for each signature the polling
// benchmark measures: the reference that tells the service's own cost apart
// from the cost of an ffi.C call. Loaded by the benchmark's game only, with
// ffi.load(path, true), so that ffi.C finds them as it finds the host's.
extern "C" {

__attribute__((visibility("default"))) int bench_noop_get_request_status(int) {
  return 0;
}

__attribute__((visibility("default"))) const char *bench_noop_get_cached_file(const char *) {
  return "";
}

__attribute__((visibility("default"))) const char *bench_noop_ach_get_cached(void) {
  return "";
}

__attribute__((visibility("default"))) bool bench_noop_is_finished(void) {
  return false;
}

} // extern "C"

// The sanitizer builds of the runtime tests: the first report ends the run with a failure.
extern "C" {
#if defined(__SANITIZE_ADDRESS__)
const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1:strict_init_order=1"; }
#endif
#if defined(__SANITIZE_THREAD__)
const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
#endif
}

# Sourced by the scripts that build: the configure step of each build folder,
# written once so that every script asks for the same options and a folder is
# never reconfigured (and rebuilt) by one script after another.

# The sanitizer build: clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# every test program and, built on demand, every fuzz target.
sanitizer_build=build/test
configure_sanitizer_build() {
  CC=clang CXX=clang++ cmake -S . -B "$sanitizer_build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DVELDMOOR_SANITIZE=ON -DVELDMOOR_FUZZ=ON -DVELDMOOR_TESTS=ON -DVELDMOOR_BENCH=OFF >/dev/null
}

# The ThreadSanitizer build: only the threaded test programs are built in it.
# Its mutex array carries the random delays, which stay off unless a run sets
# VELDMOOR_MUTEX_DELAYS: the test command's second run of these programs.
tsan_build=build/tsan
configure_tsan_build() {
  CC=clang CXX=clang++ cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DVELDMOOR_TSAN=ON -DVELDMOOR_MUTEX_DELAYS=ON -DVELDMOOR_TESTS=ON -DVELDMOOR_BENCH=OFF >/dev/null
}

# The sanitizers' run-time options every test and fuzz run shares.
# The leak check at exit does not follow the thread-local blocks that the
# libraries loaded at run time (the GL driver and its compiler) are handed:
# with this compiler's run time and this C library, the record of such a
# block can hold a bogus range (one read 0xdfd to 0x1800001eff), and the leak
# check's own tracer then crashed on its first word after every case of a
# display program had passed.
# Stacks, the threads' own thread-local storage and globals are still scanned.
export_sanitizer_options() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export SDL_AUDIODRIVER=dummy
  export VELDMOOR_HEADLESS=1
}

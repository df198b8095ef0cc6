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
tsan_build=build/tsan
configure_tsan_build() {
  CC=clang CXX=clang++ cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DVELDMOOR_TSAN=ON -DVELDMOOR_TESTS=ON -DVELDMOOR_BENCH=OFF >/dev/null
}

# The sanitizers' run-time options every test and fuzz run shares.
export_sanitizer_options() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export SDL_AUDIODRIVER=dummy
  export VELDMOOR_HEADLESS=1
}

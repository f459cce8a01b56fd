# Step: build every program (optimised, without tests and benchmarks).
demo_say "building into $DEMO_BUILD"
cmake -S "$demo_top" -B "$DEMO_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$DEMO_BUILD" -j"$(nproc)"

# KESTROVA_SANITIZE builds everything (library, server, tests) under
# AddressSanitizer and UndefinedBehaviorSanitizer: a memory, lifetime or
# undefined-behaviour fault ends the process that meets it, so the test fails.
# Everything is compiled unoptimised (-O0): optimising the library doubled
# its compile time, half of a fresh build's, to save the suite a sixth of its
# run time; the two units that are hot in the suite keep -O1
# (tests/CMakeLists.txt). The programs link with lld where it is installed, in
# a quarter of the default linker's time.
#
# Undefined behaviour traps where it happens, and AddressSanitizer reports the
# trap (handle_sigill, set by scripts/test) with its stack, file and line. The
# runtime's reports would need a record per check site, which AddressSanitizer
# then guards as a global: every process relocated, registered and at exit
# scanned some 150 MB of them (a start took 0.3 s instead of 0.04), and the
# build spent a tenth more on them. With traps g++ 12 leaves out one check, the
# dynamic type check (vptr) of polymorphic objects; the code's polymorphic
# downcasts are the SSH module's, of sessions that only the module makes, and
# the MongoDB ones, of clients that only the same table of functions makes.
if(KESTROVA_SANITIZE)
  # Memory accesses are checked through calls into the runtime rather than
  # inline: the same checks, for an eighth less build time and a sixth more
  # run time of the suite.
  set(KESTROVA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fsanitize-undefined-trap-on-error --param=asan-instrumentation-with-call-threshold=0 -fno-omit-frame-pointer)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${KESTROVA_SANITIZE_FLAGS}>")
  # The instrumentation makes g++ 12 report false "may be used uninitialized"
  # warnings in library headers (std::regex); the plain build keeps the warning.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wno-maybe-uninitialized>")
  add_link_options(-fsanitize=address,undefined -fsanitize-undefined-trap-on-error)
  # Asio keeps freed coroutine frames and handlers for reuse, which would hide
  # a use after free from AddressSanitizer.
  add_compile_definitions(BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING BOOST_ASIO_DISABLE_SMALL_BLOCK_RECYCLING)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O0 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O0 -g1")
  find_program(KESTROVA_LLD ld.lld)
  if(KESTROVA_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

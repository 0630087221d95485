# KESTROVA_SANITIZE builds everything (library, server, tests) under
# AddressSanitizer and UndefinedBehaviorSanitizer: a memory, lifetime or
# undefined-behaviour fault ends the process that meets it, so the test fails.
# -O1 keeps the build and the runs of the whole suite affordable.
if(KESTROVA_SANITIZE)
  set(KESTROVA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${KESTROVA_SANITIZE_FLAGS}>")
  # The instrumentation makes g++ 12 report false "may be used uninitialized"
  # warnings in library headers (std::regex); the plain build keeps the warning.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wno-maybe-uninitialized>")
  add_link_options(-fsanitize=address,undefined)
  # Asio keeps freed coroutine frames and handlers for reuse, which would hide
  # a use after free from AddressSanitizer.
  add_compile_definitions(BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING BOOST_ASIO_DISABLE_SMALL_BLOCK_RECYCLING)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1")
endif()

# Compiler, linker and cache choices.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Dev CACHE STRING "Build type" FORCE)
endif()
# Dev: light optimisation keeps the build quick and the tests and benchmarks honest.
# Plain variables: a cache entry would lose to the empty one that project() makes.
set(CMAKE_CXX_FLAGS_DEV "-O1 -g1")
set(CMAKE_C_FLAGS_DEV "-O1 -g1")
set(CMAKE_EXE_LINKER_FLAGS_DEV "")
set(CMAKE_SHARED_LINKER_FLAGS_DEV "")
set(CMAKE_STATIC_LINKER_FLAGS_DEV "")

find_program(CVN_CCACHE ccache)
if(CVN_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CVN_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CVN_CCACHE})
endif()

find_program(CVN_MOLD mold)
if(CVN_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers
                    $<$<COMPILE_LANGUAGE:CXX>:-fcoroutines>)
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT
                        BOOST_ASIO_DISABLE_BOOST_COROUTINE
                        BOOST_JSON_NO_LIB BOOST_URL_NO_LIB)

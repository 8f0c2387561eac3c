set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json)

if(QUINDLE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Wayland protocol code generated from XML by wayland-scanner, for the input backends and the
# tests' Wayland client.
include(${CMAKE_CURRENT_LIST_DIR}/wayland.cmake)

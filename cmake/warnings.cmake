# Every project target links quindle_warnings; third-party headers stay quiet
# because they come in as system includes.
add_library(quindle_warnings INTERFACE)
target_compile_options(quindle_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
  -Wshadow -Wconversion -Wno-sign-conversion)
if(QUINDLE_WERROR)
  target_compile_options(quindle_warnings INTERFACE -Werror)
endif()

# Driver code (everything under src/drivers/touch but platform/host) is built
# in the subset the target's compilers accept: C++03, no exceptions, no RTTI,
# pedantic. The host build uses the same flags, so the subset is kept always.
set(TOUCH_DRIVER_FLAGS -pedantic-errors -fno-exceptions -fno-rtti)
# On the host, calls into the platform layer (a register access among them)
# go through its global offset table rather than a linkage stub each.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND TOUCH_DRIVER_FLAGS -fno-plt)
endif()
set(TOUCH_DRIVER_INCLUDE_DIRS
    ${CMAKE_SOURCE_DIR}/src/drivers/touch
    ${CMAKE_SOURCE_DIR}/src/drivers/touch/platform)

# touch_driver_library(<name> <sources...>): a static, position-independent
# part of the driver, linked into TOUCH.dll and into the unit tests.
function(touch_driver_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_STANDARD 98 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE ${TOUCH_DRIVER_FLAGS})
  target_include_directories(${name} PUBLIC ${TOUCH_DRIVER_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ceplatform)
endfunction()

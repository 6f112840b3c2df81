# Every function the public header declares is exported from the shared library: a
# declaration without SPOTLIGHTS_IMAGE_API is hidden there and fails to link only in
# programs that use the .so.
file(STRINGS "${HEADER}" lines REGEX "^[A-Za-z_].*\\(")
set(bad "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(SPOTLIGHTS_IMAGE_API|inline|constexpr|using) ")
    string(APPEND bad "\n  ${line}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "declared without SPOTLIGHTS_IMAGE_API:${bad}")
endif()

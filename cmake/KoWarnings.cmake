# Warnings are errors on every compiler we support; sanitizers are a build-wide switch.
add_compile_options(-Wall -Wextra -Werror)

if(KO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# g++ 12 reports -Wrestrict inside std::string's own inlined code where a text literal is put in
# front of a string ("(" + std::to_string(n)): it takes the insert at position 0 for a memcpy of a
# huge length over itself. Nothing overlaps, and g++ 13 no longer warns. At -O2, the level of
# every build this project makes, one file meets it; at -O3 (a Release build, which nothing here
# makes) the inliner exposes it in files all over the tree, so there g++ 12 goes without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
# Pairs of the target that compiles the file and the file, from the source root.
set(KO_GCC_RESTRICT_FALSE_POSITIVES ko_testserver_core testserver/expr.cpp)

# Called once every directory is added, so that each target named above exists (or was left out
# of this configuration, which skips it).
function(ko_limit_gcc_false_positives)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(pairs ${KO_GCC_RESTRICT_FALSE_POSITIVES})
  while(pairs)
    list(POP_FRONT pairs target file)
    if(TARGET ${target})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
                   APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
    endif()
  endwhile()
endfunction()

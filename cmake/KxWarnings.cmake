# Warnings every target of the project builds with.
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

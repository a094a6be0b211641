# Warnings are errors everywhere in our own code.
set(KX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
function(kx_warnings target)
  target_compile_options(${target} PRIVATE ${KX_WARNINGS})
endfunction()

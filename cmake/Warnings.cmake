# kerolin_warnings(target): the project's own code builds warning-free.
function(kerolin_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

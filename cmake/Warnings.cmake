# Every target of ours gets the same strict warnings.
function(sarvek_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${SARVEK_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                           $<$<BOOL:${SARVEK_WERROR}>:-Werror>)
  endif()
endfunction()

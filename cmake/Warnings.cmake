# Flags every target of the project gets.
#  -ffp-contract=off: no fused multiply-add, so floating-point results are the same
#  whichever compiler or optimizer built the binary (the co-op lockstep relies on it).
#  Never -ffast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off)
if(THRONG_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

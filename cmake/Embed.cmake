# vokari_embed(<target> <symbol> <file>): links the bytes of <file> into
# <target>; C++ reaches them with VOKARI_EMBEDDED(<symbol>) from core/embed.h.
function(vokari_embed target symbol file)
  set(asm ${CMAKE_BINARY_DIR}/embedded/${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata\n\
    .global vokari_embedded_${symbol}_begin\n\
    .global vokari_embedded_${symbol}_end\n\
    .balign 16\n\
vokari_embedded_${symbol}_begin:\n\
    .incbin \"${file}\"\n\
vokari_embedded_${symbol}_end:\n\
    .byte 0\n\
    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()

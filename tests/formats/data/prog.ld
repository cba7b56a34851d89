/* Vectors and code from 0x0000, data linked for RAM at 0xFFFF8000 and loaded into flash at 0x3000. */
ENTRY(_start)
PHDRS {
    code PT_LOAD;
    data PT_LOAD;
}
SECTIONS {
    .vectors 0x0000 : { *(.vectors) } :code
    .text : { *(.text) } :code
    .data 0xFFFF8000 : AT(0x3000) { *(.data) } :data
    .bss : { *(.bss) } :data
    .pelwin_note 0 : { *(.pelwin_note) }
}

# The field bar: a record laid out with the title profile's field offsets
# (see hud.h) and the routine its field-scale hook wraps.
        .set noreorder
        .text

# title_field_bar(a0 = record, f12 = the bar's left x): copies the left x
# and the record's width (at +0x230) into the bar fields the title draws.
        .globl title_field_bar
        .type title_field_bar, @function
        .align 3
title_field_bar:
        lwc1    $f0, 0x230($4)
        swc1    $f12, 0x10($4)
        jr      $31
        swc1    $f0, 0x14($4)
        .size title_field_bar, . - title_field_bar

# title_call_field_bar(record, left): the C call (left arrives in f13 in
# this ABI), calling the routine through the function table.
        .globl title_call_field_bar
        .type title_call_field_bar, @function
        .align 3
title_call_field_bar:
        addiu   $sp, $sp, -16
        sd      $31, 0($sp)
        jal     title_field_bar
        mov.s   $f12, $f13
        ld      $31, 0($sp)
        jr      $31
        addiu   $sp, $sp, 16
        .size title_call_field_bar, . - title_call_field_bar

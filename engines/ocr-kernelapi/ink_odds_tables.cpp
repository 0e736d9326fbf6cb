// The learned tables of ink_odds.h, linked in from ink_odds.bin (made by
// bench/ink_odds_train.sh, laid out as ink_odds.h tells); local to the
// library.
#ifndef QV_INK_ODDS_FILE
#error "QV_INK_ODDS_FILE names the table file"
#endif

asm(".section .rodata\n"
    ".balign 64\n"
    ".globl qvInkOddsTables\n"
    ".hidden qvInkOddsTables\n"
    "qvInkOddsTables:\n"
    ".incbin \"" QV_INK_ODDS_FILE
    "\"\n"
    ".globl qvInkOddsTablesEnd\n"
    ".hidden qvInkOddsTablesEnd\n"
    "qvInkOddsTablesEnd:\n"
    ".previous\n");

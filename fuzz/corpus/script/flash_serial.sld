0_TC "^M"
_QC "BOARD?"
_CS "DEMO BOARD" _DM "found"
_LF a.bin
_LA 10000
_LV 1.00
_LP 1
_LD
_WP
_FI

; Ask the unit which board it is, and flash only the demo board.
_TC "^M"
_QC "BOARD?"
_CN "DEMO BOARD" _DM "This is not the demo board: nothing is flashed"
_CN "DEMO BOARD" _FI
_LF demo.bin
_LA 10000
_LV 1.00
_LP 1
_LD
_WP

4_TC "LOADR^M"
_LF a.bin
_LA 0
_LV x
_LP 1
_LD
_SC "RUN"
_WP

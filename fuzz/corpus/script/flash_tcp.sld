1; flash over Ethernet
_TC "^M"
_LF a.bin
_LA 4000
_LV date
_LP 1
_LD
_WP
